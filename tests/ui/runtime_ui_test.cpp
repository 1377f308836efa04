// The model server's dialogs in the real window: a failed send that leads through starting
// and installing the server, the embedding model's download at start-up, and quitting while
// the installer works.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "appcore/runtime_controller.h"
#include "base/app_info.h"
#include "chat/chat_texts.h"
#include "gui_harness.h"
#include "models/model_ref.h"
#include "platform/platform.h"
#include "support/fake_machine.h"

namespace parlenza::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Walks the model server's dialogs by title, button and label, with FakeMachine standing in for
// the download mirror and the installed programs. A test sets up the machine first (delivery
// speed, host, fake command line), then calls start(), which reads the host and shortens the
// controller's timing, and then waits for one dialog after another. Label texts are read by object
// name; a missing dialog or label gives a text naming the label, so a failed comparison says what
// was not found.
QString labelText(QDialog* dialog, const char* name) {
  auto* label = dialog ? dialog->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
  return label ? label->text() : QStringLiteral("(no label %1)").arg(QLatin1String(name));
}

/** Saves a picture of the dialog when PARLENZA_TEST_SHOTS names a folder (to look at it). */
void shoot(QWidget* widget, const char* name) {
  // An unset or empty variable means no pictures. The folder must exist already: save() does not
  // create it, and its result is not checked, so a picture that cannot be written fails no test.
  const auto folder = platform::getEnv("PARLENZA_TEST_SHOTS");
  if (!widget || !folder || folder->empty()) return;
  widget->grab().save(QString::fromStdString(*folder + "/" + name + ".png"));
}

class RuntimeWindowTest : public ::testing::Test, protected FakeMachine {
 protected:
  // The window goes first, while the FakeMachine base with its mirror and folders is still there.
  ~RuntimeWindowTest() override { h.reset(); }

  static std::string archiveName() { return releaseArchiveName(); }

  // Set `host` before calling this: the endpoint is parsed from it here, and the result is
  // dereferenced unchecked, so it must be valid. With `startUpSequence` false the background tasks
  // stay off, and no start-up dialog gets in the way of the test's own steps.
  void start(bool startUpSequence = false) {
    h = std::make_unique<GuiHarness>(
        GuiHarnessOptions().noServer().with([this, startUpSequence](ui::ChatGUIOptions& o) {
          o.core.endpoint = *ollama::Endpoint::parse(host);
          o.startBackgroundTasks = startUpSequence;
          auto& t = o.core.runtime.timing;
          // Steps of 20 to 50 ms keep the controller's waiting short beside the 30 s that
          // waitForDialog allows.
          t.poll = 50ms;
          t.servicePolls = 2;
          t.startPolls = 200;
          t.noProgramPolls = 2;
          t.verifyAttempts = 3;
          t.verifyPause = 20ms;
          t.displayInterval = 20ms;
          t.watcherStep = 50ms;
        }));
    h->gui->prepareRun();
  }

  // Gives null when the time runs out, so callers assert on the result before using it. The lambda
  // stores what the last poll found, which is why the result of waitUntil is not needed.
  QDialog* waitForDialog(const QString& title, std::chrono::milliseconds t = 30s) {
    QDialog* d = nullptr;
    waitUntil([&] { return (d = findDialog(title)) != nullptr; }, t);
    return d;
  }

  std::vector<std::string> leftovers() const { return FakeMachine::leftovers(h->dir.path()); }

  std::unique_ptr<GuiHarness> h;
};

// "Ollama Not Running" → Yes → nothing to start → "Install Ollama?" → Yes → "Ollama Not
// Found" → Yes → the progress dialog with the banner in the status line → "Success".
TEST_F(RuntimeWindowTest, AFailedSendLeadsThroughStartingToInstallingTheServer) {
  // Sent in small pieces with pauses, so that the progress dialog stays up long enough to be read.
  // Set before start(), ahead of any request.
  mirror.setDelivery("/release/" + archiveName(), Delivery().bytesPerWrite(16384).pause(10ms));
  start();
  auto& core = h->gui->core();
  core.models().setSelected(models::ModelRef::server("llama3.2:1b"));
  inputEntry(h->gui)->setFocus();
  QTest::keyClicks(inputEntry(h->gui), "hello?");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Return);

  QDialog* notRunning = waitForDialog(chat::texts::kNotRunningTitle);
  ASSERT_NE(notRunning, nullptr);
  shoot(notRunning, "not-running");
  findButton(notRunning, "Yes")->click();

  QDialog* offer = waitForDialog(chat::texts::kInstallTitle);
  ASSERT_NE(offer, nullptr);
  // The chat must already say that the server could not be started when the offer to install
  // appears.
  EXPECT_EQ(core.conversation().messages().back().content,
            chat::texts::couldNotStart(base::addresses().ollamaWebsite));
  findButton(offer, "Yes")->click();

  QDialog* notFound = waitForDialog("Ollama Not Found");
  ASSERT_NE(notFound, nullptr);
  shoot(notFound, "not-found");
  findButton(notFound, "Yes")->click();

  QDialog* progress = waitForDialog("Installing Ollama");
  ASSERT_NE(progress, nullptr);
  // Waits for the prefix, since the status may show another text before the download begins.
  ASSERT_TRUE(waitUntil([&] {
    return labelText(progress, "installerStatus").startsWith("Downloading: ");
  })) << labelText(progress, "installerStatus").toStdString();
  EXPECT_EQ(labelText(progress, "installerSteps").toStdString(),
            ollama::dialog_texts::kStepsDownload);
  EXPECT_EQ(statusLabel(h->gui)->text().toStdString(),
            appcore::RuntimeController::promoMessages()[0]);
  EXPECT_NE(findButton(progress, "Cancel"), nullptr);
  shoot(progress, "installing");

  // Twice the usual limit, as the rest of the slowed download and the installation both fall into
  // this wait.
  QDialog* success = waitForDialog("Success", 60s);
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(labelText(success, "styledInfoText"), "Ollama has been installed successfully!");
  shoot(success, "installed");
  EXPECT_FALSE(findDialog("Installing Ollama"));
  ASSERT_TRUE(waitUntil([&] {
    return core.conversation().messages().back().content == chat::texts::kOllamaInstalled;
  }));
  EXPECT_FALSE(core.runtime().isShowingPromo());
  // The text that returns to the status line is not fixed here; it just must not be one of the
  // banner's messages.
  const auto promos = appcore::RuntimeController::promoMessages();
  EXPECT_EQ(std::find(promos.begin(), promos.end(), statusLabel(h->gui)->text().toStdString()),
            promos.end())
      << "the banner gave the status line back";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// At start-up, with the server running but without the embedding model, the model is pulled
// in the "Downloading Model" dialog; "Cancel" ends the pull and says so.
TEST_F(RuntimeWindowTest, TheStartUpPullOfTheEmbeddingModelShowsItsDialogAndCanBeCancelled) {
  FakeOllama server;
  host = server.hostValue();
  installFakeOllamaCli(bin.path());
  // Draws out the fake program's steps to 5 s, so the pull is still running when Cancel is
  // clicked.
  ScopedEnv slow{"FAKE_OLLAMA_STEP_MS", "5000"};
  // The fake server's list of models: it has one, but not nomic-embed-text, which is what sets off
  // the pull.
  writeFile(dir.file("state"), "llama3.2:1b\n");
  const auto begin = Clock::now();
  start(/*startUpSequence=*/true);

  QDialog* dialog = waitForDialog("Downloading Model");
  ASSERT_NE(dialog, nullptr);
  EXPECT_GE(Clock::now() - begin, 450ms) << "the sequence waits for the event loop to run";
  EXPECT_EQ(labelText(dialog, "installerStatus"), "Downloading nomic-embed-text...");
  ASSERT_TRUE(
      waitUntil([&] { return labelText(dialog, "installerDetail").startsWith("Elapsed: "); }));
  auto* bar = dialog->findChild<QProgressBar*>("installerProgress");
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(bar->value(), 0);
  shoot(dialog, "downloading-model");

  // The process id is needed to check that the program itself ends, not just its dialog; 0 means
  // not found yet.
  int pull = 0;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& [pid, args] : fakeRuns(dir.file("pids")))
      if (args == "pull nomic-embed-text") pull = pid;
    return pull != 0;
  }));
  findButton(dialog, "Cancel")->click();
  QDialog* error = waitForDialog("Error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(labelText(error, "styledInfoText").startsWith("Failed to download model: "))
      << labelText(error, "styledInfoText").toStdString();
  // The limit of 2 s is shorter than the 5 s step, so the process has to be stopped: finishing its
  // step by itself would take too long.
  EXPECT_TRUE(waitUntil([&] { return !processAlive(pull); }, 2s));
  EXPECT_FALSE(findDialog("Downloading Model"));
  shoot(error, "model-cancelled");
}

// Closing the window while the server downloads ends every wait at once and leaves no
// partial file.
TEST_F(RuntimeWindowTest, QuittingDuringTheInstallEndsAtOnceAndLeavesNothing) {
  // Writes a quarter the size and pauses five times as long as in the install test above, so the
  // download is still under way at shutdown.
  mirror.setDelivery("/release/" + archiveName(), Delivery().bytesPerWrite(4096).pause(50ms));
  // With the start-up sequence on and no server running, the installer is offered without a
  // message being sent first.
  start(/*startUpSequence=*/true);
  QDialog* notFound = waitForDialog("Ollama Not Found");
  ASSERT_NE(notFound, nullptr);
  findButton(notFound, "Yes")->click();
  // The request must have reached the mirror; quitting before that would not interrupt a download.
  ASSERT_TRUE(
      waitUntil([&] { return mirror.requestsTo("/release/" + archiveName()).size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return findDialog("Installing Ollama") != nullptr; }));
  // Gives the download time to write something, so the check for leftovers has a partial file to
  // look for.
  QTest::qWait(100);

  const auto begin = Clock::now();
  h->gui->shutdown();
  EXPECT_LT(Clock::now() - begin, 2s);
  // Checked right after shutdown() returns, with no wait: the tasks must have ended by then, not
  // soon after.
  EXPECT_EQ(h->gui->core().tasks().running(), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace parlenza::test
