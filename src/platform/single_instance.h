#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace parlenza::platform {

/** The lock file's name inside the data folder. */
inline constexpr const char* kInstanceLockFileName = "parlenza.lock";

/**
 * Keeps one running copy per data folder. Two copies writing the same files would
 * erase each other's changes, so the first start takes a lock file in the data folder
 * and listens on a local socket named after the folder; a later start on the same
 * folder hands its command line to that copy and ends. A lock whose process is gone
 * (a crash, a kill) is taken over. Different data folders do not meet.
 *
 * Needs no window: claim() runs before the application object exists; listen() needs
 * the event loop of the thread that calls it.
 */
class SingleInstance {
 public:
  enum class Outcome {
    /** This process is the folder's only copy (lockHeld() says whether a lock file
     *  backs it: a folder where no lock file can be made runs without one). */
    Primary,
    /** Another copy runs on the folder and received the command line. */
    HandedOver,
    /** Another copy holds the lock but did not take the command line; error() says why. */
    Unreachable,
  };

  explicit SingleInstance(std::string dataDir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /**
   * Takes the folder's lock, or hands `args` to the copy that holds it. A copy that
   * holds the lock but is still starting gets until `wait` to begin listening.
   */
  Outcome claim(const std::vector<std::string>& args,
                std::chrono::milliseconds wait = std::chrono::seconds(15));

  /**
   * After claim() gave Primary: accepts the command lines of later starts and calls
   * `onMessage` with each, on this thread's event loop.
   */
  base::Status listen(std::function<void(const std::vector<std::string>&)> onMessage);

  bool lockHeld() const;
  /** Why the lock could not be held or the running copy not be reached. */
  const std::string& error() const;
  const std::string& lockFilePath() const;
  /** The local socket's name: a path under the user's runtime folder (Unix), a pipe
   *  name on Windows. */
  const std::string& serverName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlenza::platform
