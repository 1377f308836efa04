#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace parlenza::appcore {

/**
 * Starts the controller's background tasks as std::jthreads and keeps them, so
 * that shutdown can request stop on every task and join them: nothing runs
 * detached against freed objects. Finished tasks are reaped on the next start.
 */
class TaskRunner {
 public:
  TaskRunner() = default;
  ~TaskRunner() { stopAll(); }
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  /** Runs fn(stopToken) on a new thread. Ignored after stopAll(). */
  void start(std::function<void(std::stop_token)> fn);

  /** Requests stop on every task and joins them all. */
  void stopAll();

  /** Number of tasks that have not finished (tests). */
  int running() const;

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked();

  mutable std::mutex mutex_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

}  // namespace parlenza::appcore
