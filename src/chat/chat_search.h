#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_token.h"
#include "base/time.h"
#include "chat/message.h"

namespace parlenza::chat {

/** Where a match lies in a text: its first byte and its length in bytes. */
struct TextMatch {
  std::size_t offset = 0;
  std::size_t length = 0;

  bool operator==(const TextMatch&) const = default;
};

/**
 * A search text, folded once, that finds itself in UTF-8 texts without regard to case
 * in any script (Unicode simple case folding: "Ä" finds "ä", "Σ" finds "ς"), while
 * accents count as typed ("cafe" does not find "café"). Invalid bytes in a text match
 * nothing but U+FFFD. Fast on long texts: candidates for the first character are found
 * sixteen bytes at a time and only they are compared.
 */
class SearchQuery {
 public:
  explicit SearchQuery(std::string_view text);

  /** True for a text with nothing but white space: it finds nothing. */
  bool empty() const { return folded_.empty(); }
  /** The text as typed, trimmed. */
  const std::string& text() const { return text_; }

  /** The first match in `text` that begins at or after byte `from`. */
  std::optional<TextMatch> find(std::string_view text, std::size_t from = 0) const;
  /** Every match in `text`, left to right, not overlapping. */
  std::vector<TextMatch> findAll(std::string_view text) const;

 private:
  /** The length in bytes of a match at `pos`, or 0 when there is none. */
  std::size_t matchAt(std::string_view text, std::size_t pos) const;

  std::string text_;
  std::u32string folded_;
  // Bytes at which a match can begin: `firstLower_` and its upper case (an ASCII first
  // character; compared as byte | 0x20 for a letter), and the lead bytes of the other
  // characters that fold to the first one (its own lead byte when it is not ASCII); when
  // there are too many of these, every lead byte of a multi-byte character.
  bool asciiLetterFirst_ = false;
  unsigned char firstLower_ = 0;
  std::array<unsigned char, 4> extraLeads_{};
  std::size_t extraLeadCount_ = 0;
  bool anyLeadByte_ = false;
};

/** A line of text around a match: the match and some words on each side, white space
 *  (line breaks included) collapsed to single blanks, "…" where the text was cut. */
struct SearchExcerpt {
  std::string before;
  std::string match;
  std::string after;

  /** The whole line as plain text. */
  std::string plain() const { return before + match + after; }
};

/** The excerpt of `text` around `match`, with about `context` bytes on each side. */
SearchExcerpt makeExcerpt(std::string_view text, TextMatch match, std::size_t context = 40);

/** A stored chat that holds the search text. It points into the chats that were searched
 *  (valid while the caller keeps them), so a search with thousands of hits copies no text
 *  and touches no reference count; the excerpt is made for the hits that are shown. */
struct SearchHit {
  const ChatSession* session = nullptr;
  /** The message of the first match; unset when only the title holds the text. */
  std::optional<std::size_t> messageIndex;
  /** The first match, in that message's text (or in the title). */
  TextMatch match;

  const std::string& sessionID() const { return session->id; }
  const std::string& title() const { return session->title; }
  /** The text the match lies in. */
  std::string_view text() const;
  /** The time of the message (the chat's creation when only the title matched, or when
   *  the message's time is unknown). */
  base::Timestamp time() const;
  /** The line around the match. */
  SearchExcerpt excerpt(std::size_t context = 40) const {
    return makeExcerpt(text(), match, context);
  }
};

/**
 * The chats of `sessions` (in their order) whose title or any message holds the query; the
 * hits point into `sessions`. Returns nullopt when `token` fired before the search ended
 * (its result would be stale).
 */
std::optional<std::vector<SearchHit>> searchSessions(const std::vector<SessionPtr>& sessions,
                                                     const SearchQuery& query,
                                                     const base::CancelToken& token = {});

/** One match inside a conversation. */
struct MessageMatch {
  std::size_t messageIndex = 0;
  TextMatch match;
  /** Which match of its message this is (0 for the first). */
  std::size_t ordinal = 0;

  bool operator==(const MessageMatch&) const = default;
};

/** Every match in the messages of one conversation, in reading order. */
std::vector<MessageMatch> findInMessages(const std::vector<Message>& messages,
                                         const SearchQuery& query);

}  // namespace parlenza::chat
