#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlenza::chat {

/** A piece of a Markdown reply: ordinary text, or the content of one fenced code block. */
struct ReplyBlock {
  enum class Kind { Text, Code };
  Kind kind = Kind::Text;
  /** The first word of the fence's info string ("python" for ```python title="x"); empty
   *  when the fence names none. Always empty for text. */
  std::string language;
  /** Text: the Markdown between fences as written. Code: the code lines joined with '\n'
   *  (CRLF read as one break), without the fences, the fence's indentation or a final
   *  line break. */
  std::string text;

  bool operator==(const ReplyBlock&) const = default;
};

/**
 * Divides a reply into text and fenced code blocks, in order. A fence is three or more
 * backticks or tildes after at most three spaces; it is closed by a line of at least as
 * many of the same character and nothing else but spaces; a block left open runs to the
 * end of the reply (as a model cut off mid-answer leaves it). Code indented by four
 * spaces and fences inside quotes are left in the text. Linear in the length of the text.
 */
std::vector<ReplyBlock> splitReplyBlocks(std::string_view markdown);

/** Only the code blocks of splitReplyBlocks, in order. */
std::vector<ReplyBlock> codeBlocksOf(std::string_view markdown);

}  // namespace parlenza::chat
