/*
 * Lets a worker thread hand a function to the GUI thread and block until its outcome is known.
 * Caller and queued functor share a WaitState, and the functor also holds a Completion whose
 * destructor records whether the function ran and wakes the caller. The shutdown flag ends the
 * wait early.
 */
#include "ui/gui_thread.h"

#include <chrono>

namespace parlenza::ui {

std::atomic<bool>& guiShuttingDown() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {
struct WaitState {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
};

// Releases the waiter however the queued call ends: run, or dropped with its context.
struct Completion {
  std::shared_ptr<WaitState> state;
  bool ran = false;
  ~Completion() {
    if (!state) return;
    std::lock_guard lock(state->m);
    state->finished = true;
    state->ran = ran;
    state->cv.notify_all();
  }
};
}  // namespace

bool runOnGuiAndWait(QObject* context, std::function<void()> fn) {
  if (!context) return false;
  if (onGuiThread()) {
    fn();
    return true;
  }
  auto state = std::make_shared<WaitState>();
  auto completion = std::make_shared<Completion>();
  completion->state = state;
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      context,
      [completion, fn = std::move(fn), guard]() mutable {
        if (guard) {
          fn();
          completion->ran = true;
        }
        completion.reset();
      },
      Qt::QueuedConnection);
  completion.reset();  // the queued functor now holds the only reference
  std::unique_lock lock(state->m);
  while (!state->finished) {
    if (guiShuttingDown().load()) return false;
    // The 50 ms limit brings the loop back to the shutdown flag, since setting that flag does not
    // notify cv.
    state->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return state->ran;
}

}  // namespace parlenza::ui
