#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace parlenza::base {

/** What went wrong, so callers can decide on the kind rather than on the text. */
enum class ErrorKind {
  Generic,
  NotFound,           // a file or item that does not exist
  Io,                 // reading or writing a file failed
  Decode,             // bytes that do not decode as the expected format
  ConnectionRefused,  // nothing listens at the address; text contains "connection refused"
  Timeout,            // a deadline passed
  Cancelled,          // the caller cancelled
  Transport,          // any other network failure
  HttpStatus,         // the server answered with an unexpected status
  Stream,             // a streamed reply reported an error or broke
  Refused,            // a stored file that is not read: not a regular file, or too large
};

/**
 * A failure value: its own text, a kind and an optional cause.
 * message() prints the chain as "text: cause: cause-of-cause".
 */
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Generic)
      : text_(std::move(text)), kind_(kind) {}

  /** A new error with its own text that keeps `cause`; its kind is the cause's. */
  static Error wrap(std::string text, Error cause) {
    Error e(std::move(text), cause.kind());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  std::string message() const {
    if (!cause_) return text_;
    if (text_.empty()) return cause_->message();
    return text_ + ": " + cause_->message();
  }

  /** True when this error or any cause has the kind. */
  bool is(ErrorKind k) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (e->kind_ == k) return true;
    return false;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Generic;
  std::shared_ptr<const Error> cause_;
};

/** A value or an Error. */
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

  T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::shared_ptr<Error> err_;
};

using Status = Result<void>;

}  // namespace parlenza::base
