#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "chat/background_writer.h"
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
};

/**
 * The history file on disk. Loading happens once at start on the caller's thread;
 * saving goes through a background writer so that the thread that asks (the GUI
 * thread, after every reply) only hands over a snapshot. A file that exists but
 * cannot be read or decoded is kept aside before anything replaces it; when even
 * that fails, the store refuses to overwrite it for the rest of the run.
 */
class HistoryStore {
 public:
  explicit HistoryStore(std::string path, BackgroundWriter::SaveFunction save = {});

  /** Reads and decodes the file (see HistoryLoadOutcome). */
  HistoryLoadResult load();

  /** Queues the snapshot for writing; the newest snapshot wins. Failures go to the debug log. */
  void save(HistorySnapshot snapshot);

  /** Waits for the queued write. */
  void flush();

  const std::string& path() const { return path_; }
  /** The background writer (tests look at its counters). */
  const BackgroundWriter& writer() const { return writer_; }

 private:
  std::string path_;
  bool blocked_ = false;
  BackgroundWriter writer_;
};

}  // namespace parlenza::chat
