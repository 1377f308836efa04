#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace parlenza::chat {

/**
 * The time under a message bubble, in local time: "9:41 AM" on the day of `now`,
 * "Mar 7, 9:41 AM" earlier in the same year, "Mar 7, 2024 9:41 AM" before that.
 */
std::string formatMessageTime(const base::Timestamp& t, const base::Timestamp& now);

/**
 * The time under a title in the chat list, in local time; the first rule that fits:
 * "Today, 9:05 AM"; "Yesterday, 11:59 PM"; within the last seven calendar days
 * (strictly) "Tue, 9:05 AM"; same year "Mar 7, 11:30 PM"; else "Mar 7, 2024".
 */
std::string formatChatTimestamp(const base::Timestamp& t, const base::Timestamp& now);

/** The day alone, by the same rules: "Today", "Yesterday", "Tue", "Mar 7", "Mar 7, 2024". */
std::string formatChatDay(const base::Timestamp& t, const base::Timestamp& now);

/** "December 13, 2025 at 9:41 AM", in the timestamp's own offset. */
std::string formatExportTime(const base::Timestamp& t);

/**
 * The quiet line under a finished reply: "llama3.2 · 13.4 tokens/s · 1.4 s" from the
 * server's token count and durations in nanoseconds; without a generation time the
 * speed is left out.
 */
std::string formatReplySpeed(const std::string& model, int64_t evalCount, int64_t evalDurationNs,
                             int64_t totalDurationNs);

/** A title cut for the chat list: over 28 bytes it keeps 25 (whole characters) and "...". */
std::string truncateTitle(const std::string& title, std::size_t limit = 28);

}  // namespace parlenza::chat
