#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "chat/message.h"

namespace parlenza::chat {

/**
 * A stored chat as Markdown: "# <title>", the italic export line with `exportedAt`,
 * a rule, then per message a "## You" (role "user") or "## Assistant" (any other
 * role) section holding the content as stored, each closed by a rule. LF line breaks.
 */
std::string renderChatMarkdown(const ChatSession& session, const base::Timestamp& exportedAt);

/**
 * The file name offered for an export: the title with blanks and path separators
 * turned into "_", plus ".md". Characters that file systems refuse in names
 * (control characters and \ : * ? " < > |) become "_" too, so the offered name can
 * be saved as it is.
 */
std::string suggestedExportFileName(std::string_view title);

/** Texts of the export dialogs. */
inline constexpr const char* kExportCompleteTitle = "Export Complete";
/** "Chat exported successfully to:" and the path on the next line. */
std::string exportCompleteMessage(std::string_view path);

}  // namespace parlenza::chat
