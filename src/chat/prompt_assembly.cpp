/*
 * Prepares the text that goes out with a chat request and interprets errors that come back.
 * Retrieved and attached text is folded into one prompt, which then takes the place of the newest
 * message in a bounded window of the conversation. The inputs are left untouched, so the stored
 * chat keeps the message as typed.
 */
#include "chat/prompt_assembly.h"

#include <algorithm>
#include <array>

#include "base/strings.h"

namespace parlenza::chat {

std::string buildPrompt(std::string_view question, std::string_view retrievedContext,
                        std::string_view attachmentContext) {
  std::string prompt;
  if (!retrievedContext.empty()) {
    // The two labels take 9 and 12 bytes, so 24 covers them.
    prompt.reserve(retrievedContext.size() + question.size() + 24);
    prompt += "Context:\n";
    prompt += retrievedContext;
    prompt += "\n\nQuestion: ";
  }
  prompt += question;
  if (attachmentContext.empty()) return prompt;
  std::string withAttachments;
  withAttachments.reserve(attachmentContext.size() + 2 + prompt.size());
  withAttachments += attachmentContext;
  withAttachments += "\n\n";
  withAttachments += prompt;
  return withAttachments;
}

std::vector<ConversationTurn> buildConversationWindow(const std::vector<Message>& messages,
                                                      std::string_view prompt) {
  const std::size_t n = messages.size();
  // With 25 messages, first is 5 and end is 24: 19 earlier turns are copied and the prompt makes
  // 20. With no messages both are 0 and the prompt goes alone.
  const std::size_t first = n > kConversationWindow ? n - kConversationWindow : 0;
  const std::size_t end = n > 0 ? n - 1 : 0;  // the new message itself is replaced by the prompt
  std::vector<ConversationTurn> turns;
  turns.reserve(end - std::min(first, end) + 1);
  for (std::size_t i = first; i < end; ++i)
    turns.push_back({messages[i].role, messages[i].content});
  turns.push_back({kRoleUser, std::string(prompt)});
  return turns;
}

bool looksLikeServerNotRunning(std::string_view errorText) {
  static constexpr std::array<std::string_view, 5> kSigns = {
      "connection refused", "connectex", "actively refused", "no connection", "dial tcp"};
  // The signs are lower case and the search is exact, so "Connection Refused" matches only after
  // this.
  const std::string lower = base::toLowerAscii(errorText);
  return std::any_of(kSigns.begin(), kSigns.end(),
                     [&](std::string_view s) { return base::contains(lower, s); });
}

bool looksLikeServerNotRunning(const base::Error& error) {
  return error.is(base::ErrorKind::ConnectionRefused) || looksLikeServerNotRunning(error.message());
}

}  // namespace parlenza::chat
