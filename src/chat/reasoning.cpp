#include "chat/reasoning.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "base/utf8.h"

namespace parlenza::chat {
namespace {

// Length of a tag "<think>"/"<thinking>" (or with "</") starting at `pos`, 0 when none.
std::size_t tagLengthAt(std::string_view text, std::size_t pos, std::string_view prefix) {
  if (text.compare(pos, prefix.size(), prefix) != 0) return 0;
  std::string_view rest = text.substr(pos + prefix.size());
  if (rest.starts_with(">")) return prefix.size() + 1;
  if (rest.starts_with("ing>")) return prefix.size() + 4;
  return 0;
}

// Finds the next tag at or after `from`; sets `length`. npos when there is none.
std::size_t findTag(std::string_view text, std::size_t from, std::string_view prefix,
                    std::size_t& length) {
  for (std::size_t pos = text.find(prefix, from); pos != std::string_view::npos;
       pos = text.find(prefix, pos + 1)) {
    if ((length = tagLengthAt(text, pos, prefix)) != 0) return pos;
  }
  return std::string_view::npos;
}

bool mentionsThink(std::string_view s) {
  constexpr std::string_view kWord = "think";
  for (std::size_t i = 0; i + kWord.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && (s[i + k] | 0x20) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

bool spaceAt(std::string_view s, std::size_t pos, std::size_t end) {
  const base::DecodedRune d = base::decodeRune(s.substr(0, end), pos);
  return d.valid && pos + d.length == end && base::isUnicodeSpace(d.rune);
}

// Trims Unicode white space looking only at the ends, so that trimming a long reply
// costs as much as its white space, not its length.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const base::DecodedRune d = base::decodeRune(s, begin);
    if (!d.valid || !base::isUnicodeSpace(d.rune)) break;
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The last character starts at the nearest byte that is not a continuation byte.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (!spaceAt(s, start, end)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

bool endsInsideReasoning(std::string_view text) {
  for (std::size_t pos = 0;;) {
    std::size_t openLen = 0;
    const std::size_t open = findTag(text, pos, "<think", openLen);
    if (open == std::string_view::npos) return false;
    std::size_t closeLen = 0;
    const std::size_t close = findTag(text, open + openLen, "</think", closeLen);
    if (close == std::string_view::npos) return true;
    pos = close + closeLen;
  }
}

SplitReply splitThinkingAndVisible(std::string_view text) {
  SplitReply out;

  // Step 1: cut out the think blocks.
  std::string working;
  std::string reasoning;
  bool anyBlock = false;
  std::size_t copied = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t openLen = 0;
    std::size_t open = findTag(text, pos, "<think", openLen);
    if (open == std::string_view::npos) break;
    std::size_t closeLen = 0;
    std::size_t close = findTag(text, open + openLen, "</think", closeLen);
    // Without a closing tag after this opening tag, no later opening tag has one either.
    if (close == std::string_view::npos) break;
    if (!anyBlock) working.reserve(text.size());
    anyBlock = true;
    working.append(text.substr(copied, open - copied));
    reasoning += trim(text.substr(open + openLen, close - open - openLen));
    reasoning += '\n';
    pos = copied = close + closeLen;
  }
  std::string_view work = text;
  if (anyBlock) {
    working.append(text.substr(copied));
    out.reasoning = std::string(trim(reasoning));
    work = working;
  }

  // Step 2: an answer marker after a run of reasoning prose.
  static constexpr std::array<std::string_view, 4> kMarkers = {
      "Final answer:", "Answer:", "Response:", "Solution:"};
  for (std::string_view marker : kMarkers) {
    std::size_t p = work.find(marker);
    if (p == std::string_view::npos || p == 0) continue;
    std::string_view before = trim(work.substr(0, p));
    bool isReasoning = !before.empty() && (mentionsThink(before) ||
                                           std::count(before.begin(), before.end(), '\n') >= 2);
    if (isReasoning) {
      out.reasoning = out.reasoning.empty()
                          ? std::string(before)
                          : std::string(trim(out.reasoning + "\n" + std::string(before)));
      work = work.substr(p);
    }
    break;
  }

  out.visible = std::string(trim(work));
  return out;
}

std::string visibleWhileStreaming(std::string_view text) {
  // Cut at the opening tag whose reasoning has not been closed yet.
  for (std::size_t pos = 0;;) {
    std::size_t openLen = 0;
    const std::size_t open = findTag(text, pos, "<think", openLen);
    if (open == std::string_view::npos) break;
    std::size_t closeLen = 0;
    const std::size_t close = findTag(text, open + openLen, "</think", closeLen);
    if (close == std::string_view::npos) {
      text = text.substr(0, open);
      break;
    }
    pos = close + closeLen;
  }
  // A tag being written: the end of the text is the start of "<thinking>" or "</thinking>".
  if (const std::size_t lt = text.rfind('<'); lt != std::string_view::npos) {
    const std::string_view tail = text.substr(lt);
    for (std::string_view tag : {std::string_view("<thinking>"), std::string_view("</thinking>")})
      if (tail.size() < tag.size() && tag.starts_with(tail)) {
        text = text.substr(0, lt);
        break;
      }
  }
  return splitThinkingAndVisible(text).visible;
}

}  // namespace parlenza::chat
