#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chat/message.h"

namespace parlenza::chat {

/**
 * The text sent for the user's message T: with retrieved context R,
 * "Context:\n" R "\n\nQuestion: " T; then, with attachment context A, A "\n\n" before it.
 */
std::string buildPrompt(std::string_view question, std::string_view retrievedContext,
                        std::string_view attachmentContext);

/** One message as the server receives it. */
struct ConversationTurn {
  std::string role;
  std::string content;
  bool operator==(const ConversationTurn&) const = default;
};

/** How many messages a request carries at most, the new prompt included. */
inline constexpr std::size_t kConversationWindow = 20;

/**
 * The messages sent with a request. `messages` ends with the user's new message
 * (stored as typed); it is replaced by the full prompt and preceded by up to 19
 * earlier messages of every role, unchanged.
 */
std::vector<ConversationTurn> buildConversationWindow(const std::vector<Message>& messages,
                                                      std::string_view prompt);

/**
 * Whether a transport error means that no server listens: the lower-cased text
 * holds "connection refused", "connectex", "actively refused", "no connection"
 * or "dial tcp".
 */
bool looksLikeServerNotRunning(std::string_view errorText);
/** The same for an error value: its kind or the text of its whole chain. */
bool looksLikeServerNotRunning(const base::Error& error);

}  // namespace parlenza::chat
