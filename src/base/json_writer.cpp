#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/shortest_float.h"
#include "base/utf8.h"

namespace parlenza::base {

namespace {

// Bytes that need no escaping: printable ASCII except `"` `\` `<` `>` `&`.
// DEL (0x7f) is written raw.
constexpr std::array<bool, 256> makeSafeTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}
constexpr std::array<bool, 256> kSafe = makeSafeTable();

constexpr char kHex[] = "0123456789abcdef";

#if !defined(__SSE2__)
// Whether any of 8 bytes needs attention: below 0x20, from 0x80 up, or one of
// " \\ < > &. Exact as a yes/no answer (the per-byte flags may carry over).
bool anySpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  auto equalTo = [&](unsigned char c) { return zeroByte(w ^ (kOnes * c)); };
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | control | equalTo('"') | equalTo('\\') | equalTo('<') | equalTo('>') |
          equalTo('&')) != 0;
}
#endif

// Length of the run of bytes at the start of s that are written as they are without
// looking at them one by one: printable ASCII but for " \\ < > &. The byte after it,
// if any, needs a look (it may still be written as it is: valid UTF-8).
std::size_t plainRun(const char* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed, bytes from 0x80 up are below 0x20 too.
    __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    for (char c : {'"', '\\', '<', '>', '&'})
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    if (const int mask = _mm_movemask_epi8(m))
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#else
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (anySpecial(w)) break;
  }
#endif
  while (i < n && kSafe[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

/**
 * Writes a number given by its shortest significant digits `digits[0..count)` and
 * scientific exponent `exp` to `out` (kMaxNumberText bytes), after a '-' if
 * `negative`. Plain notation pads those digits with zeros (1e20f is
 * "100000000000000000000"), whereas a fixed-format conversion would print the
 * float's exact binary value (100000002004087734272).
 */
std::size_t layOut(char* out, bool negative, const char* digits, int count, int exp,
                   bool exponentForm) {
  char* p = out;
  if (negative) *p++ = '-';
  if (exponentForm) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
      p += count - 1;
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, exp < 0 ? -exp : exp).ptr;
  } else if (exp < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -exp - 1; ++i) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    p += count;
  } else if (count <= exp + 1) {
    std::memcpy(p, digits, static_cast<std::size_t>(count));
    p += count;
    for (int i = count; i < exp + 1; ++i) *p++ = '0';
  } else {
    std::memcpy(p, digits, static_cast<std::size_t>(exp + 1));
    p += exp + 1;
    *p++ = '.';
    std::memcpy(p, digits + exp + 1, static_cast<std::size_t>(count - exp - 1));
    p += count - exp - 1;
  }
  return static_cast<std::size_t>(p - out);
}

/** Zero, and the values JSON cannot hold; 0 when `f` is neither. */
template <class F>
std::size_t formatSpecial(char* out, F f) {
  // JSON has no NaN or Infinity. Writing 0 keeps the file loadable, and the
  // values we store (embeddings) never legitimately hold them.
  if (!std::isfinite(f)) {
    *out = '0';
    return 1;
  }
  if (f != 0) return 0;
  char* p = out;
  if (std::signbit(f)) *p++ = '-';
  *p++ = '0';
  return static_cast<std::size_t>(p - out);
}

/** Shortest text that reads back to `f`, from the standard library's shortest digits. */
template <class F>
std::size_t formatShortestTo(char* out, F f, bool exponentForm) {
  if (const std::size_t n = formatSpecial(out, f)) return n;
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific).ptr;

  // sci is "[-]d[.ddd]e±XX".
  const char* s = sci;
  const bool negative = *s == '-';
  if (negative) ++s;
  char digits[24];
  int count = 0;
  for (; *s != 'e'; ++s)
    if (*s != '.') digits[count++] = *s;
  ++s;
  const bool negativeExp = *s++ == '-';
  int exp = 0;
  for (; s < end; ++s) exp = exp * 10 + (*s - '0');
  if (negativeExp) exp = -exp;
  return layOut(out, negative, digits, count, exp, exponentForm);
}

// How many decimal digits a float's shortest significand has (at most nine).
int significandDigits(uint32_t v) {
  if (v < 10000) return v < 100 ? (v < 10 ? 1 : 2) : (v < 1000 ? 3 : 4);
  if (v < 10000000) return v < 100000 ? 5 : (v < 1000000 ? 6 : 7);
  return v < 100000000 ? 8 : 9;
}

// Writes the `count` decimal digits of v, two at a time from the right.
void writeDigits(char* out, uint32_t v, int count) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = out + count;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
}

}  // namespace

std::size_t formatFloat32To(char* out, float f) {
  if (const std::size_t n = formatSpecial(out, f)) return n;
  const float a = std::fabs(f);
  const Decimal32 d = shortestDecimal(a);
  if (a < 1 && a >= 1e-6f) {
    // Most stored values (embeddings) are fractions: their digits go straight into place.
    char* p = out;
    if (std::signbit(f)) *p++ = '-';
    *p++ = '0';
    *p++ = '.';
    const int digits = significandDigits(d.significand);
    for (int i = 0; i < -(d.exponent + digits); ++i) *p++ = '0';
    writeDigits(p, d.significand, digits);
    return static_cast<std::size_t>(p + digits - out);
  }
  char digits[12];
  const int count = significandDigits(d.significand);
  writeDigits(digits, d.significand, count);
  return layOut(out, std::signbit(f), digits, count, d.exponent + count - 1,
                a < 1e-6f || a >= 1e21f);
}

std::size_t formatFloat64To(char* out, double d) {
  const double a = std::fabs(d);
  return formatShortestTo(out, d, a != 0 && (a < 1e-6 || a >= 1e21));
}

std::string formatFloat32(float f) {
  char buf[kMaxNumberText];
  return std::string(buf, formatFloat32To(buf, f));
}

std::string formatFloat64(double d) {
  char buf[kMaxNumberText];
  return std::string(buf, formatFloat64To(buf, d));
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  const std::size_t n = s.size();
  // Bytes written as they are (plain ASCII, valid UTF-8) are copied a run at a time: the
  // file writers spend much of their time here, and text has an escape every few dozen
  // bytes at most.
  std::size_t run = 0;
  std::size_t i = 0;
  auto copyRun = [&] { out.append(s.data() + run, i - run); };
  while (i < n) {
    i += plainRun(s.data() + i, n - i);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF && i + 1 < n &&
          (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        i += 2;  // a valid two-byte sequence, the most common kind
        continue;
      }
      const DecodedRune d = decodeRune(s, i);
      if (d.valid && d.rune != 0x2028 && d.rune != 0x2029) {
        i += d.length;
        continue;
      }
      copyRun();
      if (!d.valid)
        out += "\\ufffd";
      else
        appendUnicodeEscape(out, static_cast<unsigned>(d.rune));
      i += d.length;
      run = i;
      continue;
    }
    copyRun();
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters and the HTML-sensitive < > &.
        appendUnicodeEscape(out, c);
    }
    ++i;
    run = i;
  }
  copyRun();
  out += '"';
}

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendJsonString(out, s);
  return out;
}

JsonWriter::JsonWriter(Style style) : style_(style) {}

void JsonWriter::newline() {
  if (style_ != Style::Indented) return;
  out_ += '\n';
  out_.append(2 * stack_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline();
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, true});
}

void JsonWriter::endObject() {
  const bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (!empty) newline();
  out_ += '}';
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, true});
}

void JsonWriter::endArray() {
  const bool empty = stack_.empty() || stack_.back().empty;
  if (!stack_.empty()) stack_.pop_back();
  if (!empty) newline();
  out_ += ']';
}

void JsonWriter::key(std::string_view k) {
  if (!stack_.empty()) {
    Level& level = stack_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
  }
  newline();
  appendJsonString(out_, k);
  out_ += style_ == Style::Indented ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::value(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
}

void JsonWriter::value(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::value(int64_t v) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::value(uint64_t v) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::value(float f) {
  beforeValue();
  char buf[kMaxNumberText];
  out_.append(buf, formatFloat32To(buf, f));
}

void JsonWriter::value(double d) {
  beforeValue();
  char buf[kMaxNumberText];
  out_.append(buf, formatFloat64To(buf, d));
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

void JsonWriter::floatArray(const std::vector<float>& values) {
  beginArray();
  for (float f : values) value(f);
  endArray();
}

}  // namespace parlenza::base
