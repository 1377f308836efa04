#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlenza::base {

/** Spare bytes after a text that lets the fast parser read it in place (readFile leaves
 *  them). */
inline constexpr std::size_t kJsonPadding = 64;

/**
 * Text to decode. From a std::string with kJsonPadding bytes of spare capacity (as
 * readFile returns them) the fast parser reads it in place; any other text is
 * copied first.
 */
class JsonText {
 public:
  JsonText(const std::string& s)  // NOLINT(google-explicit-constructor)
      : text_(s), padded_(s.capacity() - s.size() >= kJsonPadding) {}
  JsonText(std::string_view s) : text_(s) {}  // NOLINT(google-explicit-constructor)
  JsonText(const char* s) : text_(s) {}       // NOLINT(google-explicit-constructor)

  std::string_view view() const { return text_; }
  bool padded() const { return padded_; }

 private:
  std::string_view text_;
  bool padded_ = false;
};

}  // namespace parlenza::base
