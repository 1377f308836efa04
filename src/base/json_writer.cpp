#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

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

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

/**
 * Shortest text that reads back to `f`. The digits always come from the
 * shortest scientific form: plain notation then pads them with zeros
 * (1e20f is "100000000000000000000"), whereas a fixed-format conversion would
 * print the float's exact binary value (100000002004087734272).
 */
template <class F>
std::string formatShortest(F f, bool exponentForm) {
  // JSON has no NaN or Infinity. Writing 0 keeps the file loadable, and the
  // values we store (embeddings) never legitimately hold them.
  if (!std::isfinite(f)) return "0";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  // sci is "[-]d[.ddd]e±XX".
  const bool negative = sci.front() == '-';
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

  std::string out = negative ? "-" : "";
  if (exponentForm) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const auto intDigits = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += '.';
      out.append(digits, intDigits);
    }
  }
  return out;
}

}  // namespace

std::string formatFloat32(float f) {
  const float a = std::fabs(f);
  return formatShortest(f, a != 0 && (a < 1e-6f || a >= 1e21f));
}

std::string formatFloat64(double d) {
  const double a = std::fabs(d);
  return formatShortest(d, a != 0 && (a < 1e-6 || a >= 1e21));
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Copy runs of plain bytes in one go; the file writers spend most of their
    // time here.
    std::size_t run = i;
    while (run < n && kSafe[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i >= n) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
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
      continue;
    }
    const DecodedRune d = decodeRune(s, i);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      appendUnicodeEscape(out, static_cast<unsigned>(d.rune));
    } else {
      out.append(s.data() + i, d.length);
    }
    i += d.length;
  }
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
  out_ += formatFloat32(f);
}

void JsonWriter::value(double d) {
  beforeValue();
  out_ += formatFloat64(d);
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
