#include "base/cancel_token.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace parlenza::base {

namespace {

using Clock = CancelToken::Clock;
using Rep = int64_t;
constexpr Rep kNever = std::numeric_limits<Rep>::max();

Rep toRep(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

/**
 * One node of a cancellation tree. The deadline of a node is fixed when it is made
 * (already the earliest of its own and its ancestors'); the cancel time is set once.
 * Cancellation flows downwards by walking the parent chain on every query, and sleepers
 * are woken through the weak list of children.
 */
struct CancelToken::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // effective: min over the chain
  std::atomic<Rep> cancelledAt{kNever};       // own explicit cancel, steady-clock nanoseconds

  std::mutex mutex;  // guards children and pairs with wake for sleepers
  std::condition_variable wake;
  std::vector<std::weak_ptr<State>> children;

  // Keeps a std::stop_token linked for as long as this node lives (see linkedTo).
  std::unique_ptr<std::stop_callback<std::function<void()>>> stopLink;

  /** The earliest explicit cancel along the chain (kNever when none). */
  Rep effectiveCancel() const {
    Rep r = kNever;
    for (const State* s = this; s; s = s->parent.get())
      r = std::min(r, s->cancelledAt.load(std::memory_order_acquire));
    return r;
  }

  bool cancelledBeforeDeadline() const {
    Rep c = effectiveCancel();
    if (c == kNever) return false;
    return !deadline || c < toRep(*deadline);
  }

  bool deadlinePassed() const { return deadline && Clock::now() >= *deadline; }

  void cancel() {
    Rep expected = kNever;
    cancelledAt.compare_exchange_strong(expected, toRep(Clock::now()), std::memory_order_acq_rel);
    wakeAll();
  }

  /** Wakes sleepers on this node and every descendant. */
  void wakeAll() {
    std::vector<std::shared_ptr<State>> live;
    {
      std::lock_guard lock(mutex);
      wake.notify_all();
      for (auto& w : children)
        if (auto c = w.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) c->wakeAll();
  }

  static std::shared_ptr<State> makeChild(const std::shared_ptr<State>& parent,
                                          std::optional<Clock::time_point> ownDeadline) {
    auto s = std::make_shared<State>();
    s->parent = parent;
    s->deadline = parent->deadline;
    if (ownDeadline && (!s->deadline || *ownDeadline < *s->deadline)) s->deadline = ownDeadline;
    std::lock_guard lock(parent->mutex);
    auto& kids = parent->children;
    kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }),
               kids.end());
    kids.push_back(s);
    return s;
  }
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}

CancelToken CancelToken::withTimeout(Clock::duration timeout) {
  return withDeadline(Clock::now() + timeout);
}

CancelToken CancelToken::withDeadline(Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  s->deadline = deadline;
  return CancelToken(std::move(s));
}

CancelToken CancelToken::child(std::optional<Clock::duration> timeout) const {
  std::optional<Clock::time_point> own;
  if (timeout) own = Clock::now() + *timeout;
  return CancelToken(State::makeChild(s_, own));
}

CancelToken CancelToken::linkedTo(std::stop_token st) const {
  auto linked = State::makeChild(s_, std::nullopt);
  // The callback cancels this token (and so the returned child too); it lives in the child,
  // so it is deregistered when the last copy of the returned token goes away.
  std::shared_ptr<State> target = s_;
  linked->stopLink = std::make_unique<std::stop_callback<std::function<void()>>>(
      std::move(st), std::function<void()>([target] { target->cancel(); }));
  return CancelToken(std::move(linked));
}

void CancelToken::cancel() const {
  s_->cancel();
}

bool CancelToken::cancelled() const {
  return s_->cancelledBeforeDeadline();
}

bool CancelToken::deadlineExceeded() const {
  return s_->deadlinePassed() && !s_->cancelledBeforeDeadline();
}

bool CancelToken::stopped() const {
  return s_->effectiveCancel() != kNever || s_->deadlinePassed();
}

std::optional<CancelToken::Clock::time_point> CancelToken::deadline() const {
  return s_->deadline;
}

std::optional<CancelToken::Clock::duration> CancelToken::remaining() const {
  if (!s_->deadline) return std::nullopt;
  return std::max(Clock::duration::zero(), *s_->deadline - Clock::now());
}

bool CancelToken::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  bool deadlineFirst = s_->deadline && *s_->deadline <= until;
  if (deadlineFirst) until = *s_->deadline;
  std::unique_lock lock(s_->mutex);
  bool cancelled =
      s_->wake.wait_until(lock, until, [&] { return s_->effectiveCancel() != kNever; });
  if (cancelled) return false;
  return !deadlineFirst;
}

}  // namespace parlenza::base
