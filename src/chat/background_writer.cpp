/*
 * Saves one fixed file from its own thread, with room for a single waiting job. submit overwrites
 * pending_, and run empties it, saves with the lock released and then records the result.
 * Submissions are counted rather than writes, so flush also returns when its job was replaced by a
 * newer one.
 */
#include "chat/background_writer.h"

#include <utility>

#include "base/files.h"
#include "base/log.h"

namespace parlenza::chat {

BackgroundWriter::BackgroundWriter(std::string path, SaveFunction save, std::string what)
    : path_(std::move(path)),
      save_(save ? std::move(save) : SaveFunction([](const std::string& p, std::string_view b) {
        return base::saveFileAtomically(p, b);
      })),
      what_(std::move(what)),
      thread_([this](std::stop_token st) { run(st); }) {}

BackgroundWriter::~BackgroundWriter() {
  // The thread drains the pending job before it honours the stop request.
  thread_.request_stop();
  thread_.join();
}

void BackgroundWriter::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    // The job must be callable, since run reads an empty pending_ as no work.
    pending_ = std::move(job);
    ++submitted_;
  }
  wake_.notify_one();
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = submitted_;
  done_.wait(lock, [&] { return finished_ >= target; });
}

base::Status BackgroundWriter::lastStatus() const {
  std::lock_guard lock(mutex_);
  return lastStatus_;
}

std::uint64_t BackgroundWriter::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void BackgroundWriter::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [&] { return static_cast<bool>(pending_); });
    if (!pending_) {
      if (stop.stop_requested()) return;
      continue;
    }
    Job job = std::move(pending_);
    // A moved-from std::function is not guaranteed to be empty, and the wait above relies on that
    // test.
    pending_ = nullptr;
    // Read under the lock that took the job, so submissions arriving during the save are not
    // counted as done. If 2, 3 and 4 arrive during write 1, one more write moves finished_ from 1
    // to 4.
    const std::uint64_t seq = submitted_;
    lock.unlock();

    buffer_.clear();
    job(buffer_);
    base::Status status = save_(path_, buffer_);
    // Keep the capacity for the next save, but not a huge one the file has outgrown.
    if (buffer_.capacity() > 4 * buffer_.size() + (std::size_t{1} << 20)) {
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
    if (!status)
      base::logf("Error saving %s %s: %s\n", what_.c_str(), path_.c_str(),
                 status.error().message().c_str());

    lock.lock();
    ++writes_;
    lastStatus_ = status;
    finished_ = seq;
    done_.notify_all();
  }
}

}  // namespace parlenza::chat
