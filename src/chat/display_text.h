#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::chat {

/**
 * How the chat view shows a message's text. Up to kMarkdownDisplayLimit bytes a message is
 * rendered as Markdown; a longer one is shown as plain text, of which at most
 * kPlainDisplayBytes bytes and kPlainDisplayLines lines are drawn (laid out in pieces as they
 * scroll into view). The message itself is stored, copied and exported whole.
 */
inline constexpr std::size_t kMarkdownDisplayLimit = 100'000;
inline constexpr std::size_t kPlainDisplayBytes = 1'000'000;
inline constexpr std::size_t kPlainDisplayLines = 20'000;

/** A Markdown message longer than this is drawn in pieces of about this size, each parsed
 *  and laid out only when it comes into view. */
inline constexpr std::size_t kMarkdownPieceBytes = 4'000;

/** True when `text` is too long to be rendered as Markdown. */
inline bool exceedsMarkdownLimit(std::string_view text) {
  return text.size() > kMarkdownDisplayLimit;
}

/** The length of the part of a long text that is drawn: at most `maxBytes` bytes and
 *  `maxLines` lines, never cutting a UTF-8 sequence. */
std::size_t shownPrefixLength(std::string_view text, std::size_t maxBytes = kPlainDisplayBytes,
                              std::size_t maxLines = kPlainDisplayLines);

/**
 * Cuts a text into pieces of about `target` bytes for laying out one at a time: each piece
 * ends after a line break when one lies in its second half, else after `target` bytes at a
 * UTF-8 character boundary. Returns the end offset of each piece (the last is text.size());
 * empty for an empty text.
 */
std::vector<std::size_t> splitIntoPieces(std::string_view text, std::size_t target);

/**
 * The part of a Markdown text, still being written, that later text cannot change: it ends
 * after the last blank line that is outside a fenced code block (0 when there is none).
 * Scanning starts at `from`, which must be 0 or an earlier result for a prefix of `text`.
 */
std::size_t settledMarkdownLength(std::string_view text, std::size_t from = 0);

/**
 * Cuts a Markdown text into pieces that each render as they would within the whole: a piece
 * ends only where settledMarkdownLength could end (after a blank line outside a fenced code
 * block, before an unindented line), the first such place once it holds `target` bytes.
 * Returns the end offset of each piece (the last is text.size()); empty for an empty text.
 */
std::vector<std::size_t> splitMarkdownIntoPieces(std::string_view text, std::size_t target);

/**
 * The Markdown text with each line break kept as a line break (Markdown joins the lines of
 * a paragraph): what someone typed line by line is shown as typed. Fenced code is left as
 * it is.
 */
std::string keepLineBreaks(std::string_view text);

}  // namespace parlenza::chat
