/*
 * Turns files into attachments with their text, and those into the strings shown to the user and
 * the block of text given to a model. makeAttachment does the file reading; the label and the
 * context block are built later from the stored fields alone, so a file changed since then has no
 * effect on them.
 */
#include "documents/attachments.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {

bool isAttachableKind(std::string_view kind) {
  return std::find(std::begin(kAttachableKinds), std::end(kAttachableKinds), kind) !=
         std::end(kAttachableKinds);
}

std::string notAttachableText(std::string_view name) {
  std::string kinds;
  const std::size_t n = std::size(kAttachableKinds);
  for (std::size_t i = 0; i < n; ++i) {
    // The last kind is joined with "and": "..., RTF and TXT".
    if (i > 0) kinds += i + 1 == n ? " and " : ", ";
    kinds += base::toUpperAscii(kAttachableKinds[i]);
  }
  return "Cannot attach " + std::string(name) + ": only " + kinds + " files can be attached";
}

Attachment makeAttachment(const std::string& path) {
  Attachment a;
  a.name = base::baseName(path);
  a.path = path;
  a.kind = base::extensionLower(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest unsigned value, so the error code decides, not the
  // size.
  a.size = ec ? 0 : static_cast<int64_t>(size);
  // PDFs bypass extractTextFromFile, which returns the text alone and would lose the status that
  // fills `error`.
  if (a.kind == "pdf") {
    ExtractedText read = extractTextFromPDF(path);
    a.text = std::move(read.text);
    if (!read.status) a.error = read.status.error().message();
  } else {
    a.text = extractTextFromFile(path, a.kind);
  }
  return a;
}

std::string attachmentsLabelText(const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return "No attachments";
  std::vector<std::string> items;
  for (std::size_t i = 0; i < attachments.size() && i < 3; ++i)
    items.push_back(attachments[i].name);
  if (attachments.size() > 3)
    items.push_back(base::strprintf("+%d more", static_cast<int>(attachments.size() - 3)));
  return "Attached: " + base::join(items, ", ");
}

int64_t attachmentBudgetBytes(int64_t contextLength) {
  if (contextLength <= 0) contextLength = 4096;
  // 512 tokens stay free for the question and the reply (half the context for small
  // models); a token is taken as about two bytes of text.
  int64_t tokens = contextLength - 512;
  // A context of 4096 leaves 3584 tokens, or 7168 bytes. One of 900 would leave 388, so half of
  // it, 450, is used: 900 bytes. The floor of 256 tokens applies below a context of 512.
  if (tokens < 512) tokens = std::max<int64_t>(contextLength / 2, 256);
  return 2 * tokens;
}

std::string buildAttachmentContext(const std::vector<Attachment>& attachments,
                                   int64_t contextLength) {
  const auto budget = static_cast<std::size_t>(attachmentBudgetBytes(contextLength));
  std::string out;
  for (const Attachment& a : attachments) {
    if (a.text.empty()) continue;
    const std::string header =
        "\n\n--- Attachment: " + a.name + " (" + base::toUpperAscii(a.kind) + ") ---\n";
    // Headers count against the budget too. Stopping at equality leaves at least one byte for text
    // and keeps the unsigned subtraction below from wrapping.
    if (out.size() + header.size() >= budget) break;
    out += header;
    const std::size_t room = budget - out.size();
    if (a.text.size() > room) {
      out.append(a.text, 0, base::utf8BoundaryAtOrBefore(a.text, room));
      break;
    }
    out += a.text;
    if (out.size() >= budget) break;
  }
  return out;
}

}  // namespace parlenza::documents
