#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/result.h"

namespace parlenza::base {

/** Parses JSON text; a syntax error is an Error of kind Decode with a readable text.
 *  Invalid UTF-8 inside strings is accepted and replaced by U+FFFD. */
Result<nlohmann::json> parseJson(std::string_view text);

/** The JSON text with every escaped lone surrogate inside a string (a \uD800-\uDBFF escape not
 *  followed by an escaped low surrogate, or a \uDC00-\uDFFF escape not preceded by a high
 *  one) replaced by \ufffd; nullopt when there is none. A strict parser refuses such escapes,
 *  while the model server's own decoder reads them as U+FFFD. */
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text);

/** Lenient field readers: a missing key or a value of another type gives the fallback. */
std::string jsonString(const nlohmann::json& obj, const char* key, std::string fallback = {});
bool jsonBool(const nlohmann::json& obj, const char* key, bool fallback = false);
int64_t jsonInt(const nlohmann::json& obj, const char* key, int64_t fallback = 0);
double jsonDouble(const nlohmann::json& obj, const char* key, double fallback = 0);

/** A file whose JSON has another shape than expected: "<file>: <where> is not <expected>",
 *  of kind Decode. */
Error jsonShapeError(std::string_view file, const std::string& where, std::string_view expected);

/** A string field read strictly: missing or null leaves `out` as it is; a value of another
 *  type is a jsonShapeError for "<where>.<key>". */
Status readJsonString(const nlohmann::json& obj, const char* key, std::string_view file,
                      const std::string& where, std::string& out);

}  // namespace parlenza::base
