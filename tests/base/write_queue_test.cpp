/*
 * Tests a queue that saves files on a background thread and keeps only the newest waiting content
 * for each path. A save function with a gate holds the first write in progress, so the tests can
 * line up further submissions in a known state before letting it go. Jobs produce their bytes when
 * the queue asks for them, and callbacks report how each write ended. The usual order is submit,
 * wait until the save is entered, submit more, release, then flush and compare.
 */
#include "base/write_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/temp_dir.h"

namespace parlenza::base {
namespace {

using test::TempDir;

// A file that cannot be opened gives an empty string, so a write that never happened shows up as a
// failed comparison.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A save function that holds the first write until released, to line up submissions.
struct GatedSave {
  // Guards the flags and the list, which the writing thread and the test thread share. It also
  // makes the struct impossible to copy, so the queue receives it through std::ref or a lambda.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::vector<std::string> written;  // "path=bytes"

  // Waiting gives up the mutex, which lets release() take it from another thread. Neither flag is
  // ever reset, so after one release all later writes pass straight through. The entry is added
  // after the wait, so the list shows the order of finished writes.
  Status operator()(const std::string& path, std::string_view bytes) {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    written.push_back(path + "=" + std::string(bytes));
    return {};
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

// Builds a job that hands over fixed text when called. The optional counter shows how many jobs
// were really run, and must outlive the queue's use of the job.
WriteQueue::Job bytes(std::string text, std::atomic<int>* encoded = nullptr) {
  return [text = std::move(text), encoded](std::string& out) {
    if (encoded) ++*encoded;
    out = text;
  };
}

TEST(WriteQueue, WaitingWritesOfAFileCoalesceToTheNewestInItsPlace) {
  GatedSave gate;
  WriteQueue queue(std::ref(gate));
  std::atomic<int> encoded{0};
  std::vector<std::string> outcomes;
  std::mutex outcomesMutex;
  // The lock is needed because callbacks may run on the queue's thread. They refer to locals
  // declared after the queue, so the flush below has to finish before the test returns.
  auto done = [&](std::string name) {
    return [&, name](const Status& s) {
      std::lock_guard lock(outcomesMutex);
      outcomes.push_back(name + (s.ok() ? ":ok" : ":failed"));
    };
  };

  queue.submit("history", bytes("h1", &encoded), done("h1"));
  // Without this wait "h1" might still be queued when "h2" arrives and would be replaced, changing
  // both the order and the counts.
  gate.waitEntered();
  // While h1 is written: prompts, then three more histories. The histories replace
  // each other in the place of the first one waiting, behind the prompts.
  queue.submit("prompts", bytes("p1", &encoded), done("p1"));
  queue.submit("history", bytes("h2", &encoded), done("h2"));
  queue.submit("history", bytes("h3", &encoded), done("h3"));
  queue.submit("prompts", bytes("p2", &encoded), done("p2"));
  gate.release();
  queue.flush();

  // Five submissions lead to three writes: h1 was already running, p2 took the place of p1, and h3
  // that of h2.
  EXPECT_EQ(gate.written, (std::vector<std::string>{"history=h1", "prompts=p2", "history=h3"}));
  EXPECT_EQ(encoded.load(), 3);  // replaced contents are never even encoded
  EXPECT_EQ(queue.writeCount(), 3u);
  // Every submitter learns how the write that carried its content went.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"h1:ok", "h2:ok", "h3:ok", "p1:ok", "p2:ok"}));
}

TEST(WriteQueue, FlushWaitsForEveryEarlierWrite) {
  GatedSave gate;
  WriteQueue queue(std::ref(gate));
  queue.submit("a", bytes("one"));
  queue.submit("b", bytes("two"));
  // flush() blocks this thread while the gate is shut, so another thread has to open it. The
  // jthread joins itself at the end of the scope.
  std::jthread releaser([&] {
    gate.waitEntered();
    gate.release();
  });
  queue.flush();
  std::lock_guard lock(gate.mutex);
  EXPECT_EQ(gate.written, (std::vector<std::string>{"a=one", "b=two"}));
}

TEST(WriteQueue, DestructorFinishesTheQueuedWrites) {
  TempDir dir;
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  // Declared outside the inner scope, so it outlives the queue whose destructor may still call the
  // save function.
  GatedSave gate;
  {
    WriteQueue queue([&](const std::string& p, std::string_view data) {
      EXPECT_TRUE(gate(p, data).ok());
      return saveFileAtomically(p, data);
    });
    queue.submit(a, bytes("one"));
    // Makes sure "one" is already being written, so "two" has to wait as a separate write and must
    // land last.
    gate.waitEntered();
    queue.submit(a, bytes("two"));
    queue.submit(b, bytes("three"));
    // The gate has to open before the scope ends, because the destructor waits for the held write.
    gate.release();
  }  // destroyed while "one" may still be writing and the others wait
  EXPECT_EQ(readAll(a), "two");
  EXPECT_EQ(readAll(b), "three");
}

TEST(WriteQueue, FailedSaveIsLoggedAndReported) {
  WriteQueue queue;
  ::testing::internal::CaptureStdout();
  // Starts out as success, so the later check also fails if the callback never runs.
  Status reported;
  queue.submit(
      "/nonexistent-folder/x.json", bytes("{}"), [&](const Status& s) { reported = s; },
      "chat history");
  // Has to come before the captured output is read, or the log line might not be there yet.
  queue.flush();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reported.ok());
  EXPECT_FALSE(queue.lastStatus("/nonexistent-folder/x.json").ok());
  // A path that was never written counts as successful.
  EXPECT_TRUE(queue.lastStatus("/elsewhere").ok());
  EXPECT_NE(log.find("Error saving chat history /nonexistent-folder/x.json"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace parlenza::base
