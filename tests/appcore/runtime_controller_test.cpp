// The model server from the application's side: the start-up sequence on a machine that
// has nothing, the path from a failed send to a running or installed server, quitting in
// the middle of it, and the promotional status line.

#include <gtest/gtest.h>

#include <QPointer>
#include <chrono>
#include <filesystem>

#include "appcore/core_harness.h"
#include "base/app_info.h"
#include "chat/chat_texts.h"
#include "models/discovery.h"
#include "models/model_ref.h"
#include "platform/platform.h"
#include "support/fake_machine.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/** The statuses a spy saw, as texts. */
std::vector<std::string> statuses(const QSignalSpy& spy) {
  std::vector<std::string> out;
  // A spy keeps one argument list for each emission, with the status text as its first argument,
  // so the result holds the statuses in the order they were sent, repeats included.
  for (const auto& args : spy) out.push_back(args[0].toString().toStdString());
  return out;
}

/** A fresh machine (see FakeMachine) on which the server's models are listed as installed. */
class RuntimeTest : public ::testing::Test, protected FakeMachine {
 protected:
  // Ends the core while the environment setting and the fake machine it works against still exist;
  // both are torn down only after this body has run.
  ~RuntimeTest() override { h.reset(); }

  // Builds a core with short pauses and no server of the harness's own. The new harness is
  // constructed before the old pointer is replaced, so a test that builds twice calls h.reset()
  // first to keep two cores from overlapping. Spies can only be attached afterwards, since they
  // need the new core's objects.
  void build(std::function<void(appcore::AppCoreOptions&)> adjust = {}) {
    h = std::make_unique<CoreHarness>(false, [this, adjust](appcore::AppCoreOptions& o) {
      // The host is read here, at build time, and must parse: a test that points it at another
      // server sets it before calling build().
      o.endpoint = *ollama::Endpoint::parse(host);
      auto& t = o.runtime.timing;
      t.poll = 50ms;
      t.servicePolls = 2;
      t.startPolls = 200;
      t.noProgramPolls = 2;
      t.verifyAttempts = 3;
      t.verifyPause = 20ms;
      t.cleanupPause = 0ms;
      t.displayInterval = 20ms;
      t.watcherStep = 5ms;
      o.runtime.initializeDelay = 0ms;
      o.runtime.promoPeriod = 100ms;
      // Runs last so that a test can override the values above, as the promotional test does when
      // it turns the 100 ms period into 150 ms.
      if (adjust) adjust(o);
    });
  }

  // Looked up on each call because the controller belongs to the current core; a reference kept
  // across h.reset() would dangle.
  appcore::RuntimeController& runtime() { return h->core->runtime(); }

  /** Answers the next question once it is asked; returns its title. */
  std::string answerNext(QSignalSpy& asked, bool yes) {
    // The count of answered questions is also the index of the next one: after one answer this
    // waits for a second entry and reads asked[1]. A question that has already arrived is taken at
    // once. On a timeout the placeholder title makes the caller's comparison fail instead of
    // reading past the end of the spy.
    const int before = answeredCount_;
    if (!waitFor([&] { return asked.count() > before; }, 30s)) return "(no question)";
    auto q = asked[before][0].value<appcore::QuestionPtr>();
    ++answeredCount_;
    q->answer(yes);
    return q->title();
  }

  // Asks the address directly over HTTP instead of trusting what the controller reports. A failed
  // connection, a timeout after two seconds and a status other than 200 all count as not
  // answering.
  bool serverAnswers() const {
    base::HttpClient http;
    auto r = http.send(base::HttpRequest::get("http://" + host + "/api/tags"),
                       base::CancelToken::withTimeout(2s));
    return r.ok() && r->status == 200;
  }

  std::string appDir() const { return h->dir.path().string(); }
  std::vector<std::string> leftovers() const { return FakeMachine::leftovers(h->dir.path()); }

  // Declared before h, so it is in place before a core exists and is undone only after the core is
  // gone.
  ScopedEnv installed{"FAKE_OLLAMA_MODELS", "llama3.2:1b"};
  std::unique_ptr<CoreHarness> h;
  // Belongs to the spy passed to answerNext: a test that starts over with an empty spy must set it
  // back to 0.
  int answeredCount_ = 0;
};

// The whole way on a machine with nothing: one "Yes", then the program is installed from
// the mirror, its server runs where the program looks, and the embedding model is pulled.
TEST_F(RuntimeTest, AFreshMachineGoesFromOneYesToARunningServerWithTheEmbeddingModel) {
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy status(h->core.get(), &appcore::AppCore::statusChanged);
  QSignalSpy infos(&runtime(), &appcore::RuntimeController::styledInfoRaised);
  QSignalSpy errors(&runtime(), &appcore::RuntimeController::styledErrorRaised);
  QSignalSpy finished(&runtime(), &appcore::RuntimeController::initializationFinished);
  std::vector<QPointer<appcore::ProgressDialogModel>> dialogs;
  std::vector<std::string> titles;
  QObject::connect(&runtime(), &appcore::RuntimeController::progressDialogCreated,
                   [&](appcore::ProgressDialogModel* m) {
                     // A QPointer turns null when its object is deleted, which is how the end of
                     // each dialog is seen below. The title is copied now because the model may be
                     // gone by the time it is compared.
                     dialogs.emplace_back(m);
                     titles.push_back(m->state().title);
                   });
  runtime().startInitialization();

  EXPECT_EQ(answerNext(asked, true), "Ollama Not Found");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 60s));
  // Waited for separately, so the test does not depend on whether the last message comes before or
  // after the finish signal.
  ASSERT_TRUE(waitFor([&] { return infos.count() == 2; }, 30s));
  EXPECT_EQ(infos[0][1].toString(), "Ollama has been installed successfully!");
  EXPECT_EQ(infos[1][0].toString(), "Success");
  EXPECT_EQ(infos[1][1].toString(), "Model nomic-embed-text downloaded successfully!");
  // Still the one question answered above: pulling the embedding model must not ask for a second
  // consent.
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(errors.count(), 0);

  EXPECT_TRUE(serverAnswers());
  EXPECT_TRUE(waitFor([&] { return models::hasInstalledServerModel(h->models().registry()); }))
      << "the model list learns of the server that the start-up started";
  // A missing state file reads as empty text, so it fails this check instead of dereferencing
  // nothing.
  EXPECT_NE(readFile(dir.file("state")).value_or("").find("nomic-embed-text"), std::string::npos);
  EXPECT_EQ(titles, (std::vector<std::string>{"Installing Ollama", "Downloading Model"}));
  ASSERT_TRUE(waitFor([&] { return !dialogs[0] && !dialogs[1]; }))
      << "each dialog goes once its work is done";
  // The banner ran while the server downloaded and gave the status line back after.
  const auto seen = statuses(status);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), appcore::RuntimeController::promoMessages()[0]);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Checking Ollama status..."), seen.end());
  EXPECT_FALSE(runtime().isShowingPromo());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RuntimeTest, AStartWithTheServerRunningAndTheModelListedShowsNothing) {
  FakeOllama server;
  // Set before build(), which copies the address into the core's options.
  host = server.hostValue();
  writeFile(dir.file("state"), "nomic-embed-text:latest\n");
  installFakeOllamaCli(bin.path());
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy dialogs(&runtime(), &appcore::RuntimeController::progressDialogCreated);
  QSignalSpy finished(&runtime(), &appcore::RuntimeController::initializationFinished);
  runtime().startInitialization();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  EXPECT_EQ(asked.count(), 0);
  EXPECT_EQ(dialogs.count(), 0);
  // Only queries may have run. A serve, pull or create here would mean that the start-up repeated
  // work already done.
  for (const auto& [pid, args] : fakeRuns(pids())) {
    EXPECT_TRUE(args == "--version" || args == "list") << args;
  }
}

TEST_F(RuntimeTest, ADeclinedInstallEndsInTheStyledErrorAndAModelOnDiskIsImportedNotPulled) {
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy errors(&runtime(), &appcore::RuntimeController::styledErrorRaised);
  QSignalSpy finished(&runtime(), &appcore::RuntimeController::initializationFinished);
  runtime().startInitialization();
  EXPECT_EQ(answerNext(asked, false), "Ollama Not Found");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(),
            "Failed to start Ollama: Ollama service not responding. Please start it with "
            "\"ollama serve\" in a terminal, or install Ollama");
  EXPECT_EQ(mirror.requests().size(), 0u);

  // With the program at hand and a GGUF copy of the model in the store, the next start
  // imports it.
  h.reset();
  installFakeOllamaCli(bin.path());
  build();
  writeFile(h->dir.path() / "resources" / "models" / "nomic-embed-text.gguf", "GGUF");
  QSignalSpy dialogs(&runtime(), &appcore::RuntimeController::progressDialogCreated);
  QSignalSpy again(&runtime(), &appcore::RuntimeController::initializationFinished);
  runtime().startInitialization();
  ASSERT_TRUE(waitFor([&] { return again.count() == 1; }, 30s));
  EXPECT_EQ(dialogs.count(), 0);
  std::vector<std::string> runs;
  for (const auto& [pid, args] : fakeRuns(pids())) runs.push_back(args.substr(0, args.find(' ')));
  EXPECT_NE(std::find(runs.begin(), runs.end(), "create"), runs.end());
  EXPECT_EQ(std::find(runs.begin(), runs.end(), "pull"), runs.end());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// "Yes" and then an installation that fails (here the mirror lacks the archive): the user
// is told at once why, with where to get it by hand, and not half a minute later that a
// server which was never there does not answer.
TEST_F(RuntimeTest, AnInstallationTheUserAgreedToThatFailsSaysWhy) {
  mirror.setHandler("/release/" + releaseArchiveName(),
                    [](const RecordedRequest&) { return FakeReply::text(404, "Not Found"); });
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy errors(&runtime(), &appcore::RuntimeController::styledErrorRaised);
  QSignalSpy finished(&runtime(), &appcore::RuntimeController::initializationFinished);
  runtime().startInitialization();
  EXPECT_EQ(answerNext(asked, true), "Ollama Not Found");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 30s));
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString().toStdString(),
            chat::texts::couldNotInstall(base::addresses().ollamaWebsite) +
                "\n\nFailed to download Ollama: HTTP status 404 Not Found");
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A send that finds nothing listening: "Yes" starts the program on the search path. The
// status line says so meanwhile, and agreeing again while it starts starts nothing more.
TEST_F(RuntimeTest, AFailedSendStartsTheServerTheUserAgreesTo) {
  installFakeOllamaCli(bin.path());
  // The delay keeps the server from listening for a while after its launch, which leaves time for
  // the second send to fail as well.
  ScopedEnv slowServe("FAKE_OLLAMA_SERVE_DELAY_MS", "1500");
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy started(&runtime(), &appcore::RuntimeController::serverStarted);
  h->models().setSelected(models::ModelRef::server("llama3.2:1b"));
  h->conversation().send("hello?");
  EXPECT_EQ(answerNext(asked, true), chat::texts::kNotRunningTitle);
  // Checked without waiting: the status must already have changed when the answer returns.
  EXPECT_EQ(h->core->status(), appcore::RuntimeController::kStartingServerStatus);
  // Counts launches on record, whether or not the process still runs, so a second server that
  // started and quit at once would show too.
  const auto serveRuns = [&] {
    int n = 0;
    for (const auto& [pid, args] : fakeRuns(pids())) n += args == "serve";
    return n;
  };
  // The second send must come after the launch, or it would not test agreeing while a start is
  // under way.
  ASSERT_TRUE(waitFor([&] { return serveRuns() == 1; }, 30s));
  h->conversation().send("hello?");
  EXPECT_EQ(answerNext(asked, true), chat::texts::kNotRunningTitle);
  ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 30s));
  EXPECT_EQ(h->conversation().messages().back().content, chat::texts::kOllamaStarted);
  EXPECT_EQ(h->core->status(), "Ready");
  EXPECT_TRUE(serverAnswers());
  // Two agreements, one launch and one signal: the second "Yes" joined the start already in
  // progress.
  EXPECT_EQ(serveRuns(), 1);
  EXPECT_EQ(started.count(), 1);

  // The next send reaches the server the program started.
  QSignalSpy finished(&h->conversation(), &appcore::ConversationController::requestFinished);
  h->conversation().send("hello again");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 30s));
  EXPECT_EQ(h->conversation().messages().back().content, "Hello! How can I help you today?");
}

// When starting fails, the user is offered the installation, which asks once more.
TEST_F(RuntimeTest, AServerThatCannotBeStartedIsOfferedForInstallation) {
  // No fake program is installed here, so agreeing to the start cannot succeed.
  build();
  QSignalSpy asked(h->core.get(), &appcore::AppCore::questionAsked);
  QSignalSpy status(h->core.get(), &appcore::AppCore::statusChanged);
  h->models().setSelected(models::ModelRef::server("llama3.2:1b"));
  h->conversation().send("hello?");
  EXPECT_EQ(answerNext(asked, true), chat::texts::kNotRunningTitle);
  EXPECT_EQ(answerNext(asked, true), chat::texts::kInstallTitle);
  const std::string site = base::addresses().ollamaWebsite;
  const auto& messages = h->conversation().messages();
  ASSERT_GE(messages.size(), 2u);
  // Read before the installer's own question is answered: the failure text is the last message
  // until the success text follows it.
  EXPECT_EQ(messages.back().content, chat::texts::couldNotStart(site));
  EXPECT_EQ(answerNext(asked, true), "Ollama Not Found");
  ASSERT_TRUE(waitFor(
      [&] { return h->conversation().messages().back().content == chat::texts::kOllamaInstalled; },
      60s));
  // The program must land under the application's own directory, in a folder named after the
  // architecture.
  EXPECT_TRUE(fs::is_regular_file(h->dir.path() / "resources" / "ollama" /
                                  (std::string("linux-") + platform::archName()) / "bin" /
                                  "ollama"));
  EXPECT_NE(statuses(status).size(), 0u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Quitting at any moment of the start-up sequence ends it at once: no partial file, no
// task, no child still running; only a server the program started keeps running.
TEST_F(RuntimeTest, QuittingAtAnyMomentLeavesNothingBehind) {
  // For each case, arrange runs before the core is built, and reached is polled during the
  // start-up until the moment to quit has come.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> reached;
  };
  const std::string archive =
      std::string("/release/ollama-linux-") + platform::archName() + ".tar.zst";
  // Held by pointer and captured by reference, so the conditions below see the new spy that each
  // round creates.
  std::unique_ptr<QSignalSpy> asked;
  std::unique_ptr<ScopedEnv> slowPull;
  // The slow delivery sends 8192 bytes every 20 ms, at most about 400 KB a second, so that
  // quitting falls in the middle of the download.
  const std::vector<Case> cases = {
      {"question open", [] {}, [&] { return asked->count() == 1; }},
      {"downloading",
       [&] { mirror.setDelivery(archive, Delivery().bytesPerWrite(8192).pause(20ms)); },
       [&] {
         // The condition is polled many times but must answer once: with one question the test is
         // 1 > 0 the first time and 1 > 1 from then on.
         if (asked->count() > answeredCount_) answerNext(*asked, true);
         return mirror.requestsTo(archive).size() == 1;
       }},
      {"pulling the model",
       [&] {
         // The mirror outlives the previous case, so its slow delivery is undone here; this time
         // the download has to finish, and the pull is what is held up.
         mirror.setDelivery(archive, Delivery());
         slowPull = std::make_unique<ScopedEnv>("FAKE_OLLAMA_STEP_MS", "5000");
       },
       [&] {
         if (asked->count() > answeredCount_) answerNext(*asked, true);
         for (const auto& [pid, args] : fakeRuns(pids()))
           if (args == "pull nomic-embed-text") return true;
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.reset();
    // The order matters: the core goes first so that it starts nothing new, then the server it
    // left running is ended through the process record, and only then is that record removed. A
    // surviving server would spare the next case its question.
    endFakeServers(pids());
    fs::remove(pids());
    answeredCount_ = 0;
    c.arrange();
    build();
    asked = std::make_unique<QSignalSpy>(h->core.get(), &appcore::AppCore::questionAsked);
    runtime().startInitialization();
    ASSERT_TRUE(waitFor(c.reached, 60s));
    // Lets the event loop run a little, so that the quit meets a step under way and not one that
    // has just begun.
    QTest::qWait(50);
    const auto begin = Clock::now();
    h->core->shutdown();
    // Far below the 5000 ms step set for the pull, so the shutdown has to cut the work short and
    // cannot simply wait for it.
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_EQ(h->core->tasks().running(), 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    for (const auto& [pid, args] : fakeRuns(pids())) {
      EXPECT_TRUE(args == "serve" || !processAlive(pid)) << args;
    }
  }
}

TEST_F(RuntimeTest, ThePromotionalLineRotatesEveryPeriodAndGivesTheLineBack) {
  build([](appcore::AppCoreOptions& o) { o.runtime.promoPeriod = 150ms; });
  QSignalSpy status(h->core.get(), &appcore::AppCore::statusChanged);
  QSignalSpy started(&runtime(), &appcore::RuntimeController::promotionStarted);
  const auto messages = appcore::RuntimeController::promoMessages();
  // Stops the test here if the list is shorter, before the indexes below are used.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[3], std::string("Your feature requests prioritized - Contact ") +
                             base::addresses().makerEmail);
  EXPECT_EQ(messages[4], "Visit tessaloom.example for AI consulting services");

  // A download that ends before the first change shows message 0 and then the status.
  runtime().startPromotionalDisplay();
  runtime().stopPromotionalDisplay();
  // Stopping twice must not send the status a second time.
  runtime().stopPromotionalDisplay();
  // Longer than two periods of 150 ms, so a timer left running would add a message to the list.
  QTest::qWait(400);
  EXPECT_EQ(statuses(status), (std::vector<std::string>{messages[0], "Checking Ollama status..."}));

  // A long one goes through all six and starts again; a second start changes nothing.
  status.clear();
  const auto begin = Clock::now();
  runtime().startPromotionalDisplay();
  runtime().startPromotionalDisplay();
  // One from the short display above and one from this pair of calls: the repeated start does not
  // signal.
  EXPECT_EQ(started.count(), 2);
  ASSERT_TRUE(waitFor([&] { return status.count() >= 2; }));
  // Message 0 shows at once, so the second status marks the first change; 140 ms allows the timer
  // to fire slightly early.
  EXPECT_GE(Clock::now() - begin, 140ms) << "the first change comes one period later";
  // Seven statuses are messages 0 to 5 and then message 0 again, which proves the wrap; the status
  // restored by stopping makes eight.
  ASSERT_TRUE(waitFor([&] { return status.count() >= 7; }));
  runtime().stopPromotionalDisplay();
  QTest::qWait(400);
  auto seen = statuses(status);
  ASSERT_GE(seen.size(), 8u);
  // Leaves out the last entry, which is the restored status. At index 6 the expected message is 6
  // % 6 = 0.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i], messages[i % 6]) << i;
  }
  EXPECT_EQ(seen.back(), "Checking Ollama status...");
}

}  // namespace
}  // namespace parlenza::test
