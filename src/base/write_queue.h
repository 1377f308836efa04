#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace parlenza::base {

/**
 * Writes the program's data files from one thread of its own, in the order they
 * were asked for, so that the GUI thread never waits for the disk.
 *
 * A submission names a file and a job that produces its bytes; the job runs on the
 * writer thread, so costly encoding happens there too, into a buffer reused from
 * write to write. A submission for a file whose previous submission has not started
 * yet replaces that one in its place in the queue: only the newest content of a file
 * matters, and no change is lost. The destructor finishes every queued write.
 */
class WriteQueue {
 public:
  /** Fills `out` (empty on entry) with the file's bytes. */
  using Job = std::function<void(std::string& out)>;
  using SaveFunction = std::function<Status(const std::string& path, std::string_view bytes)>;
  /** Learns how a write ended; runs on the writer thread. */
  using Done = std::function<void(const Status&)>;

  /** Learns how each write ended: the file, its name for people, the outcome; runs on
   *  the writer thread. */
  using Outcome =
      std::function<void(const std::string& path, const std::string& what, const Status&)>;

  /** `save` defaults to saveFileAtomically; `outcome` (may be empty) hears of every write. */
  explicit WriteQueue(SaveFunction save = {}, Outcome outcome = {});
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  /**
   * Queues a write of `path`; returns at once. `what` names the file in the debug
   * log. `done` (may be empty) is told the outcome, also when a newer submission
   * replaced this one (it then learns the newer write's outcome).
   */
  void submit(std::string path, Job job, Done done = {}, std::string what = "file");

  /** Waits until every write submitted before this call has ended. */
  void flush();

  /** The outcome of the last write of `path` (success before the first). */
  Status lastStatus(const std::string& path) const;

  /** Number of writes performed, all files together (tests). */
  std::uint64_t writeCount() const;

 private:
  struct Pending {
    std::string path;
    std::string what;
    Job job;
    std::vector<Done> done;
    std::uint64_t seq = 0;
  };
  void run(std::stop_token stop);

  const SaveFunction save_;
  const Outcome outcome_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable finishedCv_;
  std::deque<Pending> queue_;
  std::uint64_t submitted_ = 0;  // sequence number of the newest submission
  std::uint64_t finished_ = 0;   // every submission up to this one has ended
  std::uint64_t writes_ = 0;
  std::vector<std::pair<std::string, Status>> lastStatus_;
  std::string buffer_;   // the writer thread's only
  std::jthread thread_;  // last: started after every other member exists
};

}  // namespace parlenza::base
