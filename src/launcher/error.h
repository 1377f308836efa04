#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace parlenza::launcher {

/**
 * A failure with its own text and an optional cause; message() prints the chain as
 * "text: cause". The launcher shares no code with the desktop program, so it has its own.
 */
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  /** A new error whose message is `text` followed by the cause's message. */
  static Error wrap(std::string text, Error cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const Error* cause() const { return cause_.get(); }
  std::string message() const { return cause_ ? text_ + ": " + cause_->message() : text_; }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

/** Success (no value) or the error that happened. */
using Status = std::optional<Error>;

}  // namespace parlenza::launcher
