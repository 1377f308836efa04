/*
 * Cuts a byte stream into JSON values or into text lines, keeping the unfinished end until more
 * bytes arrive. For JSON, feed() measures line lengths first, feedBytes() appends to the buffer,
 * and drain() scans for the end of each value with state that survives between calls. The scan
 * follows just strings, escapes and bracket depth; whether the text found is valid JSON is left to
 * the parser. The limit is applied to lines, to finished values and to the value still open,
 * because each can grow without the others.
 */
#include "ollama/ndjson.h"

#include <string>

#include "base/json_read.h"
#include "base/utf8.h"

namespace parlenza::ollama {

namespace {

// nlohmann's parser and its values nest on the stack; hostile input must not reach it deeper.
constexpr int kMaxDepth = 512;

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/** Ends a top-level number or literal (true, false, null). */
bool endsScalar(char c) {
  return isSpace(c) || c == '{' || c == '[' || c == '"' || c == '}' || c == ']' || c == ',';
}

// The library starts its messages with a tag, so "[json.exception.parse_error.101] parse error"
// becomes "parse error". Text without such a tag is left alone.
std::string cleanParseMessage(const char* what) {
  std::string m = what;
  if (!m.empty() && m.front() == '[') {
    auto close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

base::Result<nlohmann::json> parseValue(std::string_view text) {
  auto v = parseServerJson(text);
  if (!v.is_discarded()) return v;
  // Parse once more with exceptions on to say what is wrong.
  std::string repaired;
  // The text is repaired here too, so that the message names the real syntax error and not the
  // encoding. The repaired string is declared outside this block because the view goes on pointing
  // into it.
  if (!base::isValidUtf8(text)) {
    repaired = base::toValidUtf8(text);
    text = repaired;
  }
  try {
    auto unused = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return base::Error("invalid JSON in stream: " + cleanParseMessage(e.what()),
                       base::ErrorKind::Decode);
  }
  // Fallback for a second parse that does not throw: a discarded value still ends as an Error.
  return base::Error("invalid JSON in stream", base::ErrorKind::Decode);
}

/** "100 bytes", or "64 MiB" for whole mebibytes. */
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 67108864 gives "64 MiB", while 1500000 gives "1500000 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

base::Result<bool> NdjsonDecoder::feed(std::string_view bytes, const Sink& sink) {
  // Where the current line would outgrow the limit, if it does in these bytes.
  std::size_t tooLong = std::string_view::npos;
  for (std::size_t pos = 0;;) {
    const std::size_t nl = bytes.find('\n', pos);
    const std::size_t segment = (nl == std::string_view::npos ? bytes.size() : nl) - pos;
    // A line of exactly max_ bytes passes. lineBytes_ stays at or below max_, so the subtraction
    // below cannot wrap: with max_ 10, 7 bytes counted and a segment of 5, the cut falls 3 bytes
    // after pos.
    if (lineBytes_ + segment > max_) {
      tooLong = pos + (max_ - lineBytes_);
      break;
    }
    if (nl == std::string_view::npos) {
      lineBytes_ += segment;
      break;
    }
    lineBytes_ = 0;
    pos = nl + 1;
  }
  if (tooLong != std::string_view::npos) {
    // Values that ended before the point of failure still count.
    auto r = feedBytes(bytes.substr(0, tooLong), sink);
    // A bad value or a sink that stops comes before the cut, so that result wins over the line
    // error.
    if (!r || !*r) return r;
    reset();
    return base::Error("stream line longer than " + sizeText(max_) + " without a line break",
                       base::ErrorKind::Decode);
  }
  return feedBytes(bytes, sink);
}

base::Result<bool> NdjsonDecoder::feedBytes(std::string_view bytes, const Sink& sink) {
  buf_.append(bytes.data(), bytes.size());
  auto r = drain(sink);
  // Drop what was consumed. A partial value moves to the front once and then stays there,
  // so a large value arriving in many small pieces is not copied over and over.
  std::size_t keepFrom = valueStart_ != std::string::npos ? valueStart_ : scanPos_;
  // With `{"a":1} {"b"` buffered, the open value starts at 8 and the scan is at 12; after the
  // erase they are 0 and 4. With no value open, everything scanned goes.
  if (keepFrom > 0) {
    buf_.erase(0, keepFrom);
    scanPos_ -= keepFrom;
    if (valueStart_ != std::string::npos) valueStart_ -= keepFrom;
  }
  // complete() checks finished values only, and a value spread over many short lines passes the
  // line limit, so the open one is measured here.
  if (r.ok() && valueStart_ != std::string::npos && buf_.size() - valueStart_ > max_) {
    return base::Error("stream value larger than " + sizeText(max_), base::ErrorKind::Decode);
  }
  return r;
}

base::Result<bool> NdjsonDecoder::drain(const Sink& sink) {
  constexpr auto npos = std::string::npos;
  auto complete = [&](std::size_t end) -> base::Result<bool> {
    std::string_view text(buf_.data() + valueStart_, end - valueStart_);
    // The state is cleared before parsing, so a parse error or a stopping sink leaves no value
    // marked as open.
    valueStart_ = npos;
    depth_ = 0;
    if (text.size() > max_)
      return base::Error("stream value larger than " + sizeText(max_), base::ErrorKind::Decode);
    auto v = parseValue(text);
    if (!v) return v.error();
    return sink(std::move(v).value());
  };

  while (scanPos_ < buf_.size()) {
    char c = buf_[scanPos_];
    if (valueStart_ == npos) {
      if (isSpace(c)) {
        ++scanPos_;
        continue;
      }
      // Any byte other than white space opens a value, even a stray comma; it is treated as a
      // scalar and the parser then rejects it.
      valueStart_ = scanPos_++;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        inString_ = true;
      }
      continue;
    }
    if (inString_) {
      // Skip plain string bytes in one go; only quotes and backslashes matter.
      if (escape_) {
        // The byte after a backslash is skipped unseen, so \" does not end the string. The flag is
        // a member because a piece may end between the two.
        escape_ = false;
        ++scanPos_;
        continue;
      }
      std::size_t stop = buf_.find_first_of("\"\\", scanPos_);
      if (stop == npos) {
        scanPos_ = buf_.size();
        break;
      }
      scanPos_ = stop + 1;
      if (buf_[stop] == '\\') {
        escape_ = true;
        continue;
      }
      inString_ = false;
      if (depth_ == 0) {
        auto r = complete(scanPos_);
        if (!r || !*r) return r;
      }
      continue;
    }
    if (depth_ == 0) {  // inside a top-level number or literal
      // The ending byte is not consumed, so `1{"a":2}` gives 1 and then the object. A number at
      // the end of the buffer stays open, as "12" may yet become "123".
      if (endsScalar(c)) {
        auto r = complete(scanPos_);
        if (!r || !*r) return r;
      } else {
        ++scanPos_;
      }
      continue;
    }
    ++scanPos_;
    switch (c) {
      case '"':
        inString_ = true;
        break;
      case '{':
      case '[':
        // Level 512 is accepted and level 513 refused, before the parser sees the value.
        if (++depth_ > kMaxDepth) {
          reset();
          return base::Error(
              "stream value nested deeper than " + std::to_string(kMaxDepth) + " levels",
              base::ErrorKind::Decode);
        }
        break;
      case '}':
      case ']':
        // Bracket kinds are not compared: `[}` closes the value here and fails in the parser.
        if (--depth_ == 0) {
          auto r = complete(scanPos_);
          if (!r || !*r) return r;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

bool NdjsonDecoder::hasPartial() const {
  return valueStart_ != std::string::npos;
}

void NdjsonDecoder::reset() {
  buf_.clear();
  lineBytes_ = 0;
  scanPos_ = 0;
  depth_ = 0;
  inString_ = false;
  escape_ = false;
  valueStart_ = std::string::npos;
}

base::Result<bool> LineSplitter::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    // A carriage return before the line feed counts towards the limit, as it is removed later.
    if (line_.size() + part.size() > max_)
      return base::Error("line longer than " + sizeText(max_), base::ErrorKind::Decode);
    line_.append(part);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
    std::string line = std::move(line_);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!sink(std::move(line))) return false;
  }
  return true;
}

std::optional<std::string> LineSplitter::finish() {
  // A lone carriage return left over gives an empty line, not nullopt.
  if (line_.empty()) return std::nullopt;
  std::string line = std::move(line_);
  line_.clear();
  if (line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace parlenza::ollama
