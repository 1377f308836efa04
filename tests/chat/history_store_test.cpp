/*
 * Tests the history store against real files in temporary directories: loading, saving, and what
 * happens when the file is missing, damaged or not a regular file. Saved data is checked after
 * flush, which waits for the write to finish. The last test runs a child process that saves
 * without pause and kills it at random moments, then compares the file with the two versions it
 * may contain.
 */
#include "chat/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "chat/history_codec.h"
#include "chat/test_util.h"

namespace parlenza::chat {
namespace {

using testing::at;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

// The current ID is taken as given and need not name one of the sessions; the kill test uses it as
// a label. Each message holds 200 bytes, so the counts control the file size.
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

  // A second store on the same path proves that the data comes from the disk and not from the
  // first store's memory.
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
  // Cut off inside a string, as a partly written file would be.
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
  // The later save replaces the history file but must leave the copy with the user's damaged data
  // unchanged.
  EXPECT_EQ(readAll(r.keptAsidePath), damaged);
}

TEST(HistoryStore, APipeOrADeviceInTheFilesPlaceIsLeftAloneAndNeverWrittenOver) {
  TempDir dir;
  for (const bool pipe : {true, false}) {
    const std::string path = dir.file(pipe ? "pipe.json" : "zero.json");
    ASSERT_EQ(pipe ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0);
    HistoryStore store(path);
    // Returns at once: it neither waits for a writer nor reads an endless device.
    HistoryLoadResult r = store.load();
    EXPECT_EQ(r.outcome, HistoryLoadOutcome::Blocked) << path;
    EXPECT_NE(r.problem.find("not a regular file"), std::string::npos) << r.problem;
    // After a blocked load the store refuses to save, and says so by returning false.
    EXPECT_FALSE(store.save(snapshotOf(1, 2, "id0")));
    store.flush();
    struct stat st {};
    // lstat examines the link itself. stat would follow it to the device and could not show that
    // the link is still there.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(pipe ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << path;
  }
}

// Killing the program at any moment while it saves never leaves an unreadable
// history file: the file is always a complete old or new version.
TEST(HistoryStore, KillDuringSaveLeavesAnOldOrNewVersion) {
  TempDir dir;
  const std::string path = dir.file("chat_history.json");
  const std::string small = encodeChatHistory(snapshotOf(3, 4, "small"));
  // 60 chats of 20 messages hold 240,000 bytes of message text against 2,400 in the small version,
  // so the two are easy to tell apart and the large write takes longer.
  const std::string large = encodeChatHistory(snapshotOf(60, 20, "large"));
  ASSERT_TRUE(base::saveFileAtomically(path, small).ok());

  HistorySnapshot versions[2];
  for (int v = 0; v < 2; ++v) {
    // Index 0 is the large version. The file starts out small, so the child's first save already
    // changes it.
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
    // The queue and the store are created in the child after the fork, because threads of the
    // parent would not exist there.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The parent's clock starts when the first write begins.
      bool signalled = false;
      auto queue =
          std::make_shared<base::WriteQueue>([&](const std::string& p, std::string_view bytes) {
            // The byte is sent just once: the parent closes its read end afterwards, and a second
            // write would end the child with SIGPIPE instead of the intended kill. _exit skips the
            // exit handlers and buffered output inherited from the parent.
            if (!signalled && ::write(ready[1], "r", 1) != 1) ::_exit(2);
            signalled = true;
            return base::saveFileAtomically(p, bytes);
          });
      HistoryStore store(path, queue);
      // Never returns, so the child cannot run on into the parent's part of the test.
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
    // waitpid has returned, so the child can no longer change the file while it is read. An exit
    // of its own, such as _exit(2), fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;

    const std::string now = readAll(path);
    // Whole contents are compared, so a mixture of both versions fails even if it happens to be
    // valid JSON.
    ASSERT_TRUE(now == small || now == large)
        << "round " << round << ": " << now.size() << " bytes";
    ASSERT_TRUE(decodeChatHistory(now).ok());
  }
}

}  // namespace
}  // namespace parlenza::chat
