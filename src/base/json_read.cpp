#include "base/json_read.h"

#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace parlenza::base {

Result<nlohmann::json> parseJson(std::string_view text) {
  // nlohmann rejects invalid UTF-8 outright; the files we read may hold it
  // (titles cut inside a character by older writers), so repair it first.
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = toValidUtf8(text);
    text = repaired;
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // what() starts with an internal tag such as "[json.exception.parse_error.101] ".
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    return Error("invalid JSON: " + what, ErrorKind::Decode);
  }
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/** The code unit of a \uXXXX escape starting at text[pos] (the backslash), or -1. */
int escapedUnitAt(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hexValue(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

const nlohmann::json* field(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text[0, copied) is already in `out`
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = escapedUnitAt(text, i);
    if (unit < 0) {
      ++i;  // a two-character escape such as \" or \\ (or a broken one)
      continue;
    }
    if (isHighSurrogate(unit) && isLowSurrogate(escapedUnitAt(text, i + 6))) {
      i += 11;  // a proper pair
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
    }
    i += 5;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::string jsonString(const nlohmann::json& obj, const char* key, std::string fallback) {
  const auto* v = field(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool jsonBool(const nlohmann::json& obj, const char* key, bool fallback) {
  const auto* v = field(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

int64_t jsonInt(const nlohmann::json& obj, const char* key, int64_t fallback) {
  const auto* v = field(obj, key);
  if (!v) return fallback;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u)
                                                                           : fallback;
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    // Whole numbers written as floats ("768.0") are still whole numbers; a
    // fraction or a value out of range is not an integer.
    const double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 &&
        d < 9.2233720368547758e18)
      return static_cast<int64_t>(d);
  }
  return fallback;
}

double jsonDouble(const nlohmann::json& obj, const char* key, double fallback) {
  const auto* v = field(obj, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

Error jsonShapeError(std::string_view file, const std::string& where, std::string_view expected) {
  return Error(std::string(file) + ": " + where + " is not " + std::string(expected),
               ErrorKind::Decode);
}

Status readJsonString(const nlohmann::json& obj, const char* key, std::string_view file,
                      const std::string& where, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return jsonShapeError(file, where + "." + key, "a string");
  out = it->get<std::string>();
  return {};
}

}  // namespace parlenza::base
