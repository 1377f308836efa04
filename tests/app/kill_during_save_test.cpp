// A writer killed at random moments while it saves the history (1,000 chats of 20
// messages) and the prompts through the real stores: after every kill both files
// decode, and no chat seen before is lost or shortened. The temporary files that the
// killed saves left are gone once the real program has started on the folder.

#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <random>

#include "app/program_run.h"
#include "base/files.h"
#include "chat/history_codec.h"
#include "prompts/prompt_library.h"

namespace parlenza::app {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("chat_history.json.tmp-", 0) == 0 || name.rfind("prompts.json.tmp-", 0) == 0)
      out.push_back(name);
  }
  return out;
}

/** The helper process and the pipes to it (see save_loop_child.cpp). */
class SaveLoop {
 public:
  explicit SaveLoop(const fs::path& dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(SAVE_LOOP_CHILD_PATH, SAVE_LOOP_CHILD_PATH, dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toHelper_ = in[1];
    fromHelper_ = out[0];
  }
  ~SaveLoop() {
    if (toHelper_ >= 0) ::close(toHelper_);  // end of input: the helper ends
    if (fromHelper_ >= 0) ::close(fromHelper_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  /** The helper's next line; empty when none came within 30 s. */
  std::string readLine() {
    std::string line;
    char c = 0;
    pollfd p{fromHelper_, POLLIN, 0};
    while (::poll(&p, 1, 30000) == 1 && ::read(fromHelper_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  /** Starts a writer from `version`; its pid, or -1. */
  pid_t startWriter(long version) {
    const std::string cmd = "go " + std::to_string(version) + "\n";
    if (::write(toHelper_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return -1;
    const std::string pid = readLine();
    return pid.empty() ? -1 : static_cast<pid_t>(std::stol(pid));
  }
  /** The wait status of the writer that ended, or -1. */
  int writerStatus() {
    const std::string line = readLine();
    if (line.rfind("ended ", 0) != 0) return -1;
    return std::stoi(line.substr(6));
  }

 private:
  pid_t pid_ = -1;
  int toHelper_ = -1;
  int fromHelper_ = -1;
};

TEST(KillDuringSave, TheFilesAlwaysDecodeAndNoChatIsLostOrShortened) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "app";
  fs::create_directories(dir);
  SaveLoop helper(dir);
  ASSERT_EQ(helper.readLine(), "ready");
  const std::string historyPath = (dir / "chat_history.json").string();
  const std::string promptsPath = (dir / "prompts.json").string();

  // Every chat seen so far, with the messages it had then.
  std::map<std::string, std::vector<std::string>> seen;
  std::size_t promptsSeen = 0;
  long version = 0;         // of the history on disk: the next writer starts from there
  std::string lastChecked;  // the history's bytes at the last check that decoded them
  auto check = [&](int round) {
    SCOPED_TRACE("after kill " + std::to_string(round));
    auto promptsText = base::readFile(promptsPath);  // quick on megabytes
    ASSERT_TRUE(promptsText.ok());
    auto prompts = prompts::decodePrompts(*promptsText);
    ASSERT_TRUE(prompts.ok()) << prompts.error().message();
    ASSERT_GE(prompts->size(), promptsSeen) << "prompts were lost";
    const auto defaults = prompts::getDefaultPrompts();
    ASSERT_GE(prompts->size(), defaults.size());
    for (std::size_t i = 0; i < defaults.size(); ++i) ASSERT_EQ((*prompts)[i], defaults[i]);
    promptsSeen = prompts->size();

    auto historyText = base::readFile(historyPath);
    ASSERT_TRUE(historyText.ok());
    // Most kills land before a save has replaced the file: the same bytes decoded last time.
    if (*historyText == lastChecked) return;
    auto history = chat::decodeChatHistory(*historyText);
    ASSERT_TRUE(history.ok()) << history.error().message();
    ASSERT_EQ(history->currentSessionID.rfind("v", 0), 0u);
    const long now = std::stol(history->currentSessionID.substr(1));
    ASSERT_GE(now, version) << "an older version came back";
    version = now;
    std::map<std::string, const chat::ChatSession*> byId;
    for (const auto& s : history->sessions) byId[s.id] = &s;
    for (const auto& [id, contents] : seen) {
      auto it = byId.find(id);
      ASSERT_NE(it, byId.end()) << "chat " << id << " was lost";
      const auto& messages = it->second->messages;
      ASSERT_GE(messages.size(), contents.size()) << "chat " << id << " was shortened";
      for (std::size_t i = 0; i < contents.size(); ++i)
        ASSERT_EQ(messages[i].content, contents[i]) << "chat " << id << " message " << i;
    }
    for (const auto& s : history->sessions) {
      auto& contents = seen[s.id];
      for (std::size_t i = contents.size(); i < s.messages.size(); ++i)
        contents.push_back(s.messages[i].content);
    }

    lastChecked = std::move(*historyText);
  };
  check(0);
  ASSERT_EQ(seen.size(), 1000u);
  ASSERT_EQ(seen["seed999"].size(), 20u);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // A save takes tens of milliseconds: the kills land before, inside and between saves.
  std::uniform_int_distribution<int> delayUs(0, 100000);
  constexpr int kKills = 200;
  int interrupted = 0;
  int kills = 0;
  const auto began = std::chrono::steady_clock::now();
  // After the last counted kill, a few more without clearing up, so that the program's
  // start below finds leftovers to remove.
  for (int round = 1; round <= kKills + 30; ++round) {
    const pid_t writer = helper.startWriter(version);
    ASSERT_GT(writer, 0) << "the writer did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    const int status = helper.writerStatus();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    ++kills;
    check(round);
    if (HasFatalFailure()) return;

    const auto left = leftovers(dir);
    if (!left.empty()) ++interrupted;
    if (round < kKills) {
      for (const auto& name : left) fs::remove(dir / name);
    } else if (!left.empty() && round >= kKills) {
      break;
    }
  }
  const auto took = std::chrono::steady_clock::now() - began;
  std::printf("%d kills in %.1f s, %d inside a save, %ld versions saved\n", kills,
              std::chrono::duration<double>(took).count(), interrupted, version);
  EXPECT_GE(kills, kKills);
  EXPECT_GT(interrupted, 0) << "no kill landed while a save was in progress";
  ASSERT_FALSE(leftovers(dir).empty());

  // The next start holds the data folder's lock, so no other copy can be writing these:
  // they go at once.
  const fs::path exe = copyProgramTo(dir);
  ProgramRun run = ProgramRun::start(exe, tmp.path() / "run",
                                     {"QT_QPA_PLATFORM=offscreen", "OLLAMA_HOST=127.0.0.1:9"});
  ASSERT_TRUE(run.waitForLog("ChatGUI created, starting Run()", 60s)) << "the window never came up";
  EXPECT_TRUE(leftovers(dir).empty()) << leftovers(dir).front();
  EXPECT_TRUE(logHas(run.log, "Removed temporary file left by an interrupted save"));
  ::kill(run.pid, SIGTERM);
  ASSERT_TRUE(run.waitExit(10s).has_value());
  check(kills + 1);
}

}  // namespace
}  // namespace parlenza::app
