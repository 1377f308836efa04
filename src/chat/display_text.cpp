#include "chat/display_text.h"

#include <algorithm>

namespace parlenza::chat {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves a cut back to the start of the UTF-8 sequence it falls in (not below `floor`).
std::size_t atCharBoundary(std::string_view text, std::size_t cut, std::size_t floor) {
  while (cut > floor && cut < text.size() && isContinuationByte(text[cut])) --cut;
  return cut;
}

bool isBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// A fence line: up to three blanks, then three or more backticks or tildes.
struct Fence {
  char mark = 0;
  std::size_t length = 0;
};
Fence fenceOf(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {};
  const char mark = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == mark) ++n;
  return n >= 3 ? Fence{mark, n} : Fence{};
}

// Whether `line` ends the fenced code block that `open` began.
bool closesFence(const Fence& open, std::string_view line) {
  const Fence close = fenceOf(line);
  return close.mark == open.mark && close.length >= open.length &&
         isBlank(line.substr(line.find(close.mark) + close.length));
}

// Calls onBoundary(pos) for each place from `from` on where a Markdown text may be cut
// without changing how either side renders: the start of a line that follows a blank line
// outside a fenced code block and is not indented (an indented one could still continue a
// list item). `from` must be 0 or such a place.
template <class OnBoundary>
void forEachPieceBoundary(std::string_view text, std::size_t from, OnBoundary onBoundary) {
  Fence open;
  bool afterBlank = false;  // the previous complete line was blank (outside a fence)
  for (std::size_t pos = from; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const bool complete = nl != std::string_view::npos;
    const std::string_view line = text.substr(pos, complete ? nl - pos : std::string_view::npos);
    if (afterBlank && !line.empty() && line[0] != ' ' && line[0] != '\t') onBoundary(pos);
    if (!complete) return;
    afterBlank = false;
    if (open.mark) {
      if (closesFence(open, line)) open = {};
    } else if (const Fence fence = fenceOf(line); fence.mark) {
      open = fence;
    } else {
      afterBlank = isBlank(line);
    }
    pos = nl + 1;
  }
}

}  // namespace

std::size_t shownPrefixLength(std::string_view text, std::size_t maxBytes, std::size_t maxLines) {
  const std::size_t limit = std::min(text.size(), maxBytes);
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < limit;) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos || nl >= limit) break;
    if (++lines >= maxLines) return nl + 1;
    pos = nl + 1;
  }
  return atCharBoundary(text, limit, 0);
}

std::vector<std::size_t> splitIntoPieces(std::string_view text, std::size_t target) {
  target = std::max<std::size_t>(target, 8);
  std::vector<std::size_t> ends;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos <= target) {
      ends.push_back(text.size());
      break;
    }
    std::size_t cut = pos + target;
    const std::size_t nl = text.rfind('\n', cut - 1);
    if (nl != std::string_view::npos && nl >= pos + target / 2) {
      cut = nl + 1;
    } else {
      cut = atCharBoundary(text, cut, pos);
      if (cut == pos) cut = pos + target;  // not UTF-8 at all: cut anywhere
    }
    ends.push_back(cut);
    pos = cut;
  }
  return ends;
}

std::vector<std::size_t> splitMarkdownIntoPieces(std::string_view text, std::size_t target) {
  std::vector<std::size_t> ends;
  std::size_t begin = 0;
  forEachPieceBoundary(text, 0, [&](std::size_t pos) {
    if (pos - begin < target) return;
    ends.push_back(pos);
    begin = pos;
  });
  if (begin < text.size()) ends.push_back(text.size());
  return ends;
}

std::size_t settledMarkdownLength(std::string_view text, std::size_t from) {
  std::size_t settled = std::min(from, text.size());
  forEachPieceBoundary(text, settled, [&](std::size_t pos) { settled = pos; });
  return settled;
}

std::string keepLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  Fence open;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    bool code = true;
    if (open.mark) {
      if (closesFence(open, line)) open = {};
    } else if (const Fence fence = fenceOf(line); fence.mark) {
      open = fence;
    } else {
      code = false;
    }
    out.append(line);
    // Two blanks before the line break make it a hard one; a line that already ends in a
    // break, a blank line and code are left as they are.
    const bool ended = line.ends_with("  ") || line.ends_with('\\');
    if (!code && !isBlank(line) && !ended) out.append("  ");
    if (cr) out += '\r';
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

}  // namespace parlenza::chat
