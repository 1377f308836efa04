#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace parlenza::ollama {

/**
 * Splits a byte stream into complete JSON values, however the bytes were cut:
 * feed() any pieces, and each complete value is handed to the sink in order.
 * Values are separated by white space or line breaks (one value per line is the
 * server's form, but several per line also decode). A value longer than the
 * limit, or text that is not JSON, is an Error of kind Decode.
 */
class NdjsonDecoder {
 public:
  using Sink = std::function<bool(nlohmann::json&& value)>;  // false stops decoding

  explicit NdjsonDecoder(std::size_t maxValueBytes = 64 * 1024 * 1024) : max_(maxValueBytes) {}

  /** Feeds bytes; returns an Error on undecodable input. Returns ok(false) when the
   *  sink asked to stop. */
  base::Result<bool> feed(std::string_view bytes, const Sink& sink);
  /** True when bytes of an unfinished value are buffered. */
  bool hasPartial() const;
  void reset();

 private:
  base::Result<bool> drain(const Sink& sink);
  std::size_t max_;
  std::string buf_;
  std::size_t scanPos_ = 0;  // bytes of buf_ already scanned
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  std::size_t valueStart_ = std::string::npos;
};

}  // namespace parlenza::ollama
