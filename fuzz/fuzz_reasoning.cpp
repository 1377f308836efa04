// The reasoning filter against a slow, plain reference: a regular expression engine cuts
// the think blocks (shortest run, leftmost first, as the rule is written), and the answer
// markers and trimming are redone by rule. Both must agree on every input.

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "chat/reasoning.h"
#include "fuzz/fuzz_support.h"

namespace {

using parlenza::base::decodeRune;
using parlenza::base::isUnicodeSpace;

/** White space trimmed by walking every character from the start. */
std::string trimReference(std::string_view s) {
  // begin stays npos until the first character that is not white space; end is kept just past the
  // latest one. For " a b " they finish at 1 and 4, giving "a b".
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = decodeRune(s, pos);
    // An invalid byte counts as one character that is not white space, so it is kept and the walk
    // still moves on.
    const std::size_t len = d.valid ? d.length : 1;
    if (!d.valid || !isUnicodeSpace(d.rune)) {
      if (begin == std::string_view::npos) begin = pos;
      end = pos + len;
    }
    pos += len;
  }
  return begin == std::string_view::npos ? std::string()
                                         : std::string(s.substr(begin, end - begin));
}

bool mentionsThink(std::string_view s) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("think") != std::string::npos;
}

// Works in two stages: think blocks are cut out of the text into reasoning, then an answer marker
// in what remains may move the words before it there too. For "a<think>x</think>b" the first stage
// leaves "ab" and the reasoning "x".
parlenza::chat::SplitReply reference(std::string_view text) {
  static const RE2 block = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // any byte, valid UTF-8 or not
    options.set_log_errors(false);
    return RE2("(?s)<think(?:ing)?>(.*?)</think(?:ing)?>", options);
  }();
  parlenza::chat::SplitReply out;
  std::string work;
  std::string reasoning;
  bool anyBlock = false;
  std::size_t pos = 0;
  re2::StringPiece match[2];
  // Each match holds at least its two tags, so pos grows every time and the loop ends. Matching
  // runs over the whole text from pos, which keeps offsets relative to text.data().
  while (pos <= text.size() && block.Match(re2::StringPiece(text.data(), text.size()), pos,
                                           text.size(), RE2::UNANCHORED, match, 2)) {
    anyBlock = true;
    const auto start = static_cast<std::size_t>(match[0].data() - text.data());
    work.append(text.substr(pos, start - pos));
    reasoning += trimReference(std::string_view(match[1].data(), match[1].size())) + "\n";
    pos = start + match[0].size();
  }
  // Adds the rest after the last block, or the whole text if there was none; an opening tag that
  // is never closed therefore stays in work.
  work.append(text.substr(std::min(pos, text.size())));
  if (anyBlock) out.reasoning = trimReference(reasoning);

  static constexpr std::array<std::string_view, 4> kMarkers = {
      "Final answer:", "Answer:", "Response:", "Solution:"};
  // List order decides, not position in the text: the first marker whose first occurrence lies
  // past position 0 is the only one tried, and the break ends the search even when nothing is cut.
  for (std::string_view marker : kMarkers) {
    const std::size_t p = work.find(marker);
    if (p == std::string::npos || p == 0) continue;
    const std::string before = trimReference(std::string_view(work).substr(0, p));
    // Two line feeds mean at least three lines before the marker. "a\nb\nc\nAnswer: 4" moves
    // "a\nb\nc" to the reasoning and leaves "Answer: 4", as the marker itself is kept.
    if (!before.empty() &&
        (mentionsThink(before) || std::count(before.begin(), before.end(), '\n') >= 2)) {
      out.reasoning = out.reasoning.empty() ? before : trimReference(out.reasoning + "\n" + before);
      work.erase(0, p);
    }
    break;
  }
  out.visible = trimReference(work);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace parlenza;
  const std::string_view text = fuzz::asText(data, size);
  const chat::SplitReply split = chat::splitThinkingAndVisible(text);
  const chat::SplitReply expected = reference(text);
  fuzz::check(split.visible == expected.visible, "the visible text matches the reference");
  fuzz::check(split.reasoning == expected.reasoning, "the reasoning matches the reference");
  fuzz::check(split.visible.size() <= text.size(), "the visible text is no longer than the reply");
  return 0;
}
