#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::base {

/**
 * Writes JSON in the exact layout of the stored files.
 *
 * Indented mode: two spaces per level, no prefix, one key or element per line,
 * empty arrays and objects as [] and {}, no final line break. Compact mode: no
 * white space at all. Strings escape `"` `\` \n \r \t, other control characters
 * as \u00XX, `<` `>` `&` as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029,
 * and every invalid UTF-8 byte as \ufffd; everything else is written raw.
 * Floats are the shortest text that reads back to the same value, in exponent
 * form below 1e-6 and from 1e21 up (1e-7, 1e+21).
 *
 * Usage: w.beginObject(); w.key("a"); w.value(1); w.endObject(); w.str();
 * The caller is responsible for well-formed nesting.
 */
class JsonWriter {
 public:
  enum class Style { Indented, Compact };
  explicit JsonWriter(Style style = Style::Indented);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);

  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  void value(int v) { value(static_cast<int64_t>(v)); }
  void value(int64_t v);
  void value(uint64_t v);
  void value(float f);
  void value(double d);
  void null();
  /** Inserts already-encoded JSON as one value. */
  void raw(std::string_view json);

  /** An array of float32 values (one per line when indented). */
  void floatArray(const std::vector<float>& values);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  struct Level {
    bool isObject;
    bool empty;
  };
  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

/** Appends `s` as a quoted JSON string with the escapes above. */
void appendJsonString(std::string& out, std::string_view s);

/** The shortest text of a float32 (ECMAScript exponent rule): 0.1, 1e-7, 123456790, 1e+21. */
std::string formatFloat32(float f);
/** The same for a double. */
std::string formatFloat64(double d);

/** Room the two functions below need. */
inline constexpr std::size_t kMaxNumberText = 40;
/** formatFloat32 and formatFloat64 into `out` (kMaxNumberText bytes); return the length. */
std::size_t formatFloat32To(char* out, float f);
std::size_t formatFloat64To(char* out, double d);

/** A JSON string literal of `s` (quotes included). */
std::string jsonQuote(std::string_view s);

}  // namespace parlenza::base
