// Finding text in the stored chats without regard to case.

#include "chat/chat_search.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PARLENZA_SEARCH_AVX2 1
#endif

namespace parlenza::chat {
namespace {

// The lead bytes of the characters that fold to a given one, besides its own: a match of
// "k" may begin at KELVIN SIGN, one of "ü" at "Ü". Worked out once from the folding table
// itself rather than from a list kept by hand.
class FoldSources {
 public:
  static const FoldSources& get() {
    static const FoldSources sources;
    return sources;
  }
  /** Adds the lead bytes of the characters other than `folded` that fold to it. */
  void leadsOf(char32_t folded, std::vector<unsigned char>& out) const {
    auto range = byTarget_.equal_range(folded);
    for (auto it = range.first; it != range.second; ++it)
      if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }

 private:
  FoldSources() {
    std::string bytes;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t f = base::foldCodePoint(c);
      if (f == c) continue;
      bytes.clear();
      base::appendUtf8(bytes, c);
      byTarget_.emplace(f, static_cast<unsigned char>(bytes[0]));
    }
    // Upper-case ASCII folds too, but the scan finds it through the case bit.
  }
  std::unordered_multimap<char32_t, unsigned char> byTarget_;
};

#if defined(__SSE2__)
// Scans `p` from `i` in blocks of 32 bytes for bytes that pass one of the first `N` tests
// ((byte | ors[k]) == values[k]), handing each block's candidates to `check` (a bit per
// byte from `base`); leaves `i` at the first byte not scanned (the end, for a text of
// sixteen bytes or more). True when `check` found.
template <int N, class Check>
bool scanBlocks(const unsigned char* p, std::size_t n, std::size_t& i, const __m128i* ors,
                const __m128i* values, const Check& check) {
  const auto candidates = [&](__m128i block) {
    __m128i hits = _mm_cmpeq_epi8(_mm_or_si128(block, ors[0]), values[0]);
    for (int k = 1; k < N; ++k)
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_or_si128(block, ors[k]), values[k]));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; i + 32 <= n; i += 32) {
    const unsigned low = candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const unsigned high = candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
    if ((low | high) == 0) continue;
    if (check(low | (high << 16), i)) return true;
  }
  for (; i + 16 <= n; i += 16) {
    const unsigned bits = candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (bits != 0 && check(bits, i)) return true;
  }
  // The last few bytes: the sixteen that end the text, without those already scanned.
  if (i < n && n >= 16) {
    const std::size_t base = n - 16;
    unsigned bits = candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base)));
    bits &= ~0u << (i - base);
    i = n;
    if (bits != 0 && check(bits, base)) return true;
  }
  return false;
}

#if defined(PARLENZA_SEARCH_AVX2)
template <int N>
__attribute__((target("avx2"))) inline __m256i candidates256(const unsigned char* at,
                                                             const __m256i* ors,
                                                             const __m256i* values) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i hits = _mm256_cmpeq_epi8(_mm256_or_si256(block, ors[0]), values[0]);
  for (int k = 1; k < N; ++k)
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(_mm256_or_si256(block, ors[k]), values[k]));
  return hits;
}

// The same scan with AVX2, on processors that have it (checked once at run time): 128
// bytes a step while nothing is found, as fast as the C library looks for one byte. It
// leaves the last bytes (fewer than 32) to scanBlocks.
template <int N, class Check>
__attribute__((target("avx2"))) bool scanBlocksAvx2(const unsigned char* p, std::size_t n,
                                                    std::size_t& i, const unsigned char* orBytes,
                                                    const unsigned char* valueBytes,
                                                    const Check& check) {
  __m256i ors[N];
  __m256i values[N];
  for (int k = 0; k < N; ++k) {
    ors[k] = _mm256_set1_epi8(static_cast<char>(orBytes[k]));
    values[k] = _mm256_set1_epi8(static_cast<char>(valueBytes[k]));
  }
  for (; i + 128 <= n; i += 128) {
    const __m256i h0 = candidates256<N>(p + i, ors, values);
    const __m256i h1 = candidates256<N>(p + i + 32, ors, values);
    const __m256i h2 = candidates256<N>(p + i + 64, ors, values);
    const __m256i h3 = candidates256<N>(p + i + 96, ors, values);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
    if (_mm256_testz_si256(any, any)) continue;
    const __m256i parts[4] = {h0, h1, h2, h3};
    for (int j = 0; j < 4; ++j) {
      const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(parts[j]));
      if (bits != 0 && check(bits, i + 32 * static_cast<std::size_t>(j))) return true;
    }
  }
  for (; i + 32 <= n; i += 32) {
    const auto bits =
        static_cast<unsigned>(_mm256_movemask_epi8(candidates256<N>(p + i, ors, values)));
    if (bits != 0 && check(bits, i)) return true;
  }
  return false;
}

bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// Both scans for `N` tests.
template <int N, class Check>
bool scanAll(const unsigned char* p, std::size_t n, std::size_t& i, const unsigned char* orBytes,
             const unsigned char* valueBytes, const Check& check) {
#if defined(PARLENZA_SEARCH_AVX2)
  if (hasAvx2() && scanBlocksAvx2<N>(p, n, i, orBytes, valueBytes, check)) return true;
#endif
  __m128i ors[N];
  __m128i values[N];
  for (int k = 0; k < N; ++k) {
    ors[k] = _mm_set1_epi8(static_cast<char>(orBytes[k]));
    values[k] = _mm_set1_epi8(static_cast<char>(valueBytes[k]));
  }
  return scanBlocks<N>(p, n, i, ors, values, check);
}
#endif

inline char32_t foldAt(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    length = 1;
    return (b >= 'A' && b <= 'Z') ? b + 0x20 : b;
  }
  const base::DecodedRune r = base::decodeRune(text, pos);
  length = r.length;
  return base::foldCodePoint(r.rune);
}

bool isBlank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || base::isUnicodeSpace(c);
}

// `piece` with every run of white space (line breaks too) as one blank.
std::string collapsed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t pos = 0; pos < piece.size();) {
    const base::DecodedRune r = base::decodeRune(piece, pos);
    if (isBlank(r.rune)) {
      if (out.empty() || out.back() != ' ') out.push_back(' ');
    } else {
      out.append(piece.substr(pos, r.length));
    }
    pos += r.length;
  }
  return out;
}

}  // namespace

SearchQuery::SearchQuery(std::string_view text) : text_(base::trimmed(text)) {
  const std::string valid = base::toValidUtf8(text_);
  for (std::size_t pos = 0; pos < valid.size();) {
    std::size_t length = 1;
    folded_.push_back(foldAt(valid, pos, length));
    pos += length;
  }
  if (folded_.empty()) return;
  const char32_t first = folded_.front();
  std::vector<unsigned char> leads;
  if (first < 0x80) {
    firstLower_ = static_cast<unsigned char>(first);
    asciiLetterFirst_ = first >= 'a' && first <= 'z';
  } else {
    std::string own;
    base::appendUtf8(own, first);
    leads.push_back(static_cast<unsigned char>(own[0]));
  }
  FoldSources::get().leadsOf(first, leads);
  if (leads.size() > extraLeads_.size()) {
    // More than a handful: look at every lead byte of a multi-byte character.
    anyLeadByte_ = true;
    return;
  }
  for (unsigned char b : leads) extraLeads_[extraLeadCount_++] = b;
}

std::size_t SearchQuery::matchAt(std::string_view text, std::size_t pos) const {
  const std::size_t start = pos;
  for (char32_t want : folded_) {
    if (pos >= text.size()) return 0;
    std::size_t length = 1;
    if (foldAt(text, pos, length) != want) return 0;
    pos += length;
  }
  return pos - start;
}

std::optional<TextMatch> SearchQuery::find(std::string_view text, std::size_t from) const {
  if (folded_.empty()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char lowerOr = asciiLetterFirst_ ? 0x20 : 0x00;
  const auto isCandidate = [&](unsigned char b) {
    if (firstLower_ != 0 && (b | lowerOr) == firstLower_) return true;
    if (b < 0xC0) return false;
    if (anyLeadByte_) return true;
    for (std::size_t k = 0; k < extraLeadCount_; ++k)
      if (b == extraLeads_[k]) return true;
    return false;
  };
  std::size_t i = from;
#if defined(__SSE2__)
  // Up to five tests (byte | or) == value, each for one way a match can begin.
  unsigned char orBytes[5];
  unsigned char valueBytes[5];
  int tests = 0;
  if (firstLower_ != 0) {
    orBytes[tests] = lowerOr;
    valueBytes[tests++] = firstLower_;
  }
  if (!anyLeadByte_)
    for (std::size_t k = 0; k < extraLeadCount_; ++k) {
      orBytes[tests] = 0;
      valueBytes[tests++] = extraLeads_[k];
    }
  bool found = false;
  TextMatch result;
  const auto check = [&](unsigned bits, std::size_t base) {
    while (bits != 0) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (const std::size_t length = matchAt(text, at)) {
        result = {at, length};
        return true;
      }
    }
    return false;
  };
  switch (anyLeadByte_ ? 0 : tests) {
    case 1:
      found = scanAll<1>(p, n, i, orBytes, valueBytes, check);
      break;
    case 2:
      found = scanAll<2>(p, n, i, orBytes, valueBytes, check);
      break;
    case 3:
      found = scanAll<3>(p, n, i, orBytes, valueBytes, check);
      break;
    case 4:
      found = scanAll<4>(p, n, i, orBytes, valueBytes, check);
      break;
    case 5:
      found = scanAll<5>(p, n, i, orBytes, valueBytes, check);
      break;
    default:
      break;  // every lead byte: the plain loop below
  }
  if (found) return result;
#endif
  for (; i < n; ++i) {
    if (!isCandidate(p[i])) continue;
    if (const std::size_t length = matchAt(text, i)) return TextMatch{i, length};
  }
  return std::nullopt;
}

std::vector<TextMatch> SearchQuery::findAll(std::string_view text) const {
  std::vector<TextMatch> all;
  std::size_t from = 0;
  while (auto m = find(text, from)) {
    all.push_back(*m);
    from = m->offset + m->length;
  }
  return all;
}

SearchExcerpt makeExcerpt(std::string_view text, TextMatch match, std::size_t context) {
  const std::size_t matchEnd = match.offset + match.length;
  // Some words before the match: cut at a character boundary, then moved forward to the
  // start of a word when the cut fell inside one.
  std::size_t begin = match.offset > context ? match.offset - context : 0;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  if (begin > 0) {
    const std::size_t space = text.find_first_of(" \t\n", begin);
    if (space != std::string_view::npos && space + 1 < match.offset) begin = space + 1;
  }
  // More after it, ending at a word's end where one is near.
  std::size_t end = matchEnd + base::utf8BoundaryAtOrBefore(text.substr(matchEnd), context * 2);
  if (end < text.size()) {
    const std::size_t space = text.find_last_of(" \t\n", end);
    if (space != std::string_view::npos && space > matchEnd) end = space;
  }
  SearchExcerpt e;
  e.before = collapsed(text.substr(begin, match.offset - begin));
  if (!e.before.empty() && e.before.front() == ' ') e.before.erase(0, 1);
  if (begin > 0) e.before.insert(0, "…");
  e.match = collapsed(text.substr(match.offset, match.length));
  e.after = collapsed(text.substr(matchEnd, end - matchEnd));
  if (!e.after.empty() && e.after.back() == ' ') e.after.pop_back();
  if (end < text.size()) e.after += "…";
  return e;
}

std::string_view SearchHit::text() const {
  if (messageIndex && *messageIndex < session->messages.size())
    return session->messages[*messageIndex].content;
  return session->title;
}

base::Timestamp SearchHit::time() const {
  if (messageIndex && *messageIndex < session->messages.size()) {
    const base::Timestamp& t = session->messages[*messageIndex].timestamp;
    if (!t.isZero()) return t;
  }
  return session->created;
}

std::optional<std::vector<SearchHit>> searchSessions(const std::vector<SessionPtr>& sessions,
                                                     const SearchQuery& query,
                                                     const base::CancelToken& token) {
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  for (std::size_t k = 0; k < sessions.size(); ++k) {
    // A newer search replaces this one: stop within a few chats of being told.
    if ((k & 15) == 15 && token.stopped()) return std::nullopt;
    const SessionPtr& session = sessions[k];
    if (!session) continue;
    // The chats lie all over memory: ask for the next one while this one is read.
    if (k + 1 < sessions.size() && sessions[k + 1]) __builtin_prefetch(sessions[k + 1].get());
    const std::vector<Message>& messages = session->messages;
    bool found = false;
    for (std::size_t i = 0; i < messages.size() && !found; ++i) {
      if (i + 1 < messages.size()) __builtin_prefetch(messages[i + 1].content.data());
      if (auto match = query.find(messages[i].content)) {
        hits.push_back({session.get(), i, *match});
        found = true;
      }
    }
    if (found) continue;
    if (auto match = query.find(session->title))
      hits.push_back({session.get(), std::nullopt, *match});
  }
  if (token.stopped()) return std::nullopt;
  return hits;
}

std::vector<MessageMatch> findInMessages(const std::vector<Message>& messages,
                                         const SearchQuery& query) {
  std::vector<MessageMatch> all;
  if (query.empty()) return all;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::size_t ordinal = 0;
    for (const TextMatch& m : query.findAll(messages[i].content)) all.push_back({i, m, ordinal++});
  }
  return all;
}

}  // namespace parlenza::chat
