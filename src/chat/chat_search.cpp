// Finding text in the stored chats without regard to case.

#include "chat/chat_search.h"

#include <mutex>

#include "base/strings.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parlenza::chat {
namespace {

// The lead bytes of the non-ASCII characters that fold to each ASCII character
// (KELVIN SIGN to "k", LONG S to "s"): a match of "k" may begin there. Worked out once
// from the folding table itself rather than from a list kept by hand.
struct AsciiFoldSources {
  std::array<std::array<bool, 256>, 128> leads{};
};

const AsciiFoldSources& asciiFoldSources() {
  static const AsciiFoldSources sources = [] {
    AsciiFoldSources s;
    std::string bytes;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t f = base::foldCodePoint(c);
      if (f >= 0x80) continue;
      bytes.clear();
      base::appendUtf8(bytes, c);
      s.leads[f][static_cast<unsigned char>(bytes[0])] = true;
    }
    return s;
  }();
  return sources;
}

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
  if (first >= 0x80) {
    anyLeadByte_ = true;
    return;
  }
  firstLower_ = static_cast<unsigned char>(first);
  asciiLetterFirst_ = first >= 'a' && first <= 'z';
  const auto& leads = asciiFoldSources().leads[first];
  for (int b = 0xC0; b < 0x100; ++b) {
    if (!leads[b]) continue;
    // More than a handful would be a folding table unlike Unicode's: take every lead.
    if (extraLeadCount_ == extraLeads_.size()) {
      anyLeadByte_ = true;
      break;
    }
    extraLeads_[extraLeadCount_++] = static_cast<unsigned char>(b);
  }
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
  const bool asciiFirst = firstLower_ != 0;
  const __m128i orMask = _mm_set1_epi8(static_cast<char>(lowerOr));
  const __m128i first = _mm_set1_epi8(static_cast<char>(firstLower_));
  const __m128i leadMask = _mm_set1_epi8(static_cast<char>(0xC0));
  const bool checkExtras = !anyLeadByte_ && extraLeadCount_ > 0;
  while (i + 16 <= n) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // An ASCII first character is looked for as itself (or its upper case, by setting
    // the case bit); a non-ASCII one at every lead byte of a multi-byte character.
    __m128i hits = _mm_setzero_si128();
    if (asciiFirst) hits = _mm_cmpeq_epi8(_mm_or_si128(block, orMask), first);
    if (anyLeadByte_)
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_and_si128(block, leadMask), leadMask));
    if (checkExtras)
      for (std::size_t k = 0; k < extraLeadCount_; ++k)
        hits = _mm_or_si128(
            hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(extraLeads_[k]))));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (bits != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (const std::size_t length = matchAt(text, at)) return TextMatch{at, length};
    }
    i += 16;
  }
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

std::optional<std::vector<SearchHit>> searchSessions(const std::vector<SessionPtr>& sessions,
                                                     const SearchQuery& query,
                                                     const base::CancelToken& token) {
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  std::size_t checked = 0;
  for (const SessionPtr& session : sessions) {
    // A newer search replaces this one: stop within a few chats of being told.
    if ((++checked & 15) == 0 && token.stopped()) return std::nullopt;
    if (!session) continue;
    for (std::size_t i = 0; i < session->messages.size(); ++i) {
      const Message& m = session->messages[i];
      if (auto match = query.find(m.content)) {
        hits.push_back({session->id, session->title, i,
                        m.timestamp.isZero() ? session->created : m.timestamp,
                        makeExcerpt(m.content, *match)});
        break;
      }
    }
    if (!hits.empty() && hits.back().sessionID == session->id) continue;
    if (auto match = query.find(session->title))
      hits.push_back({session->id, session->title, std::nullopt, session->created,
                      makeExcerpt(session->title, *match)});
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
