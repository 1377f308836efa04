#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "base/utf8.h"

namespace parlenza::ollama {

/**
 * Parses a JSON text from the model server (a discarded value when it is not JSON).
 * The server passes through whatever a model produced: invalid UTF-8 inside strings
 * and escaped lone surrogates become U+FFFD, as the server's own decoder reads them.
 */
template <class Json = nlohmann::json>
Json parseServerJson(std::string_view text) {
  auto v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!v.is_discarded()) return v;
  std::string repaired;
  if (!base::isValidUtf8(text)) {
    repaired = base::toValidUtf8(text);
    text = repaired;
    v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!v.is_discarded()) return v;
  }
  if (auto fixed = base::replaceLoneSurrogateEscapes(text))
    v = Json::parse(fixed->begin(), fixed->end(), nullptr, false);
  return v;
}

/**
 * Splits a byte stream into complete JSON values, however the bytes were cut:
 * feed() any pieces, and each complete value is handed to the sink in order.
 * Values are separated by white space or line breaks (one value per line is the
 * server's form, but several per line also decode). A value or a line longer than
 * the limit, or text that is not JSON, is an Error of kind Decode; the values before
 * the point of failure have reached the sink. Escaped lone surrogates and invalid
 * UTF-8 inside strings become U+FFFD rather than failing the value.
 */
class NdjsonDecoder {
 public:
  using Sink = std::function<bool(nlohmann::json&& value)>;  // false stops decoding

  /** `maxBytes` bounds both one value and one line (bytes without a line break), so a
   *  stream that never ends its line cannot make the buffer grow without bound. */
  explicit NdjsonDecoder(std::size_t maxBytes = 64 * 1024 * 1024) : max_(maxBytes) {}

  /** Feeds bytes; returns an Error on undecodable input. Returns ok(false) when the
   *  sink asked to stop. */
  base::Result<bool> feed(std::string_view bytes, const Sink& sink);
  /** True when bytes of an unfinished value are buffered. */
  bool hasPartial() const;
  void reset();

 private:
  base::Result<bool> feedBytes(std::string_view bytes, const Sink& sink);
  base::Result<bool> drain(const Sink& sink);
  std::size_t max_;
  std::size_t lineBytes_ = 0;  // bytes fed since the last line break
  std::string buf_;
  std::size_t scanPos_ = 0;  // bytes of buf_ already scanned
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  std::size_t valueStart_ = std::string::npos;
};

/**
 * Splits a byte stream into lines, however the bytes were cut: each line reaches the
 * sink without its line feed (and without a carriage return before it). A line longer
 * than the limit is an Error of kind Decode.
 */
class LineSplitter {
 public:
  using Sink = std::function<bool(std::string&& line)>;  // false stops splitting

  explicit LineSplitter(std::size_t maxLineBytes) : max_(maxLineBytes) {}

  /** Feeds bytes; ok(false) when the sink asked to stop (the rest of these bytes is
   *  dropped). */
  base::Result<bool> feed(std::string_view bytes, const Sink& sink);
  /** The last line when the stream ended without a line feed; nullopt when none. */
  std::optional<std::string> finish();

 private:
  std::size_t max_;
  std::string line_;
};

}  // namespace parlenza::ollama
