#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace parlenza::base {

/**
 * Cancellation with an optional deadline, shared by copies. Blocking calls
 * (HTTP, process waits, sleeps) take one and return early when it fires.
 * A token can be linked to a std::stop_token so that stopping a task's
 * jthread cancels everything the task is waiting on.
 */
class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  /** A token that is never cancelled unless cancel() is called. */
  CancelToken();
  static CancelToken withTimeout(Clock::duration timeout);
  static CancelToken withDeadline(Clock::time_point deadline);

  /** A child that fires when this token fires, when cancelled itself, or at its own
   *  (earlier) deadline. Cancelling the child does not cancel the parent. */
  CancelToken child(std::optional<Clock::duration> timeout = std::nullopt) const;

  /** Cancels this token when `st` is stopped (for the life of the returned token). */
  CancelToken linkedTo(std::stop_token st) const;

  void cancel() const;
  /** Explicitly cancelled (here or by a parent). */
  bool cancelled() const;
  /** The deadline passed and no explicit cancel came first. */
  bool deadlineExceeded() const;
  /** Either of the two. */
  bool stopped() const;

  std::optional<Clock::time_point> deadline() const;
  /** Time left until the deadline (nullopt without a deadline). */
  std::optional<Clock::duration> remaining() const;

  /** Sleeps up to `d`; returns false when the token fired first. */
  bool sleepFor(Clock::duration d) const;

  struct State;

 private:
  explicit CancelToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace parlenza::base
