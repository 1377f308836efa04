/*
 * Builds the texts of a chat export in memory: the Markdown document, a file name to offer for it
 * and the closing notice. Nothing here touches the disk, and the caller supplies the export time.
 */
#include "chat/markdown_export.h"

#include "chat/time_format.h"

namespace parlenza::chat {

std::string renderChatMarkdown(const ChatSession& session, const base::Timestamp& exportedAt) {
  std::string md;
  // An estimate that spares regrowth while appending; a low guess costs speed, not correctness.
  std::size_t size = 200 + session.title.size();
  for (const Message& m : session.messages) size += 32 + m.content.size();
  md.reserve(size);
  md += "# ";
  md += session.title;
  md += "\n\n*Exported on ";
  md += formatExportTime(exportedAt);
  md += "*\n\n---\n\n";
  for (const Message& m : session.messages) {
    md += m.role == kRoleUser ? "## You\n\n" : "## Assistant\n\n";
    md += m.content;
    md += "\n\n---\n\n";
  }
  return md;
}

std::string suggestedExportFileName(std::string_view title) {
  std::string name;
  name.reserve(title.size() + 3);
  for (char ch : title) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and up, negative where char is signed; without
    // the cast they would count as below 0x20 and become "_".
    const auto u = static_cast<unsigned char>(ch);
    const bool refused = u < 0x20 || u == 0x7f || ch == ' ' || ch == '/' || ch == '\\' ||
                         ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' ||
                         ch == '>' || ch == '|';
    name += refused ? '_' : ch;
  }
  name += ".md";
  return name;
}

std::string exportCompleteMessage(std::string_view path) {
  std::string text = "Chat exported successfully to:\n";
  text += path;
  return text;
}

}  // namespace parlenza::chat
