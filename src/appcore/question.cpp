/*
 * Settles a yes/no question at most once, by an answer or a withdrawal, with one mutex deciding
 * which came first. The winner records the outcome, wakes the waiting task and then runs the
 * stored handlers.
 */
#include "appcore/question.h"

#include <chrono>

namespace parlenza::appcore {

Question::Question(std::string title, std::string text, bool destructive, OnAnswer onAnswer)
    : title_(std::move(title)),
      text_(std::move(text)),
      destructive_(destructive),
      onAnswer_(std::move(onAnswer)) {}

void Question::answer(bool yes) {
  OnAnswer callback;
  std::function<void()> settled;
  {
    std::lock_guard lock(mutex_);
    if (answer_ || withdrawn_) return;
    answer_ = yes;
    callback = std::move(onAnswer_);
    settled = std::move(onSettled_);
  }
  cv_.notify_all();
  // The mutex is released by now, so a handler may call settled() or withdrawn() without
  // deadlocking.
  if (settled) settled();
  if (callback) callback(yes);
}

void Question::withdraw() {
  std::function<void()> settled;
  {
    std::lock_guard lock(mutex_);
    if (answer_ || withdrawn_) return;
    withdrawn_ = true;
    // Dropped uncalled: a withdrawal reaches onSettled_ and the waiting task, not the answer
    // callback.
    onAnswer_ = nullptr;
    settled = std::move(onSettled_);
  }
  cv_.notify_all();
  if (settled) settled();
}

bool Question::settled() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value() || withdrawn_;
}

bool Question::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::optional<bool> Question::waitForAnswer(const base::CancelToken& token) {
  std::unique_lock lock(mutex_);
  // The token has no way to wake this wait, so it is asked every few milliseconds.
  while (!answer_ && !withdrawn_) {
    if (token.stopped()) return std::nullopt;
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (withdrawn_) return std::nullopt;
  return answer_;
}

void Question::onSettled(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_ && !withdrawn_) {
      onSettled_ = std::move(fn);
      return;
    }
  }
  // Already settled, so nothing would call a stored handler later: it runs at once on the caller's
  // thread.
  fn();
}

}  // namespace parlenza::appcore
