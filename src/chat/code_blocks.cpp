/*
 * Splits a Markdown reply into text and fenced code by walking it line by line. Outside a block,
 * each line is tested as an opening fence; once one is found, an inner loop collects code until a
 * matching fence or the end of the input. The opening fence's marker, length and indentation are
 * carried into that loop, because they decide what closes the block and how much indentation its
 * lines lose.
 */
#include "chat/code_blocks.h"

#include <algorithm>
#include <cstddef>

namespace parlenza::chat {
namespace {

struct Fence {
  // Stays 0 when a line opens no fence, which is what splitReplyBlocks tests.
  char marker = 0;
  std::size_t length = 0;
  std::size_t indent = 0;
  // A view into the Markdown being split, so it must not outlive that text.
  std::string_view info;
};

// The order matters: '\r' is at the end only once '\n' is gone.
std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimmedSpaces(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

/** The fence a line opens (marker 0 when it opens none). */
Fence openingFence(std::string_view line) {
  Fence fence;
  std::size_t i = 0;
  while (i < line.size() && i < 4 && line[i] == ' ') ++i;
  // The loop above counts up to four spaces, so i == 4 tells an indented code line from a fence
  // with the permitted three.
  if (i > 3 || i >= line.size() || (line[i] != '`' && line[i] != '~')) return {};
  const char marker = line[i];
  std::size_t run = 0;
  while (i + run < line.size() && line[i + run] == marker) ++run;
  if (run < 3) return {};
  const std::string_view info = line.substr(i + run);
  // A backtick fence's info string holds no backtick (that would be inline code).
  if (marker == '`' && info.find('`') != std::string_view::npos) return {};
  fence.marker = marker;
  fence.length = run;
  fence.indent = i;
  fence.info = trimmedSpaces(info);
  return fence;
}

// A shorter run or the other marker is content: a block opened with four backticks can hold a line
// of three.
bool closesFence(std::string_view line, const Fence& fence) {
  std::size_t i = 0;
  while (i < line.size() && i < 4 && line[i] == ' ') ++i;
  if (i > 3) return false;
  std::size_t run = 0;
  while (i + run < line.size() && line[i + run] == fence.marker) ++run;
  return run >= fence.length && trimmedSpaces(line.substr(i + run)).empty();
}

// Removes at most the fence's own indentation: with indent 2, a line starting with five spaces
// keeps three, and one starting with a single space loses just that.
std::string_view codeLine(std::string_view line, std::size_t indent) {
  std::size_t strip = 0;
  while (strip < indent && strip < line.size() && line[strip] == ' ') ++strip;
  return line.substr(strip);
}

}  // namespace

std::vector<ReplyBlock> splitReplyBlocks(std::string_view markdown) {
  std::vector<ReplyBlock> blocks;
  std::size_t textStart = 0;
  std::size_t pos = 0;
  auto nextLine = [&](std::size_t at) {
    const std::size_t end = markdown.find('\n', at);
    return end == std::string_view::npos ? markdown.size() : end + 1;
  };
  while (pos < markdown.size()) {
    const std::size_t lineEnd = nextLine(pos);
    const Fence fence = openingFence(withoutLineEnd(markdown.substr(pos, lineEnd - pos)));
    if (!fence.marker) {
      pos = lineEnd;
      continue;
    }
    // Text is written out only when a fence ends it, so two blocks in direct succession have no
    // empty text block between them.
    if (pos > textStart)
      blocks.push_back(
          {ReplyBlock::Kind::Text, {}, std::string(markdown.substr(textStart, pos - textStart))});
    ReplyBlock code{ReplyBlock::Kind::Code, {}, {}};
    const std::string_view info = fence.info;
    // find_first_of gives npos for a one-word info string, and min turns that into the whole
    // length.
    code.language = std::string(info.substr(0, std::min(info.size(), info.find_first_of(" \t"))));
    bool firstLine = true;
    std::size_t at = lineEnd;
    while (at < markdown.size()) {
      const std::size_t end = nextLine(at);
      const std::string_view line = withoutLineEnd(markdown.substr(at, end - at));
      at = end;
      if (closesFence(line, fence)) break;
      // The break goes before each line except the first, so the lines "a", "" and "b" become
      // "a\n\nb" with nothing trailing.
      if (!firstLine) code.text += '\n';
      code.text += codeLine(line, fence.indent);
      firstLine = false;
    }
    blocks.push_back(std::move(code));
    // at is already past the closing fence, or at the end of the input if none came, so neither
    // fence reaches the next text block.
    pos = textStart = at;
  }
  if (textStart < markdown.size())
    blocks.push_back({ReplyBlock::Kind::Text, {}, std::string(markdown.substr(textStart))});
  return blocks;
}

std::vector<ReplyBlock> codeBlocksOf(std::string_view markdown) {
  std::vector<ReplyBlock> blocks = splitReplyBlocks(markdown);
  std::erase_if(blocks, [](const ReplyBlock& b) { return b.kind != ReplyBlock::Kind::Code; });
  return blocks;
}

}  // namespace parlenza::chat
