#include "chat/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/files.h"
#include "chat/background_writer.h"
#include "chat/history_codec.h"
#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

HistorySnapshot snapshotOf(int sessions, int messagesEach, const std::string& current) {
  HistorySnapshot snap{{}, current};
  for (int i = 0; i < sessions; ++i) {
    ChatSession s{"id" + std::to_string(i), "Chat " + std::to_string(i), {}, at(2025, 1, 2)};
    for (int m = 0; m < messagesEach; ++m)
      s.messages.push_back({m % 2 ? "assistant" : "user",
                            std::string(200, static_cast<char>('a' + m % 26)), at(2025, 1, 2)});
    snap.sessions.push_back(std::make_shared<const ChatSession>(std::move(s)));
  }
  return snap;
}

TEST(HistoryStore, MissingFileStartsEmptyAndSaveCreatesIt) {
  TempDir dir;
  HistoryStore store(dir.file("chat_history.json"));
  HistoryLoadResult r = store.load();
  EXPECT_EQ(r.outcome, HistoryLoadOutcome::Missing);
  EXPECT_TRUE(r.file.sessions.empty());

  HistorySnapshot snap = snapshotOf(2, 3, "id1");
  store.save(snap);
  store.flush();
  EXPECT_EQ(readAll(store.path()), encodeChatHistory(snap));

  HistoryStore again(store.path());
  r = again.load();
  EXPECT_EQ(r.outcome, HistoryLoadOutcome::Loaded);
  ASSERT_EQ(r.file.sessions.size(), 2u);
  EXPECT_EQ(r.file.sessions[1], *snap.sessions[1]);
  EXPECT_EQ(r.file.currentSessionID, "id1");
}

TEST(HistoryStore, UndecodableFileIsKeptAsideBeforeItIsReplaced) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  const std::string damaged = "{\"sessions\": [{\"id\": \"a\", \"title\": \"cut off";
  writeAll(path, damaged);

  HistoryStore store(path);
  HistoryLoadResult r = store.load();
  ASSERT_EQ(r.outcome, HistoryLoadOutcome::KeptAside);
  EXPECT_TRUE(r.file.sessions.empty());
  EXPECT_NE(r.keptAsidePath.find("chat_history.json.corrupt-"), std::string::npos);
  EXPECT_EQ(readAll(r.keptAsidePath), damaged);

  store.save(snapshotOf(1, 2, "id0"));
  store.flush();
  EXPECT_TRUE(decodeChatHistory(readAll(path)).ok());
  EXPECT_EQ(readAll(r.keptAsidePath), damaged);
}

// A save function that holds the first write until released, to line up submissions.
struct GatedSave {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  std::vector<std::string> written;

  base::Status operator()(const std::string&, std::string_view bytes) {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    written.emplace_back(bytes);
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

TEST(BackgroundWriter, SubmissionsDuringAWriteCoalesceToTheNewest) {
  GatedSave gate;
  BackgroundWriter writer("unused", std::ref(gate));
  std::atomic<int> encoded{0};
  auto job = [&](std::string text) {
    return [&encoded, text](std::string& out) {
      ++encoded;
      out = text;
    };
  };
  writer.submit(job("first"));
  gate.waitEntered();
  writer.submit(job("second"));
  writer.submit(job("third"));
  writer.submit(job("fourth"));
  gate.release();
  writer.flush();

  EXPECT_EQ(gate.written, (std::vector<std::string>{"first", "fourth"}));
  EXPECT_EQ(encoded.load(), 2);  // replaced snapshots are never even encoded
  EXPECT_EQ(writer.writeCount(), 2u);
}

TEST(BackgroundWriter, FlushWaitsForTheWrite) {
  GatedSave gate;
  BackgroundWriter writer("unused", std::ref(gate));
  writer.submit([](std::string& out) { out = "one"; });
  std::jthread releaser([&] {
    gate.waitEntered();
    gate.release();
  });
  writer.flush();
  std::lock_guard lock(gate.mutex);
  EXPECT_EQ(gate.written, std::vector<std::string>{"one"});
}

TEST(BackgroundWriter, DestructorFinishesThePendingWrite) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  GatedSave gate;
  {
    BackgroundWriter writer(path, [&](const std::string& p, std::string_view bytes) {
      EXPECT_TRUE(gate(p, bytes).ok());
      return base::saveFileAtomically(p, bytes);
    });
    writer.submit([](std::string& out) { out = "one"; });
    gate.waitEntered();
    writer.submit([](std::string& out) { out = "two"; });
    gate.release();
  }  // destroyed while "one" may still be writing and "two" waits
  EXPECT_EQ(gate.written, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(readAll(path), "two");
}

TEST(BackgroundWriter, FailedSaveIsLoggedAndReported) {
  BackgroundWriter writer("/nonexistent-folder/x.json", {}, "chat history");
  ::testing::internal::CaptureStdout();
  writer.submit([](std::string& out) { out = "{}"; });
  writer.flush();
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(writer.lastStatus().ok());
  EXPECT_NE(log.find("Error saving chat history /nonexistent-folder/x.json"), std::string::npos)
      << log;
}

// Killing the program at any moment while it saves never leaves an unreadable
// history file: the file is always a complete old or new version.
TEST(HistoryStore, KillDuringSaveLeavesAnOldOrNewVersion) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  const std::string small = encodeChatHistory(snapshotOf(3, 4, "small"));
  const std::string large = encodeChatHistory(snapshotOf(60, 20, "large"));
  ASSERT_TRUE(base::saveFileAtomically(path, small).ok());

  HistorySnapshot versions[2];
  for (int v = 0; v < 2; ++v) {
    auto decoded = decodeChatHistory(v ? small : large);
    ASSERT_TRUE(decoded.ok());
    versions[v].currentSessionID = decoded->currentSessionID;
    for (ChatSession& cs : decoded->sessions)
      versions[v].sessions.push_back(std::make_shared<const ChatSession>(std::move(cs)));
  }

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The parent's clock starts when the first write begins.
      bool signalled = false;
      HistoryStore store(path, [&](const std::string& p, std::string_view bytes) {
        if (!signalled && ::write(ready[1], "r", 1) != 1) ::_exit(2);
        signalled = true;
        return base::saveFileAtomically(p, bytes);
      });
      for (int i = 0;; ++i) {
        store.save(versions[i % 2]);
        store.flush();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // Kill at a random moment once the child has started writing.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;

    const std::string now = readAll(path);
    ASSERT_TRUE(now == small || now == large)
        << "round " << round << ": " << now.size() << " bytes";
    ASSERT_TRUE(decodeChatHistory(now).ok());
  }
}

}  // namespace
}  // namespace parlenza::chat
