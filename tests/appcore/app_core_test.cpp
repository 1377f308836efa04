// The application core as a whole: quitting while work hangs, questions for the
// user, and the order of the writes that must still reach the disk.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "appcore/core_harness.h"
#include "base/files.h"
#include "chat/history_codec.h"
#include "models/model_ref.h"
#include "platform/platform.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Quitting while any request, download, retrieval or wait for the user's answer is
// still running ends within two seconds, and the chat the user wrote is stored.
TEST(AppCore, QuittingEndsHungWorkWithinTwoSeconds) {
  struct Case {
    const char* name;
    std::function<void(CoreHarness&)> start;
    std::function<bool(CoreHarness&)> running;
  };
  TempDir cliDir;
  installFakeOllamaCli(cliDir.path());
  ScopedEnv path("PATH", cliDir.path().string() + ":" + platform::getEnv("PATH").value_or(""));
  ScopedEnv bundled("BUNDLED_OLLAMA_PATH", std::nullopt);

  std::atomic<bool> answered{false};
  const std::vector<Case> cases = {
      {"HungChatRequest",
       [](CoreHarness& h) {
         h.server->setDelivery("/api/chat", Delivery().hold());
         h.models().setSelected(models::ModelRef::server("m1"));
         h.conversation().send("hello");
       },
       [](CoreHarness& h) { return h.server->requestsTo("/api/chat").size() == 1; }},
      {"HungModelList",
       [](CoreHarness& h) {
         h.server->setDelivery("/api/tags", Delivery().hold());
         h.models().refresh();
       },
       [](CoreHarness& h) { return h.server->requestsTo("/api/tags").size() == 1; }},
      {"HungRetrieval",
       [](CoreHarness& h) {
         // A knowledge base with an index makes the send ask for an embedding first.
         FakeModel embed;
         embed.name = "nomic-embed-text";
         h.server->setModels({embed});
         ASSERT_TRUE(
             h.knowledge()
                 .base()
                 ->addDocument({"d1", "doc", "Some text about cats.", {}, "manual"},
                               [](const std::string& t) -> base::Result<std::vector<float>> {
                                 return fakeEmbedding(t);
                               })
                 .ok());
         h.server->setDelivery("/api/embeddings", Delivery().hold());
         h.models().setSelected(models::ModelRef::server("m1"));
         h.conversation().send("cats?");
       },
       [](CoreHarness& h) { return h.server->requestsTo("/api/embeddings").size() == 1; }},
      {"HeldPull",
       [](CoreHarness& h) {
         h.server->setDelivery("/api/pull", Delivery().hold());
         h.models().download("phi3");
       },
       [](CoreHarness& h) { return h.server->requestsTo("/api/pull").size() == 1; }},
      {"OpenQuestion",
       [&answered](CoreHarness& h) {
         h->tasks().start([&h, &answered](std::stop_token st) {
           auto answer =
               h->askAndWait("Install Ollama?", "Really?", base::CancelToken().linkedTo(st));
           answered = answer.has_value();
         });
       },
       [](CoreHarness&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness h;
    FakeModel m1;
    m1.name = "m1";
    h.server->addModel(m1);
    c.start(h);
    ASSERT_TRUE(waitFor([&] { return c.running(h); }));
    QTest::qWait(50);
    const auto begin = Clock::now();
    h->shutdown();
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_EQ(h->tasks().running(), 0);
  }
  EXPECT_FALSE(answered.load());  // the wait ended without an answer
}

TEST(AppCore, AQuestionIsAnsweredOnceAndAWithdrawnOneEndsItsWait) {
  CoreHarness h(false);
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  int yes = 0, no = 0;
  h->ask("Delete Chat", "Sure?", true, [&](bool answer) { ++(answer ? yes : no); });
  ASSERT_EQ(asked.count(), 1);
  auto q = asked[0][0].value<appcore::QuestionPtr>();
  EXPECT_TRUE(q->destructive());
  q->answer(true);
  q->answer(false);
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(no, 0);

  // A task waiting for an answer gives up when its token fires, and the question goes.
  const base::CancelToken token = base::CancelToken::withTimeout(100ms);
  std::optional<bool> answer = true;
  bool settled = false;
  h->tasks().start([&](std::stop_token) { answer = h->askAndWait("Q", "?", token); });
  ASSERT_TRUE(waitFor([&] { return asked.count() == 2; }));
  auto waited = asked[1][0].value<appcore::QuestionPtr>();
  waited->onSettled([&] { settled = true; });
  ASSERT_TRUE(waitFor([&] { return h->tasks().running() == 0; }));
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(settled);
  EXPECT_TRUE(waited->withdrawn());
}

// A save that fails (a full disk here) keeps the old file, tells the user once what
// failed and where, and the next change tries again; a save that works again says so.
TEST(StoredFiles, AFailedSaveIsToldOnceAndTriedAgainAtTheNextChange) {
  std::atomic<bool> diskFull{false};
  ::testing::internal::CaptureStdout();
  CoreHarness h(true, [&](appcore::AppCoreOptions& o) {
    o.saveFile = [&](const std::string& path, std::string_view bytes) -> base::Status {
      if (diskFull)
        return base::Error("write " + path + ": No space left on device", base::ErrorKind::Io);
      return base::saveFileAtomically(path, bytes);
    };
  });
  const std::string history = h->paths().chatHistoryFile;
  FakeModel m1;
  m1.name = "m1";
  h.server->setModels({m1});
  h.models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
  auto ask = [&](const std::string& question) {
    const int before = finished.count();
    h.conversation().send(question);
    ASSERT_TRUE(waitFor([&] { return finished.count() == before + 1; }));
    h->writeQueue().flush();
  };
  ask("kept");
  const auto stored = readFile(history);
  ASSERT_TRUE(stored);

  // Every status the line showed: the next one ("Ready" when the reply is in) may follow soon.
  QSignalSpy statuses(h.core.get(), &appcore::AppCore::statusChanged);
  auto shown = [&](const std::string& prefix) {
    return waitFor([&] {
      for (const auto& s : statuses)
        if (s[0].toString().toStdString().rfind(prefix, 0) == 0) return true;
      return false;
    });
  };
  diskFull = true;
  QSignalSpy notices(h.core.get(), &appcore::AppCore::notificationRaised);
  ask("lost for now");
  const std::string told = "Could not save chat history to " + history + ": write " + history +
                           ": No space left on device";
  ASSERT_TRUE(shown(told)) << h->status();
  // Also in a notice, which stays: the status line says "Ready" again at the next reply.
  ASSERT_TRUE(waitFor([&] { return notices.count() == 1; }));
  EXPECT_EQ(notices[0][1].toString().toStdString(), "Could Not Save");
  EXPECT_EQ(notices[0][2].toString().toStdString().rfind(told, 0), 0u);
  ask("still failing");
  EXPECT_EQ(readFile(history), stored);  // the old file is intact

  diskFull = false;
  ask("works again");
  ASSERT_TRUE(shown("Saved chat history to " + history + " again")) << h->status();
  EXPECT_EQ(notices.count(), 1);  // once for the failing saves, none for the recovery
  // The retry wrote everything, the questions of the failed saves included.
  auto decoded = chat::decodeChatHistory(*readFile(history));
  ASSERT_TRUE(decoded);
  std::vector<std::string> questions;
  for (const auto& m : decoded->sessions.at(0).messages)
    if (m.role == "user") questions.push_back(m.content);
  EXPECT_EQ(questions,
            (std::vector<std::string>{"kept", "lost for now", "still failing", "works again"}));

  const std::string log = ::testing::internal::GetCapturedStdout();
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Could not save chat history"), 1u) << log;
  EXPECT_EQ(count("Saved chat history"), 1u) << log;
}

}  // namespace
}  // namespace parlenza::test

namespace parlenza::test {
namespace {

std::vector<std::string> keptAsideIn(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0)
      out.push_back(e.path().string());
  return out;
}

// A stored file that exists but cannot be read (here: a folder where the file should
// be) is kept aside like an undecodable one, and the program starts with what it has.
TEST(StoredFiles, FilesThatCannotBeReadAreKeptAsideAndReplaced) {
  TempDir dir;
  for (const char* f : {"chat_history.json", "prompts.json", "knowledge_base/metadata.json"})
    std::filesystem::create_directories(dir.path() / f / "inside");
  CoreHarness h(false, [&](appcore::AppCoreOptions& o) {
    o.paths = platform::AppPaths::forDirectories(dir.path().string(), dir.file("tmp"));
  });
  const auto keptHistory = keptAsideIn(dir.path(), "chat_history.json");
  ASSERT_EQ(keptHistory.size(), 1u);
  const auto keptPrompts = keptAsideIn(dir.path(), "prompts.json");
  ASSERT_EQ(keptPrompts.size(), 1u);
  const auto keptKnowledge = keptAsideIn(dir.path() / "knowledge_base", "metadata.json");
  ASSERT_EQ(keptKnowledge.size(), 1u);
  // Each is told: an emptied chat list or list of documents, or a library of only the
  // built-in prompts, read as if the user's own were deleted.
  QSignalSpy told(h.core.get(), &appcore::AppCore::notificationRaised);
  ASSERT_TRUE(waitFor([&] { return told.count() == 3; }));
  std::map<std::string, std::string> notices;
  for (const auto& notice : told) {
    EXPECT_EQ(notice[0].toInt(), static_cast<int>(appcore::NoticeKind::Warning));
    notices[notice[1].toString().toStdString()] = notice[2].toString().toStdString();
  }
  EXPECT_EQ(notices["Chat History"], "The chat history file could not be read. It was kept as " +
                                         keptHistory[0] + ", and the chat list starts empty.");
  EXPECT_EQ(notices["Knowledge Base"],
            "The knowledge base file could not be read. It was kept as " + keptKnowledge[0] +
                ", and the knowledge base starts empty.");
  EXPECT_EQ(notices["Prompt Library"],
            "The prompts file could not be read. It was kept as " + keptPrompts[0] +
                ", and the prompt library starts with the built-in prompts.");
  EXPECT_EQ(h.prompts().library().prompts.size(), 10u);
  h->writeQueue().flush();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "prompts.json"));
  EXPECT_TRUE(h.knowledge().base()->save().ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "knowledge_base/metadata.json"));
}

// A prompts file this run cannot use (one that cannot be moved aside, or a pipe) stays
// untouched; choosing another place for the library still works and writes it there.
TEST(StoredFiles, ThePromptsLibraryMovesAwayFromAFileItCouldNotUse) {
  TempDir dir;
  const std::string pipe = dir.file("prompts-pipe.json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& unusable : {std::string("/proc/version"), pipe}) {
    SCOPED_TRACE(unusable);
    CoreHarness h(false, [&](appcore::AppCoreOptions& o) { o.paths.promptsFile = unusable; });
    h.prompts().library().addPrompt("Mine", "Keep me", "");
    const std::string elsewhere = dir.file("moved-" + std::to_string(unusable.size()) + ".json");
    // A file the user chose to replace is replaced, not kept aside as if it were unreadable.
    writeFile(elsewhere, "an old file");
    bool done = false;
    base::Status moved;
    h.prompts().moveTo(elsewhere, [&](const base::Status& st) {
      moved = st;
      done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_EQ(h.prompts().filePath(), elsewhere);
    EXPECT_EQ(h->status(), "Prompts file location updated");
    EXPECT_EQ(readFile(elsewhere), h.prompts().library().encode());
    EXPECT_TRUE(
        keptAsideIn(dir.path(), std::filesystem::path(elsewhere).filename().string()).empty());
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
  }
}

// When an unreadable file cannot even be moved aside, nothing is written over it, and
// the user is told once that this run does not save it.
TEST(StoredFiles, AnUnreadableFileThatCannotBeMovedAsideIsNeverOverwrittenAndTheUserIsToldOnce) {
  const std::string untouchable = "/proc/version";  // readable, not JSON, cannot be renamed
  const auto before = readFile(untouchable);
  ASSERT_TRUE(before);
  ::testing::internal::CaptureStdout();
  CoreHarness h(true, [&](appcore::AppCoreOptions& o) {
    o.paths.chatHistoryFile = untouchable;
    o.paths.promptsFile = untouchable;
  });
  // In a notice too: the status line is overwritten at once, and the chats of the whole run
  // would be lost at quit.
  QSignalSpy told(h.core.get(), &appcore::AppCore::notificationRaised);
  FakeModel m1;
  m1.name = "m1";
  h.server->setModels({m1});
  h.models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
  for (int i = 1; i <= 2; ++i) {
    h.conversation().send("question " + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return finished.count() == i; }));
  }
  h.prompts().library().addPrompt("Mine", "text", "");
  h.prompts().save();
  h.prompts().save();
  h->writeQueue().flush();
  const std::string log = ::testing::internal::GetCapturedStdout();
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Chats are not saved: /proc/version could not be read"), 1u) << log;
  int historyNotices = 0;
  for (const auto& notice : told)
    if (notice[1].toString() == "Chat History") {
      ++historyNotices;
      EXPECT_TRUE(
          notice[2].toString().startsWith("Chats are not saved: /proc/version could not be read"))
          << notice[2].toString().toStdString();
    }
  EXPECT_EQ(historyNotices, 1);
  EXPECT_EQ(count("Prompts are not saved: "), 1u) << log;
  EXPECT_EQ(readFile(untouchable), before);
  // The conversation itself goes on in memory.
  EXPECT_EQ(h.conversation().messages().size(), 5u);
}

}  // namespace
}  // namespace parlenza::test
