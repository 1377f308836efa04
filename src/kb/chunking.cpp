/*
 * Cuts a document's text into trimmed sentences, then packs them greedily and in order into
 * chunks, joining neighbours with one space.
 */
#include "kb/chunking.h"

#include "base/strings.h"

namespace parlenza::kb {
namespace {

bool isSentenceEnd(char c) {
  return c == '.' || c == '!' || c == '?';
}
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::string> splitIntoSentences(std::string_view text) {
  std::vector<std::string> out;
  auto emit = [&](std::string_view piece) {
    std::string_view t = base::trimSpace(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isSentenceEnd(text[i])) {
      ++i;
      continue;
    }
    // A separator is a run mixing end marks and ASCII spaces, beginning with a mark.
    const std::size_t sepStart = i;
    while (i < text.size() && (isSentenceEnd(text[i]) || isAsciiSpace(text[i]))) ++i;
    // Nothing precedes the separator when the text opens with a mark; emit() drops that empty
    // piece.
    emit(text.substr(start, sepStart - start));
    start = i;
  }
  emit(text.substr(start));
  return out;
}

std::vector<std::string> chunkDocument(std::string_view text, int64_t maxLength) {
  if (maxLength <= 0) maxLength = kDefaultChunkLength;
  const auto limit = static_cast<std::size_t>(maxLength);
  std::vector<std::string> chunks;
  std::string current;
  bool haveGroup = false;
  std::size_t length = 0;
  for (std::string& s : splitIntoSentences(text)) {
    length += s.size();
    // The haveGroup test keeps an overlong first sentence from pushing an empty chunk. With limit
    // 500, sentences of 300, 150 and 100 bytes add up to 300, 450, 550: the first two form a chunk
    // and the third starts the next.
    if (length > limit && haveGroup) {
      chunks.push_back(std::move(current));
      current = std::move(s);
      // Measured on current, since s has just been moved from.
      length = current.size();
      continue;
    }
    if (haveGroup) current += ' ';
    current += s;
    haveGroup = true;
  }
  if (haveGroup) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace parlenza::kb
