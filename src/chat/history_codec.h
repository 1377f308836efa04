#pragma once

#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/result.h"
#include "chat/message.h"

namespace parlenza::chat {

/**
 * The history file's text: keys sessions, current_session_id; id, title, messages,
 * created; role, content, timestamp; two-space indent, no final line break, empty
 * lists as [], times as RFC 3339 with nanoseconds and their own offset.
 */
std::string encodeChatHistory(const ChatHistoryFile& file);
/** The same text from a snapshot; null session pointers are skipped. */
std::string encodeChatHistory(const HistorySnapshot& snapshot);
/** The same into `out` (replacing its content), so that a writer can reuse its buffer. */
void encodeChatHistory(const HistorySnapshot& snapshot, std::string& out);

/**
 * Reads a history file. Unknown keys are ignored and missing keys (or null) leave
 * zero values; a value of the wrong shape or an unreadable time is a Decode error,
 * so that a damaged file is never half-taken.
 */
base::Result<ChatHistoryFile> decodeChatHistory(base::JsonText text);

}  // namespace parlenza::chat
