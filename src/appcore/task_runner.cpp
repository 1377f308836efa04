/*
 * Pairs each task's thread with a shared done flag, so finished threads can be found without
 * blocking on working ones.
 */
#include "appcore/task_runner.h"

#include <atomic>

namespace parlenza::appcore {

void TaskRunner::start(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  reapLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([fn = std::move(fn), done](std::stop_token st) {
                          fn(st);
                          // Set last, so reaping waits only for the thread's exit.
                          done->store(true);
                        }),
                        done});
}

void TaskRunner::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::stopAll() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Joining outside the mutex lets a task still call start() or running() while it winds down.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.request_stop();
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
}

// Gives 0 once stopAll() has taken the list, even during its joins.
int TaskRunner::running() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& t : tasks_)
    if (!t.done->load()) ++n;
  return n;
}

}  // namespace parlenza::appcore
