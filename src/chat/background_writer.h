#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace parlenza::chat {

/**
 * Writes one file from its own thread so that the GUI thread never waits for the
 * disk. A submission is a job that produces the file's bytes into the writer's
 * buffer; it runs on the writer thread, so costly encoding happens there too, and
 * the buffer is reused from save to save. Only the latest job matters: submissions
 * that arrive while a write is running are coalesced and only the newest is written
 * next. The destructor finishes the pending write.
 */
class BackgroundWriter {
 public:
  /** Fills `out` (empty on entry) with the file's bytes. */
  using Job = std::function<void(std::string& out)>;
  using SaveFunction = std::function<base::Status(const std::string& path, std::string_view bytes)>;

  /** `save` defaults to base::saveFileAtomically. `what` names the file in log lines. */
  explicit BackgroundWriter(std::string path, SaveFunction save = {}, std::string what = "file");
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  /** Replaces any job that has not started yet; returns at once. */
  void submit(Job job);

  /** Waits until every job submitted before this call has been written (or replaced). */
  void flush();

  /** The status of the last write (success before the first). */
  base::Status lastStatus() const;

  /** Number of writes performed (tests). */
  std::uint64_t writeCount() const;

  const std::string& path() const { return path_; }

 private:
  void run(std::stop_token stop);

  const std::string path_;
  const SaveFunction save_;
  const std::string what_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  Job pending_;
  std::uint64_t submitted_ = 0;  // sequence number of the newest submission
  std::uint64_t finished_ = 0;   // newest submission that has been handled
  std::uint64_t writes_ = 0;
  base::Status lastStatus_;
  std::string buffer_;   // the writer thread's only
  std::jthread thread_;  // last: started after every other member exists
};

}  // namespace parlenza::chat
