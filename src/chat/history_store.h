#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/write_queue.h"
#include "chat/message.h"

namespace parlenza::chat {

/** How loading the history file went. */
enum class HistoryLoadOutcome {
  Loaded,     // the file was read and decoded
  Missing,    // there was no file: a first start
  KeptAside,  // the file could not be read or decoded and was moved to `keptAsidePath`
  Blocked,    // the file could not be read nor moved aside: saving is disabled for this run
};

struct HistoryLoadResult {
  ChatHistoryFile file;
  HistoryLoadOutcome outcome = HistoryLoadOutcome::Missing;
  std::string keptAsidePath;
  /** Why the file could not be read (Blocked). */
  std::string problem;
};

/**
 * The history file on disk. Loading happens once at start on the caller's thread;
 * saving goes through a write queue so that the thread that asks (the GUI thread,
 * after every reply) only hands over a snapshot, encoded on the writer's thread.
 * A file that exists but cannot be read or decoded is kept aside before anything
 * replaces it; when even that fails, or when it is no regular file or beyond the size
 * limit (left in place), the store refuses to overwrite it for the rest of the run.
 */
class HistoryStore {
 public:
  /** Writes through `queue`; without one, the store keeps a queue of its own. */
  explicit HistoryStore(std::string path, std::shared_ptr<base::WriteQueue> queue = nullptr);

  /** Reads and decodes the file (see HistoryLoadOutcome). */
  HistoryLoadResult load();

  /** Queues the snapshot for writing; the newest snapshot wins. Failures go to the debug
   *  log and to `done` (which runs on the writer's thread). False when saving is off
   *  for this run (the file could not be read nor kept aside). */
  bool save(HistorySnapshot snapshot, base::WriteQueue::Done done = {});

  /** Waits for the queued writes. */
  void flush();

  /** Whether saving is switched off for this run. */
  bool blocked() const { return blocked_; }

  const std::string& path() const { return path_; }
  /** The queue the writes go through (tests look at its counters). */
  const base::WriteQueue& queue() const { return *queue_; }

 private:
  std::string path_;
  bool blocked_ = false;
  std::shared_ptr<base::WriteQueue> queue_;
};

}  // namespace parlenza::chat
