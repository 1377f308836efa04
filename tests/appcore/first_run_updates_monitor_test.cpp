// The first run, the update check and the system monitor without a window: when the
// wizard is due and which screen fits, a newer release announced until dismissed and
// silence on every failure, and sampling that starts at once and ends with the program.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <mutex>

#include "appcore/core_harness.h"
#include "appcore/monitor_controller.h"
#include "appcore/onboarding_controller.h"
#include "appcore/updates_controller.h"
#include "base/preferences.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

// The fake release server is keyed by this path and the core's manifest address ends in it, so
// both must use the same constant for a check to reach the prepared reply.
constexpr const char* kManifestPath = "/storage/v1/object/public/parlenza-releases/latest.json";

/** Records the addresses handed to the browser. */
struct OpenedURLs {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::function<base::Status(const std::string&)> opener() {
    // The returned function holds a pointer to this object, so the object must outlive every core
    // that was given the opener. In the fixture it does: the harness is local to the test body and
    // goes first.
    return [this](const std::string& url) -> base::Status {
      std::lock_guard lock(mutex);
      // The address is recorded before the failure is reported, so a failed attempt still counts
      // as an attempt in `urls`.
      urls.push_back(url);
      if (!failure.empty()) return base::Error(failure);
      return {};
    };
  }
  std::string failure;  // when set, opening fails with this reason
};

// --- first run ---

TEST(FirstRun, TheWizardIsDueOnTheFirstStartOnly) {
  CoreHarness h;
  QSignalSpy due(&h->onboarding(), &appcore::OnboardingController::wizardDue);
  h->onboarding().checkFirstRun();
  EXPECT_EQ(due.count(), 1);
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kHasRunBefore), true);

  // The restart replaces the core but keeps the folder and the preferences, which is how the
  // second start can know of the first. The old spy watched an object that is now gone, hence the
  // new one.
  h.restart();
  QSignalSpy again(&h->onboarding(), &appcore::OnboardingController::wizardDue);
  h->onboarding().checkFirstRun();
  EXPECT_EQ(again.count(), 0);
}

TEST(FirstRun, ASkippedWizardStaysClosedAndTheFirstStartStillCounts) {
  CoreHarness h;
  // The core already exists at this point, so the test also needs checkFirstRun() to look at the
  // preference when called, not when the core was made.
  h.prefs->setBool(base::prefkeys::kSkipOnboardingWizard, true);
  QSignalSpy due(&h->onboarding(), &appcore::OnboardingController::wizardDue);
  h->onboarding().checkFirstRun();
  EXPECT_EQ(due.count(), 0);
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kHasRunBefore), true);

  h->onboarding().setSkipWizard(false);
  EXPECT_EQ(h.prefs->getBool(base::prefkeys::kSkipOnboardingWizard), false);
}

TEST(FirstRun, TheScreenFitsTheMachineOnceModelsHaveBeenLookedFor) {
  FakeModel a, b;
  a.name = "llama3.2:3b";
  b.name = "qwen2.5:7b";
  struct Case {
    const char* what;
    bool server;
    std::vector<FakeModel> models;
    appcore::WelcomeScreen screen;
    int count;
  };
  const std::vector<Case> cases = {
      {"no server", false, {}, appcore::WelcomeScreen::NoOllama, 0},
      {"a server without models", true, {}, appcore::WelcomeScreen::StarterModel, 0},
      {"a server with two models", true, {a, b}, appcore::WelcomeScreen::Ready, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoreHarness h(c.server);
    // Without a server the pointer is null and the core was built on the refused address, so there
    // is nothing to set up for that case.
    if (h.server) h.server->setModels(c.models);
    // Asked before any discovery pass has run: the answer waits for one.
    std::optional<appcore::SetupState> state;
    // The answer may come later through the event loop; the optional tells "not answered yet"
    // apart from an answer with zero models.
    h->onboarding().checkSetup([&](appcore::SetupState s) { state = s; });
    ASSERT_TRUE(waitFor([&] { return state.has_value(); }));
    EXPECT_EQ(state->screen(), c.screen);
    EXPECT_EQ(state->installedModels, c.count);
  }
}

TEST(FirstRun, TheWizardWaitsForTheStartUpPassInsteadOfStartingItsOwn) {
  FakeModel a;
  a.name = "llama3.2:3b";
  CoreHarness h;
  h.server->setModels({a});
  // The start-up pass is slow to answer: the wizard's count must come from it.
  Delivery slow;
  // The delay keeps the first pass in flight while checkSetup() is called just after it. With an
  // instant reply the pass might be over by then, and the waiting would go untested.
  slow.delay = 300ms;
  h.server->setDelivery("/api/tags", slow);
  h->models().startDiscovery();
  std::optional<appcore::SetupState> state;
  h->onboarding().checkSetup([&](appcore::SetupState s) { state = s; });
  ASSERT_TRUE(waitFor([&] { return state.has_value(); }));
  EXPECT_EQ(state->screen(), appcore::WelcomeScreen::Ready);
  EXPECT_EQ(state->installedModels, 1);
  // One model list for the start-up pass and one for "is the server there"; no second pass.
  EXPECT_EQ(h.server->requestsTo("/api/tags").size(), 2u);
}

TEST(FirstRun, AServerThatAnswersWithAnErrorIsNotCountedAsInstalled) {
  CoreHarness h;
  // The body is a well-formed, empty model list, so only the status 500 can tell this server from
  // a working one without models.
  h.server->setHandler(
      "/api/tags", [](const RecordedRequest&) { return FakeReply::json(500, R"({"models":[]})"); });
  std::optional<appcore::SetupState> state;
  h->onboarding().checkSetup([&](appcore::SetupState s) { state = s; });
  ASSERT_TRUE(waitFor([&] { return state.has_value(); }));
  EXPECT_FALSE(state->ollamaInstalled);
}

// --- update check ---

class UpdateCheck : public ::testing::Test {
 protected:
  void manifest(FakeReply reply) {
    // The reply is captured by copy because the handler runs on a later request, when the
    // parameter is gone. Calling this again swaps the reply for the next check.
    releases.setHandler(kManifestPath, [reply](const RecordedRequest&) { return reply; });
  }
  void manifestVersion(const std::string& version, const std::string& download) {
    // The same download address stands under each platform key, so the expected address does not
    // depend on which of these platforms runs the test. Both values are pasted into the JSON as
    // they are and must hold no quotes or backslashes.
    manifest(FakeReply::json(200, R"({"version":")" + version +
                                      R"(","downloads":{"linux-amd64":")" + download +
                                      R"(","linux-arm64":")" + download +
                                      R"(","windows-amd64-setup":")" + download + R"("}})"));
  }
  std::function<void(appcore::AppCoreOptions&)> options() {
    return [this](appcore::AppCoreOptions& o) {
      o.updateManifestURL = releases.baseUrl() + kManifestPath;
      o.updateTimeout = 300ms;
      o.openURL = opened.opener();
    };
  }
  /** Runs one check; the versions it announced. */
  std::vector<std::string> check(CoreHarness& h) {
    // Both spies are attached before the check starts, so no signal is missed, and they are new
    // for each call, so a count of 1 means this check and not an earlier one.
    QSignalSpy announced(&h->updates(), &appcore::UpdatesController::updateAvailable);
    QSignalSpy finished(&h->updates(), &appcore::UpdatesController::checkFinished);
    h->updates().checkForUpdates();
    // A fatal ASSERT cannot be used in a function that returns a value; on a timeout the failure
    // is noted and the versions seen so far are returned.
    EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }));
    std::vector<std::string> versions;
    for (const auto& args : announced) versions.push_back(args.at(0).toString().toStdString());
    return versions;
  }

  // A second fake server, apart from the harness's own, so manifest requests never mix with model
  // requests.
  FakeOllama releases;
  OpenedURLs opened;
};

TEST_F(UpdateCheck, ANewerReleaseIsAnnouncedUntilTheUserDismissesIt) {
  manifestVersion("1.2.0", "https://releases.example/parlenza-1.2.0");
  CoreHarness h(true, options());
  EXPECT_EQ(check(h), std::vector<std::string>{"1.2.0"});
  ASSERT_TRUE(h->updates().updateInfo());
  EXPECT_EQ(h->updates().updateInfo()->CurrentVersion, "1.1.0");
  EXPECT_TRUE(h->updates().openDownload());
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://releases.example/parlenza-1.2.0"});

  h->updates().dismiss();
  EXPECT_EQ(h.prefs->getString(base::prefkeys::kSkippedVersion), "1.2.0");
  // A new core on the same preferences shows that the dismissal is stored, not just remembered by
  // the controller that took it.
  h.restart(options());
  EXPECT_TRUE(check(h).empty());
  EXPECT_FALSE(h->updates().updateInfo());

  // A later release is announced again.
  manifestVersion("1.2.1", "https://releases.example/parlenza-1.2.1");
  // The stored 1.2.0 must silence that release alone: 1.2.1 is announced by the same core, with no
  // restart and no clearing of the preference.
  EXPECT_EQ(check(h), std::vector<std::string>{"1.2.1"});
}

TEST_F(UpdateCheck, TheRunningReleaseOrAnOlderOneIsNotAnnounced) {
  CoreHarness h(true, options());
  // Measured against the running 1.1.0: the same version, a short form with a prefix and no third
  // number, and a lower one whose last digit is larger (1.0.9), which must not win on that digit.
  for (const char* version : {"1.1.0", "v1.1", "1.0.9"}) {
    manifestVersion(version, "https://releases.example/x");
    EXPECT_TRUE(check(h).empty()) << version;
  }
  EXPECT_FALSE(h->updates().openDownload());
  // With nothing announced there is no version to skip, so dismissing must leave the preference
  // unset.
  h->updates().dismiss();
  EXPECT_FALSE(h.prefs->getString(base::prefkeys::kSkippedVersion));
}

TEST_F(UpdateCheck, EveryFailureIsSilent) {
  struct Case {
    const char* what;
    std::function<void(FakeOllama&)> serve;
  };
  const std::vector<Case> cases = {
      {"not found",
       [](FakeOllama& s) {
         s.setHandler(kManifestPath, [](const RecordedRequest&) {
           // The body names a version far above the running one, so a check that ignored the
           // status 404 would announce it and fail the test.
           return FakeReply::json(404, R"({"version":"9.0.0"})");
         });
       }},
      {"a body that is not a manifest",
       [](FakeOllama& s) {
         s.setHandler(kManifestPath, [](const RecordedRequest&) {
           return FakeReply::text(200, "<html>9.0.0</html>");
         });
       }},
      {"no answer within the limit",
       [](FakeOllama& s) { s.setDelivery(kManifestPath, Delivery().hold()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server, so the request count starts at zero. It is declared before
    // the harness and therefore outlives the core that talks to it.
    FakeOllama server;
    c.serve(server);
    CoreHarness h(true, [&](appcore::AppCoreOptions& o) {
      o.updateManifestURL = server.baseUrl() + kManifestPath;
      o.updateTimeout = 300ms;
    });
    // Only the check itself is captured, so output from building the core does not count against
    // the silence expected below.
    testing::internal::CaptureStdout();
    const auto announced = check(h);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(log, "");
    // Exactly one request: the check did reach the server, and a failure is not tried again.
    EXPECT_EQ(server.requestsTo(kManifestPath).size(), 1u);
    EXPECT_FALSE(h->updates().updateInfo());
    server.releaseHeld();
  }
}

TEST_F(UpdateCheck, OnlyAWebAddressIsEverOpened) {
  CoreHarness h(true, options());
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", ""}) {
    manifestVersion("1.2.0", address);
    // The announcement does not depend on the address; it is refused only when the download is
    // opened. As nothing is dismissed, the same version is announced on every round.
    EXPECT_EQ(check(h), std::vector<std::string>{"1.2.0"});
    EXPECT_FALSE(h->updates().openDownload()) << address;
  }
  // The opener records each address it is handed, so an empty list proves that it was never
  // called.
  EXPECT_TRUE(opened.urls.empty());
}

// "Update Now" that cannot open the browser, or a manifest naming no web address, says so:
// the click did nothing visible at all.
TEST_F(UpdateCheck, AnAddressThatCannotBeOpenedIsToldInTheStatusLine) {
  CoreHarness h(true, options());
  // The opener reads this field when it is called, so setting it after the core was built still
  // takes effect.
  opened.failure = "cannot start xdg-open: No such file or directory";
  manifestVersion("1.2.0", "https://releases.example/parlenza-1.2.0");
  ASSERT_EQ(check(h), std::vector<std::string>{"1.2.0"});
  EXPECT_FALSE(h->updates().openDownload());
  EXPECT_EQ(h->status(),
            "Could not open https://releases.example/parlenza-1.2.0: cannot start xdg-open: No "
            "such file or directory");

  manifestVersion("1.2.0", "file:///etc/passwd");
  ASSERT_EQ(check(h), std::vector<std::string>{"1.2.0"});
  EXPECT_FALSE(h->updates().openDownload());
  EXPECT_EQ(h->status(), "Could not open file:///etc/passwd: not a web address");
  // The one entry is the failed web address from the first half; the file address was turned down
  // before reaching the opener.
  EXPECT_EQ(opened.urls.size(), 1u);
}

// --- system monitor ---

/** Figures made up by the test; a measurement waits on the token like the real one. */
struct FakeMetrics : platform::MetricsSource {
  // The counters are atomic because the sampling task raises them while the test thread reads
  // them. The plain figures below have no such guard, so change them only before sampling starts.
  std::atomic<int> cpuCalls{0};
  std::atomic<int> sensorCalls{0};
  double cpu = 42;
  std::vector<platform::TemperatureSensor> sensors{{"cpu-thermal", 61}};
  base::Result<double> cpuPercent(std::chrono::milliseconds window,
                                  const base::CancelToken& token) override {
    // Counted before the wait, so a test can see that a measurement has begun while it is still
    // running.
    ++cpuCalls;
    // A cancelled token cuts the sleep short and makes it return false, so the measurement ends
    // with an error instead of a figure.
    if (!token.sleepFor(window)) return base::Error("stopped", base::ErrorKind::Cancelled);
    return cpu;
  }
  base::Result<platform::MemoryFigures> memory() override {
    // 3 GiB and 8 GiB in bytes. The `ull` matters: 8 << 30 is 8589934592, too large for a 32-bit
    // integer.
    return platform::MemoryFigures{3ull << 30, 8ull << 30};
  }
  base::Result<std::vector<platform::TemperatureSensor>> temperatures() override {
    ++sensorCalls;
    return sensors;
  }
};

std::function<void(appcore::AppCoreOptions&)> withSource(std::shared_ptr<FakeMetrics> source,
                                                         std::chrono::milliseconds period,
                                                         std::chrono::milliseconds window = 0ms) {
  // Captured by value, so the function stays valid after this call returns, and the shared pointer
  // lets the test go on reading the counters of the source the core uses.
  return [=](appcore::AppCoreOptions& o) {
    o.monitor.source = source;
    o.monitor.period = period;
    o.monitor.cpuWindow = window;
  };
}

TEST(Monitor, TheFirstSampleComesAtOnceAndTheNextOnesEveryPeriod) {
  auto source = std::make_shared<FakeMetrics>();
  // A period far longer than the wait below: only a first sample taken at once arrives.
  CoreHarness h(true, withSource(source, 1h));
  QSignalSpy updated(&h->monitor(), &appcore::MonitorController::metricsUpdated);
  h->monitor().start();
  ASSERT_TRUE(waitFor([&] { return updated.count() == 1; }));
  EXPECT_EQ(h->monitor().metrics().CPUPercent, 42);
  EXPECT_EQ(h->monitor().metrics().Temperature, 61);
  EXPECT_EQ(h->monitor().metrics().MemoryTotal, 0u) << "memory is hidden by default";
  EXPECT_EQ(h->monitor().temperatureAvailable(), true);
  EXPECT_EQ(source->cpuCalls.load(), 1);

  auto fast = std::make_shared<FakeMetrics>();
  // Emptied before the restart hands the source to a core; no sensor at all is what makes the
  // temperature unavailable below.
  fast->sensors.clear();
  h.restart(withSource(fast, 20ms));
  QSignalSpy ticking(&h->monitor(), &appcore::MonitorController::metricsUpdated);
  h->monitor().start();
  h->monitor().start();  // a second start adds no second task
  ASSERT_TRUE(waitFor([&] { return ticking.count() >= 3; }));
  // The harness loaded the stored files in place and no discovery was started, so the sampling is
  // the only task to be counted.
  EXPECT_EQ(h->tasks().running(), 1);
  EXPECT_EQ(h->monitor().temperatureAvailable(), false);
}

TEST(Monitor, SwitchedOffItTakesNoSample) {
  auto source = std::make_shared<FakeMetrics>();
  CoreHarness h(true, withSource(source, 10ms));
  // The core built above has already read its settings, so the change shows only in the one made
  // by the restart.
  h.prefs->setBool(monitor::prefkeys::kEnabled, false);
  h.restart(withSource(source, 10ms));  // settings are read when the core is made
  EXPECT_FALSE(h->monitor().config().Enabled);
  h->monitor().start();
  EXPECT_FALSE(h->monitor().sampling());
  EXPECT_EQ(h->tasks().running(), 0);
  EXPECT_EQ(source->cpuCalls.load() + source->sensorCalls.load(), 0);
}

TEST(Monitor, QuittingEndsTheSamplingInTheMiddleOfAMeasurement) {
  auto source = std::make_shared<FakeMetrics>();
  // One measurement would last a minute, so the shutdown below is sure to fall inside it.
  CoreHarness h(true, withSource(source, 2s, /*window=*/60s));
  h->monitor().start();
  ASSERT_TRUE(waitFor([&] { return source->cpuCalls.load() == 1; }));
  QElapsedTimer quitting;
  quitting.start();
  h->shutdown();
  // Far less than the 60 s window: the limit can be met only if the shutdown interrupts the
  // measurement rather than waiting it out.
  EXPECT_LT(quitting.elapsed(), 5000) << "the sampling task held the exit up";
  EXPECT_EQ(h->tasks().running(), 0);
}

}  // namespace
}  // namespace parlenza::test
