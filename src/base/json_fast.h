#pragma once

// Reading the large stored files (history, knowledge base): a fast parser for
// the common case, the lenient reader (parseJson) for whatever it refuses, and
// one read-only view type per parser so that a decoder is written once, as a
// template, and reads both the same way.
//
// Include this only where a stored file is decoded: the fast parser's header
// is large.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json_read.h"
#include "base/result.h"

namespace parlenza::base {

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

/**
 * The kind of a JSON value. Both views classify numbers the same way: Integer
 * for whole numbers that fit int64 (whatever their sign), Unsigned for larger
 * ones up to 2^64-1, Float for numbers written with a fraction or an exponent
 * and for whole numbers beyond 2^64-1.
 */
enum class JsonKind : uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

/** A value of the fast parser's document; valid while that document lives. */
class FastJsonValue {
 public:
  explicit FastJsonValue(simdjson::dom::element e) : e_(e) {}

  JsonKind kind() const {
    using T = simdjson::dom::element_type;
    switch (e_.type()) {
      case T::ARRAY:
        return JsonKind::Array;
      case T::OBJECT:
        return JsonKind::Object;
      case T::INT64:
        return JsonKind::Integer;
      case T::UINT64:
        // The parser keeps every whole number that fits int64 as INT64.
        return JsonKind::Unsigned;
      case T::DOUBLE:
        return JsonKind::Float;
      case T::STRING:
        return JsonKind::String;
      case T::BOOL:
        return JsonKind::Bool;
      case T::NULL_VALUE:
        break;
    }
    return JsonKind::Null;
  }
  bool isNull() const { return e_.is_null(); }

  /** The value of a Bool. */
  bool boolean() const { return e_.get_bool().value_unsafe(); }
  /** The text of a String value. */
  std::string_view str() const { return e_.get_string().value_unsafe(); }
  /** The value of an Integer. */
  int64_t int64() const { return e_.get_int64().value_unsafe(); }
  /** The value of an Unsigned. */
  uint64_t uint64() const { return e_.get_uint64().value_unsafe(); }
  /** Any number as a double (the nearest one, as the lenient reader gives it). */
  double number() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(e_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(e_.get_uint64().value_unsafe());
      default:
        return e_.get_double().value_unsafe();
    }
  }

  /** Calls f(std::string_view key, FastJsonValue value) for each member of an Object, in
   *  file order; a repeated key is seen each time. */
  template <class F>
  void forEachField(F&& f) const {
    // Copied out first: value_unsafe() refers into the temporary result.
    const simdjson::dom::object object = e_.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : object) f(kv.key, FastJsonValue(kv.value));
  }
  /** Calls f(FastJsonValue) for each element of an Array while it returns true; returns
   *  false when f stopped early. */
  template <class F>
  bool forEachElement(F&& f) const {
    const simdjson::dom::array array = e_.get_array().value_unsafe();
    for (simdjson::dom::element x : array)
      if (!f(FastJsonValue(x))) return false;
    return true;
  }
  /** Number of elements of an Array. */
  std::size_t size() const {
    const simdjson::dom::array array = e_.get_array().value_unsafe();
    return array.size();
  }

 private:
  simdjson::dom::element e_;
};

/** A value of the lenient reader's document. */
class LenientJsonValue {
 public:
  explicit LenientJsonValue(const nlohmann::json& j) : j_(&j) {}

  JsonKind kind() const {
    switch (j_->type()) {
      case nlohmann::json::value_t::boolean:
        return JsonKind::Bool;
      case nlohmann::json::value_t::number_integer:
        return JsonKind::Integer;
      case nlohmann::json::value_t::number_unsigned:
        // This reader keeps every non-negative whole number as unsigned.
        return j_->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? JsonKind::Integer
                   : JsonKind::Unsigned;
      case nlohmann::json::value_t::number_float:
        return JsonKind::Float;
      case nlohmann::json::value_t::string:
        return JsonKind::String;
      case nlohmann::json::value_t::array:
        return JsonKind::Array;
      case nlohmann::json::value_t::object:
        return JsonKind::Object;
      default:
        return JsonKind::Null;
    }
  }
  bool isNull() const { return j_->is_null(); }

  bool boolean() const { return j_->get<bool>(); }
  std::string_view str() const { return j_->get_ref<const std::string&>(); }
  int64_t int64() const { return j_->get<int64_t>(); }
  uint64_t uint64() const { return j_->get<uint64_t>(); }
  double number() const { return j_->get<double>(); }

  /** As FastJsonValue::forEachField; this reader has already merged repeated keys (the
   *  last one wins), so each key is seen once. */
  template <class F>
  void forEachField(F&& f) const {
    for (const auto& [key, value] : j_->items()) f(std::string_view(key), LenientJsonValue(value));
  }
  template <class F>
  bool forEachElement(F&& f) const {
    for (const nlohmann::json& x : *j_)
      if (!f(LenientJsonValue(x))) return false;
    return true;
  }
  std::size_t size() const { return j_->size(); }

 private:
  const nlohmann::json* j_;
};

/**
 * The members called `names` of an Object: element i is the last member called
 * names[i] (the lenient reader's meaning of a repeated key), or nullopt.
 */
template <class V, std::size_t N>
std::array<std::optional<V>, N> jsonMembers(const V& object, const char* const (&names)[N]) {
  std::array<std::optional<V>, N> found;
  std::array<std::string_view, N> wanted;
  for (std::size_t i = 0; i < N; ++i) wanted[i] = names[i];
  object.forEachField([&](std::string_view key, const V& value) {
    for (std::size_t i = 0; i < N; ++i)
      if (key == wanted[i]) {
        found[i] = value;
        return;
      }
  });
  return found;
}

/**
 * Parses `text` and returns decode(root), where decode is a generic callable
 * taking either view and returning a Result. The fast parser reads valid JSON in
 * valid UTF-8; anything it refuses (invalid UTF-8, numbers beyond 64 bits, very
 * deep nesting, syntax errors) goes to parseJson, which repairs invalid UTF-8 and
 * words the syntax errors; a syntax error is returned as wrapParseError(error).
 *
 * Decoders must give repeated keys the lenient reader's meaning, the last one
 * wins, as jsonMembers does.
 */
template <class Decode, class WrapParseError>
auto decodeJson(JsonText text, Decode&& decode, WrapParseError&& wrapParseError)
    -> std::invoke_result_t<Decode&, LenientJsonValue> {
  using R = std::invoke_result_t<Decode&, LenientJsonValue>;
  static_assert(std::is_same_v<R, std::invoke_result_t<Decode&, FastJsonValue>>,
                "decode must return the same type for both views");
  {
    // A fresh parser each time: its buffers are several times the file's size
    // and must not outlive the load.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const std::string_view bytes = text.view();
    if (parser.parse(bytes.data(), bytes.size(), !text.padded()).get(root) == simdjson::SUCCESS)
      return decode(FastJsonValue(root));
  }
  auto parsed = parseJson(text.view());
  if (!parsed) return R(wrapParseError(parsed.error()));
  return decode(LenientJsonValue(*parsed));
}

}  // namespace parlenza::base
