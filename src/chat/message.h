#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/time.h"

namespace parlenza::chat {

/** Roles of the conversation; "system" carries the program's own error and status notices. */
inline constexpr const char* kRoleUser = "user";
inline constexpr const char* kRoleAssistant = "assistant";
inline constexpr const char* kRoleSystem = "system";

/** One message of a conversation. A zero timestamp means "unknown". */
struct Message {
  std::string role;
  std::string content;
  base::Timestamp timestamp;

  bool operator==(const Message&) const = default;
};

/** One stored conversation. `created` is when it was first stored, not its first message. */
struct ChatSession {
  std::string id;
  std::string title;
  std::vector<Message> messages;
  base::Timestamp created;

  bool operator==(const ChatSession&) const = default;
};

/** The content of the history file: every stored session, newest first. */
struct ChatHistoryFile {
  std::vector<ChatSession> sessions;
  std::string currentSessionID;

  bool operator==(const ChatHistoryFile&) const = default;
};

/**
 * Stored sessions are shared immutably, so that a snapshot of the whole history
 * for the background writer costs one pointer copy per session.
 */
using SessionPtr = std::shared_ptr<const ChatSession>;

/** The history as it is at one moment, cheap to copy and safe to hand to another thread. */
struct HistorySnapshot {
  std::vector<SessionPtr> sessions;
  std::string currentSessionID;
};

}  // namespace parlenza::chat
