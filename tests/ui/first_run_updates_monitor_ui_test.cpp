// The first run, the update bar and the resource strip in the real window: the wizard
// greets a first start with the screen that fits, its buttons and check box do their work,
// a newer release shows in the bar until dismissed, and the header shows the figures.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QSignalSpy>
#include <mutex>

#include "appcore/monitor_controller.h"
#include "appcore/onboarding_controller.h"
#include "appcore/updates_controller.h"
#include "gui_harness.h"
#include "monitor/system_monitor.h"
#include "platform/platform.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kManifestPath = "/storage/v1/object/public/parlenza-releases/latest.json";
// This is a loopback address, so an update check in a test that uses it doesn't go out to the
// network.
constexpr const char* kNowhere = "http://127.0.0.1:9/latest.json";

/** Records the addresses handed to the browser. */
struct OpenedURLs {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::function<base::Status(const std::string&)> opener() {
    // The function keeps a pointer to this object, so the object must outlive the window that uses
    // it. The tests declare it before the harness for that reason.
    return [this](const std::string& url) -> base::Status {
      // The lock covers the append, so calls from several threads at once don't corrupt the list.
      std::lock_guard lock(mutex);
      urls.push_back(url);
      return {};
    };
  }
};

/** Figures made up by the test. */
struct FakeMetrics : platform::MetricsSource {
  // The figures are plain members, so a test can change them before it samples. 45.6 also checks
  // the rounding: the header must show 46%, where cutting off the decimals would give 45%.
  double cpu = 45.6;
  std::vector<platform::TemperatureSensor> sensors{{"cpu-thermal", 62}};
  // The measuring window and the cancel token are ignored, so the figure is there at once and a
  // test doesn't wait for a real measurement.
  base::Result<double> cpuPercent(std::chrono::milliseconds, const base::CancelToken&) override {
    return cpu;
  }
  base::Result<platform::MemoryFigures> memory() override {
    // The shift by 30 makes these 3 and 8 binary gigabytes, used and total, which the header shows
    // as 3.0/8.0GB.
    return platform::MemoryFigures{3ull << 30, 8ull << 30};
  }
  base::Result<std::vector<platform::TemperatureSensor>> temperatures() override { return sensors; }
};

// The wizard's text counts these, so adding a model here changes the expected "You have 2
// model(s)" in two tests.
std::vector<FakeModel> twoModels() {
  FakeModel a, b;
  a.name = "llama3.2:3b";
  b.name = "qwen2.5:7b";
  return {a, b};
}

QDialog* wizard() {
  return findDialog("Welcome to Parlenza");
}

/** The open wizard's body once the machine's state is known. */
QWidget* wizardBody() {
  QWidget* body = nullptr;
  // The dialog is looked up anew at each poll, since it may not exist yet, and body is set inside
  // the condition. If the wait runs out it stays null, so callers check it before use.
  waitUntil([&] { return wizard() && (body = wizard()->findChild<QWidget*>("welcomeBody")); });
  return body;
}

void closeDialogs() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
  QCoreApplication::processEvents();
}

TEST(Wizard, TheFirstStartGreetsOnceWithTheScreenThatFits) {
  auto metrics = std::make_shared<FakeMetrics>();
  // With background tasks on, the program makes its first-run check by itself. The other two
  // settings keep that start away from the network and from this machine's real figures.
  auto atStart = [&](ui::ChatGUIOptions& o) {
    o.startBackgroundTasks = true;
    o.core.updateManifestURL = kNowhere;
    o.core.monitor.source = metrics;
  };
  GuiHarness h;
  // The server has to exist before it can be given models, so the harness starts plainly first and
  // is then restarted with the options under test. The second start finds both models in place.
  h.server->setModels(twoModels());
  h.restart(GuiHarnessOptions().with(atStart));
  h->prepareRun();

  // The check runs once the event loop does; the dialog may first say it is looking.
  ASSERT_TRUE(waitUntil([] { return wizard() != nullptr; }));
  // The wizard's parent may be a widget inside the main window, so the comparison is made with the
  // window that contains it.
  EXPECT_EQ(wizard()->parentWidget()->window(), h->window());
  QWidget* body = wizardBody();
  ASSERT_NE(body, nullptr);
  QStringList texts;
  for (auto* label : body->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("You have 2 model(s) installed and ready to use."))
      << texts.join("|").toStdString();
  // The flag is checked while the wizard is still open, so it is stored by the greeting itself and
  // doesn't depend on how the user leaves the dialog.
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kHasRunBefore), true);
  findButton(wizard(), "Get Started")->click();
  EXPECT_TRUE(waitUntil([] { return wizard() == nullptr; }));

  // The next start: the same check opens nothing.
  h.restart(
      GuiHarnessOptions().with([](ui::ChatGUIOptions& o) { o.core.updateManifestURL = kNowhere; }));
  h->prepareRun();
  // Background tasks weren't switched on for this start, so the check is called directly. That
  // gives a definite moment after which no wizard may be there, without waiting for something that
  // shouldn't happen.
  h->checkFirstRun();
  QCoreApplication::processEvents();
  EXPECT_EQ(wizard(), nullptr);
}

TEST(Wizard, EachScreenShowsItsTextsAsWritten) {
  struct Line {
    const char* text;
    // The defaults describe a plain wrapped paragraph, and the table writes only what differs, in
    // the order bold, italic, wrapped. For example, {"Happy chatting!", false, true, false} is
    // italic and doesn't wrap.
    bool bold = false;
    bool italic = false;
    bool wrapped = true;
  };
  struct Case {
    const char* what;
    bool server;
    std::vector<FakeModel> models;
    std::vector<Line> lines;
    // These are the buttons inside the body alone. "Get Started" lies outside it, which is why the
    // case with two models has an empty list and the button is still looked for in the whole
    // wizard.
    std::vector<const char*> buttons;
  };
  const std::vector<Case> cases = {
      {"no server",
       false,
       {},
       {{"Welcome to Parlenza!", true},
        {"Your Private AI Assistant", false, true, false},
        {"✅ 100% Private - All processing on your machine"},
        {"✅ Smart Model Organization - Grouped by size and purpose"},
        {"✅ Document Intelligence - Built-in RAG for your documents"},
        {"✅ No Limits - Unlimited usage, no subscriptions"},
        {"⚠️ Ollama Not Detected", true, false, false},
        {"Parlenza requires Ollama to run local AI models."},
        {"Quick Setup:", true, false, false},
        {"1. Visit ollama.com"},
        {"2. Download and install Ollama for your system"},
        {"3. Restart Parlenza"},
        {"Ollama is free, open-source, and takes just a few minutes to install.", false, true}},
       {"Open ollama.com"}},
      {"a server without models",
       true,
       {},
       {{"Welcome to Parlenza!", true},
        {"Your Private AI Assistant", false, true},
        {"🚀 Get Started with a Model", true},
        {"You don't have any AI models installed yet. We recommend starting with llama3.2:1b - a "
         "fast, lightweight model perfect for getting started."},
        {"llama3.2:1b Features:", true},
        {"⚡ Fast responses on most hardware"},
        {"📦 Small download (~1.3 GB)"},
        {"🎯 Good for general chat and learning"},
        {"💻 Works well on laptops"},
        {"You can always download larger, more powerful models later!", false, true}},
       {"Download llama3.2:1b", "Skip - I'll choose later"}},
      {"a server with two models",
       true,
       twoModels(),
       {{"Welcome to Parlenza!", true},
        {"Your Private AI Assistant", false, true, false},
        {"✨ You're All Set!", true, false, false},
        {"You have 2 model(s) installed and ready to use."},
        {"Quick Tips:", true, false, false},
        {"🎯 Click the model button to browse all available models"},
        {"📚 Use the Knowledge Base to chat with your documents"},
        {"💾 Your conversations are automatically saved"},
        {"🔍 Use the prompt library for common tasks"},
        {"Happy chatting!", false, true, false}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuiHarness h(c.server ? GuiHarnessOptions() : GuiHarnessOptions().noServer());
    // Without a server the harness leaves this pointer null, so models can be set only in the
    // other cases.
    if (h.server) h.server->setModels(c.models);
    h->prepareRun();
    h->showOnboardingWizard();
    ASSERT_NE(wizard(), nullptr);
    QWidget* body = wizardBody();
    ASSERT_NE(body, nullptr);
    // findChildren follows the order in which the children were added, so the table must list the
    // labels in that same order. A new line on a screen needs its entry at the same place in the
    // table.
    const auto labels = body->findChildren<QLabel*>();
    // This stops the case on a mismatch, since the loop below uses the table's index to reach into
    // the labels.
    ASSERT_EQ(labels.size(), static_cast<qsizetype>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const Line& want = c.lines[i];
      QLabel* got = labels[static_cast<qsizetype>(i)];
      EXPECT_EQ(got->text().toStdString(), want.text);
      EXPECT_EQ(got->font().bold(), want.bold) << want.text;
      EXPECT_EQ(got->font().italic(), want.italic) << want.text;
      EXPECT_EQ(got->wordWrap(), want.wrapped) << want.text;
    }
    std::vector<std::string> buttons;
    for (auto* b : body->findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
    // The whole lists are compared, so an extra, missing or reordered button fails as well.
    EXPECT_EQ(buttons, std::vector<std::string>(c.buttons.begin(), c.buttons.end()));
    auto* skip = wizard()->findChild<QCheckBox*>("skipWizardCheck");
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->text(), "Don't show this wizard again");
    EXPECT_NE(findButton(wizard(), "Get Started"), nullptr);
    closeDialogs();
  }
}

TEST(Wizard, ButtonsDoTheirWorkAndCloseTheWizardAtOnce) {
  OpenedURLs opened;
  {
    // The inner block ends this window before the environment is changed and a second harness
    // starts.
    GuiHarness h(GuiHarnessOptions().noServer().with(
        [&](ui::ChatGUIOptions& o) { o.core.openURL = opened.opener(); }));
    h->prepareRun();
    h->showOnboardingWizard();
    ASSERT_NE(wizardBody(), nullptr);
    findButton(wizard(), "Open ollama.com")->click();
    EXPECT_TRUE(waitUntil([] { return wizard() == nullptr; }));
    // Comparing the complete list also shows that the click opened one address and no more.
    EXPECT_EQ(opened.urls, std::vector<std::string>{"https://ollama.com"});
  }

  // The download asks the command-line program what is installed (nothing), then pulls
  // through the server.
  TempDir bin;
  installFakeOllamaCli(bin.path());
  ScopedEnv path("PATH", bin.path().string() + ":" + platform::getEnv("PATH").value_or("/usr/bin"));
  // A value set on the developer's machine could lead the program to another executable, so the
  // variable is removed for this test.
  ScopedEnv bundled("BUNDLED_OLLAMA_PATH", std::nullopt);
  ScopedEnv listed("FAKE_OLLAMA_MODELS", "");
  GuiHarness h;
  // The reply is held back so that the download is still running when the window is checked; a
  // finished one might already have left the display.
  h.server->setDelivery("/api/pull", Delivery().hold());
  h->prepareRun();
  h->showOnboardingWizard();
  ASSERT_NE(wizardBody(), nullptr);
  findButton(wizard(), "Download llama3.2:1b")->click();
  // The wizard closes without waiting for the download, which shows in the window.
  EXPECT_TRUE(waitUntil([] { return wizard() == nullptr; }));
  EXPECT_TRUE(downloadContainer(h)->isVisible());
  // The request is sent only after the command-line program has been asked, so it has to be
  // awaited. The next line needs at least one entry to read.
  ASSERT_TRUE(h.server->waitForRequests("/api/pull", 1));
  EXPECT_NE(h.server->requestsTo("/api/pull")[0].body.find("llama3.2:1b"), std::string::npos);
  // The held download would otherwise still be running when the wizard opens again for the second
  // button.
  h->core().models().cancelDownload();

  // Nothing was installed by the cancelled download, so the same screen returns, with its button
  // for skipping.
  h->showOnboardingWizard();
  ASSERT_NE(wizardBody(), nullptr);
  findButton(wizard(), "Skip - I'll choose later")->click();
  EXPECT_TRUE(waitUntil([] { return wizard() == nullptr; }));
}

TEST(Wizard, TheCheckBoxStartsClearAndIsStoredAtEachChange) {
  GuiHarness h(GuiHarnessOptions().noServer());
  // The setting is stored as true beforehand to show two things: calling showOnboardingWizard()
  // opens the wizard regardless, and the check box doesn't take over the stored value. The two
  // clicks then store true and false in turn.
  h.prefs->setBool(base::prefkeys::kSkipOnboardingWizard, true);
  h->prepareRun();
  h->showOnboardingWizard();
  ASSERT_NE(wizard(), nullptr);
  auto* skip = wizard()->findChild<QCheckBox*>("skipWizardCheck");
  ASSERT_NE(skip, nullptr);
  EXPECT_FALSE(skip->isChecked());
  skip->click();
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kSkipOnboardingWizard), true);
  skip->click();
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kSkipOnboardingWizard), false);

  // The menu entry while the wizard is open brings that one forward; no second one opens.
  h->showOnboardingWizard();
  int open = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w);
        d && d->isVisible() && d->windowTitle() == "Welcome to Parlenza")
      ++open;
  EXPECT_EQ(open, 1);
  closeDialogs();
}

TEST(UpdateBar, ANewerReleaseShowsUntilTheUserDismissesIt) {
  FakeOllama releases;
  releases.setHandler(kManifestPath, [](const RecordedRequest&) {
    return FakeReply::json(200, R"({"version":"1.2.0","downloads":{
        "linux-amd64":"https://releases.example/p-1.2.0.tar.gz",
        "linux-arm64":"https://releases.example/p-1.2.0.tar.gz",
        "windows-amd64-setup":"https://releases.example/p-1.2.0.exe"}})");
  });
  OpenedURLs opened;
  // Both starts in this test use the same options, so what differs the second time comes from the
  // stored preferences.
  auto atStart = [&](ui::ChatGUIOptions& o) {
    o.startBackgroundTasks = true;
    o.core.updateManifestURL = releases.baseUrl() + kManifestPath;
    o.core.openURL = opened.opener();
    o.core.monitor.source = std::make_shared<FakeMetrics>();
  };
  GuiHarness h(GuiHarnessOptions().with(atStart));
  // This marks the program as already used, so that the background start doesn't open the wizard
  // over the window.
  h.prefs->setBool(base::prefkeys::kHasRunBefore, true);
  h->prepareRun();

  QWidget* bar = updateNotificationBar(h);
  ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
  auto* label = windowChild<QLabel>(h.gui.get(), "updateLabel");
  EXPECT_EQ(label->text(), "New version available: v1.2.0");
  EXPECT_TRUE(label->font().bold());

  windowChild<QPushButton>(h.gui.get(), "updateNowButton")->click();
  // The click must have handed over the address by the time it returns; the check is fatal because
  // the next line reads the first entry.
  ASSERT_EQ(opened.urls.size(), 1u);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The ending
  // is left open because the manifest gives an archive for one platform and a setup program for
  // another.
  EXPECT_EQ(opened.urls[0].rfind("https://releases.example/p-1.2.0", 0), 0u);
  EXPECT_TRUE(bar->isVisible()) << "the bar stays after Update Now";

  windowChild<QPushButton>(h.gui.get(), "updateDismissButton")->click();
  EXPECT_FALSE(bar->isVisible());
  // The stored version is written as in the manifest, without the "v" that the label puts in
  // front.
  EXPECT_EQ(h.prefs->getString(base::prefkeys::kSkippedVersion), "1.2.0");

  // The next start asks again and keeps quiet about the dismissed version.
  h.restart(GuiHarnessOptions().with(atStart));
  // The restart makes a new controller, so the spy can't be set up earlier, and after prepareRun()
  // it might miss the signal.
  QSignalSpy checked(&h->core().updates(), &appcore::UpdatesController::checkFinished);
  h->prepareRun();
  // The bar is also hidden before any answer has come, so its absence means something only after
  // the check has finished.
  ASSERT_TRUE(waitUntil([&] { return checked.count() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(releases.requestsTo(kManifestPath).size(), 2u);
  EXPECT_FALSE(updateNotificationBar(h)->isVisible());
}

class MonitorStrip : public ::testing::Test {
 protected:
  // The settings are written while the options are being prepared, before the window is built, so
  // the header is laid out from them from the start.
  void build(std::function<void(base::Preferences&)> settings = {}) {
    h.restart(GuiHarnessOptions().noServer().with([this, settings](ui::ChatGUIOptions& o) {
      if (settings) settings(*o.core.prefs);
      o.core.monitor.source = metrics;
      // With an hour between samples only the first one falls within a test, so the figures can't
      // change again while they are compared.
      o.core.monitor.period = 1h;
    }));
    h->prepareRun();
  }
  QLabel* label(const char* name) {
    QWidget* box = windowChild<QWidget>(h.gui.get(), "systemMonitorBox");
    // A null result means that the figure has no label in the header at all, which several tests
    // check for.
    return box ? box->findChild<QLabel*>(name) : nullptr;
  }
  void sampleOnce() {
    // The spy is in place before sampling starts, so the first signal can't be missed.
    QSignalSpy updated(&h->core().monitor(), &appcore::MonitorController::metricsUpdated);
    h->core().monitor().start();
    ASSERT_TRUE(waitUntil([&] { return updated.count() == 1; }));
    // This lets updates that are still queued reach the labels before a test reads them.
    QCoreApplication::processEvents();
  }

  // This member comes before the harness, so it is created first and destroyed last. The shared
  // pointer lets a test change the figures of the source the monitor is using.
  std::shared_ptr<FakeMetrics> metrics = std::make_shared<FakeMetrics>();
  GuiHarness h{GuiHarnessOptions().noServer()};
};

TEST_F(MonitorStrip, DefaultsShowTheProcessorLoadAndTheTemperature) {
  build();
  QLabel* cpu = label("monitorCpuLabel");
  ASSERT_NE(cpu, nullptr);
  // Before the first sample a placeholder stands in for the figure, and the label is already
  // there.
  EXPECT_EQ(cpu->text(), "💻 --");
  // The interval in this text is fixed wording and doesn't follow the period, which is an hour in
  // this fixture.
  EXPECT_EQ(cpu->toolTip(),
            "CPU Usage: --\n\nReal-time processor utilization.\nUpdates every 2 seconds.");
  // Graphics load and memory are off unless chosen, and then their labels aren't created, not
  // merely hidden.
  EXPECT_EQ(label("monitorGpuLabel"), nullptr);
  EXPECT_EQ(label("monitorMemLabel"), nullptr);
  sampleOnce();
  EXPECT_EQ(cpu->text(), "💻 46%");
  QLabel* temp = label("monitorTempLabel");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->isVisible());
  EXPECT_EQ(temp->text(), "🌡️ 62°C");
  EXPECT_EQ(temp->toolTip(),
            "CPU Temperature\n\nReal-time processor temperature.\nUpdates every 2 seconds.");
  // A reader hears the figure, and what it measures as the description.
  EXPECT_EQ(cpu->accessibleDescription(), "Processor load");
}

TEST_F(MonitorStrip, EveryFigureInTheChosenMode) {
  build([](base::Preferences& p) {
    p.setBool(monitor::prefkeys::kGpu, true);
    p.setBool(monitor::prefkeys::kMem, true);
    p.setString(monitor::prefkeys::kDisplay, "labels");
  });
  sampleOnce();
  std::vector<std::string> shown;
  auto* strip = windowChild<QWidget>(h.gui.get(), "systemMonitorStrip");
  ASSERT_NE(strip, nullptr);
  // Only visible labels are collected, in the order they were added, so the comparison covers both
  // the choice and the sequence of the figures.
  for (auto* l : strip->findChildren<QLabel*>())
    if (l->isVisible()) shown.push_back(l->text().toStdString());
  // The made-up source gives no graphics figure, and it appears as 0%. Memory keeps its symbol in
  // this mode, while the other three change to words.
  EXPECT_EQ(shown, (std::vector<std::string>{"CPU: 46%", "GPU: 0%", "Temp: 62°C", "💾 3.0/8.0GB"}));
  EXPECT_EQ(label("monitorMemLabel")->toolTip(),
            "Memory Usage: --\n\nRAM utilization.\nUpdates every 2 seconds.");
  EXPECT_EQ(label("monitorGpuLabel")->toolTip(),
            "GPU Usage: --\n\nGraphics processor utilization.\nUpdates every 2 seconds.");
}

TEST_F(MonitorStrip, TheHeaderStaysStillAsTheFiguresChange) {
  // From the first "--" to the widest figures: a full processor and the hottest reading kept.
  metrics->cpu = 100;
  metrics->sensors = {{"cpu-thermal", 149.4}};
  for (const char* mode : {"compact", "labels"}) {
    SCOPED_TRACE(mode);
    build([mode](base::Preferences& p) {
      p.setBool(monitor::prefkeys::kMem, true);
      p.setString(monitor::prefkeys::kDisplay, mode);
    });
    // The model button shares the header with the figures, so a label that grew with its text
    // would move or squeeze it.
    auto* model = windowChild<QWidget>(h.gui.get(), "modelSelectButton");
    ASSERT_NE(model, nullptr);
    // Size changes travel up the nested layouts one posted event at a time.
    auto settle = [] {
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settle();
    // This is a copy of the rectangle, so later layout changes don't alter what the new one is
    // compared with.
    const QRect before = model->geometry();
    sampleOnce();
    settle();
    // This proves that the wide figures have arrived; without it an unchanged header could simply
    // mean that nothing was updated.
    EXPECT_EQ(label("monitorCpuLabel")->text(),
              mode == std::string("compact") ? "💻 100%" : "CPU: 100%");
    EXPECT_EQ(model->geometry(), before);
    for (const char* name : {"monitorCpuLabel", "monitorTempLabel", "monitorMemLabel"}) {
      QLabel* l = label(name);
      ASSERT_NE(l, nullptr) << name;
      EXPECT_TRUE(l->isVisible()) << name;
      // Staying still isn't enough, since a label of fixed width could do so by cutting its text.
      // The room kept while "💻 --" is shown must also hold "💻 100%".
      EXPECT_GE(l->width(), l->sizeHint().width())
          << name << " is cut: " << l->text().toStdString();
    }
  }
}

TEST_F(MonitorStrip, WithoutAReadingAtTheStartTheTemperatureStaysOut) {
  // A reading of 200 is discarded, whereas the 149.4 of the test above is kept, so the monitor
  // starts here without a usable temperature.
  metrics->sensors = {{"cpu-thermal", 200}};
  build();
  sampleOnce();
  // The label is removed and not just hidden, and that may take a few rounds of events. The
  // processor load next to it must go on working.
  EXPECT_TRUE(waitUntil([&] { return label("monitorTempLabel") == nullptr; }));
  EXPECT_EQ(label("monitorCpuLabel")->text(), "💻 46%");
}

TEST_F(MonitorStrip, SwitchedOffTheHeaderHasNoFiguresAndNothingSamples) {
  build([](base::Preferences& p) { p.setBool(monitor::prefkeys::kEnabled, false); });
  QWidget* box = windowChild<QWidget>(h.gui.get(), "systemMonitorBox");
  // The box itself stays in the window, empty, so code that looks it up still finds it.
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->findChildren<QLabel*>().isEmpty());
  // Sampling is asked for outright, so it is the setting that prevents it and not the lack of a
  // start.
  h->core().monitor().start();
  EXPECT_FALSE(h->core().monitor().sampling());
}

TEST(MonitorStripLive, ThisMachinesProcessorLoadShows) {
  // No metrics source is set here, so the figure comes from the machine that runs the test. That
  // is why only its form and range can be checked.
  GuiHarness h(GuiHarnessOptions().noServer().with([](ui::ChatGUIOptions& o) {
    o.startBackgroundTasks = true;
    o.core.updateManifestURL = kNowhere;
  }));
  h.prefs->setBool(base::prefkeys::kHasRunBefore, true);
  h->prepareRun();
  auto* cpu = windowChild<QLabel>(h.gui.get(), "monitorCpuLabel");
  ASSERT_NE(cpu, nullptr);
  // The first sample is taken at once (timed with a fake source in the core's tests); a
  // loaded machine may take longer than the 0.5 s window to report it.
  ASSERT_TRUE(waitUntil([&] { return cpu->text() != "💻 --"; })) << cpu->text().toStdString();
  const QString text = cpu->text();
  ASSERT_TRUE(text.startsWith("💻 ") && text.endsWith("%")) << text.toStdString();
  bool number = false;
  // The symbol takes two UTF-16 units and the space one, so the digits begin at 3, and the percent
  // sign makes four units to leave out. "💻 46%" has 6 units: mid(3, 2) gives "46".
  const int percent = text.mid(3, text.size() - 4).toInt(&number);
  // toInt returns 0 for text that isn't a number, which would pass the range check below, so its
  // success flag is tested as well.
  EXPECT_TRUE(number) << text.toStdString();
  EXPECT_GE(percent, 0);
  EXPECT_LE(percent, 100);
}

}  // namespace
}  // namespace parlenza::test
