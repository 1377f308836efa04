/*
 * Saves files one at a time on a dedicated thread. submit adds or replaces a queue entry under
 * mutex_; run takes the front entry, builds and saves its bytes with the lock released, then locks
 * again to record the outcome and wake flush. The callbacks run on the writer thread, also without
 * the lock.
 */
#include "base/write_queue.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/log.h"

namespace parlenza::base {

// An empty save is replaced here, so run calls save_ unchecked, while outcome_ may stay empty and
// is tested before use.
WriteQueue::WriteQueue(SaveFunction save, Outcome outcome)
    : save_(save ? std::move(save) : SaveFunction([](const std::string& p, std::string_view b) {
        return saveFileAtomically(p, b);
      })),
      outcome_(std::move(outcome)),
      thread_([this](std::stop_token st) { run(st); }) {}

WriteQueue::~WriteQueue() {
  // The thread drains the queue before it honours the stop request.
  thread_.request_stop();
  // Callbacks of the remaining writes still run during this join, so what they capture must
  // outlive the queue.
  thread_.join();
}

void WriteQueue::submit(std::string path, Job job, Done done, std::string what) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = ++submitted_;
    // Paths are compared as text: two spellings of one file get separate entries.
    auto waiting = std::find_if(queue_.begin(), queue_.end(),
                                [&](const Pending& p) { return p.path == path; });
    if (waiting != queue_.end()) {
      waiting->job = std::move(job);
      waiting->what = std::move(what);
      waiting->seq = seq;
      if (done) waiting->done.push_back(std::move(done));
    } else {
      Pending p{std::move(path), std::move(what), std::move(job), {}, seq};
      if (done) p.done.push_back(std::move(done));
      queue_.push_back(std::move(p));
    }
  }
  wake_.notify_one();
}

void WriteQueue::flush() {
  std::unique_lock lock(mutex_);
  // Read once, so submissions made during the wait do not raise the target.
  const std::uint64_t target = submitted_;
  finishedCv_.wait(lock, [&] { return finished_ >= target; });
}

Status WriteQueue::lastStatus(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [p, status] : lastStatus_)
    if (p == path) return status;
  return {};
}

std::uint64_t WriteQueue::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void WriteQueue::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (queue_.empty()) {
      if (stop.stop_requested()) return;
      continue;
    }
    // Once the entry has left the queue, a new submit for the same path cannot find it and queues
    // another write instead of changing the one in progress.
    Pending write = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    buffer_.clear();
    write.job(buffer_);
    Status status = save_(write.path, buffer_);
    // Keep the capacity for the next save, but not a huge one the file has outgrown.
    if (buffer_.capacity() > 4 * buffer_.size() + (std::size_t{1} << 20)) {
      // Cleared first because shrink_to_fit keeps room for the content. With 1 MiB of content the
      // limit is 5 MiB, so a capacity of 6 MiB is given up.
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
    // With a listener, the listener reports failures (and may choose to do so once).
    if (!status && !outcome_)
      logf("Error saving %s %s: %s\n", write.what.c_str(), write.path.c_str(),
           status.error().message().c_str());
    if (outcome_) outcome_(write.path, write.what, status);
    // Callbacks may call submit, but not flush, which would wait for this very thread. lastStatus
    // still gives the previous outcome here.
    for (const auto& d : write.done) d(status);

    lock.lock();
    ++writes_;
    auto known = std::find_if(lastStatus_.begin(), lastStatus_.end(),
                              [&](const auto& e) { return e.first == write.path; });
    if (known != lastStatus_.end())
      known->second = status;
    else
      lastStatus_.emplace_back(write.path, status);
    // Submissions are handled in order, so everything before the oldest one still
    // queued has ended.
    finished_ = submitted_;
    for (const auto& p : queue_) finished_ = std::min(finished_, p.seq - 1);
    finishedCv_.notify_all();
  }
}

}  // namespace parlenza::base
