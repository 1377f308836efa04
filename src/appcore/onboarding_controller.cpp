// The first run: the first-run check, the wizard's check box and the machine's state.

#include "appcore/onboarding_controller.h"

#include <memory>
#include <optional>

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "appcore/models_controller.h"
#include "appcore/runtime_controller.h"
#include "base/app_info.h"
#include "base/http_client.h"

namespace parlenza::appcore {

WelcomeScreen SetupState::screen() const {
  if (!ollamaInstalled) return WelcomeScreen::NoOllama;
  return installedModels > 0 ? WelcomeScreen::Ready : WelcomeScreen::StarterModel;
}

OnboardingController::OnboardingController(AppCore& core) : core_(core) {
  connect(&core_.models(), &ModelsController::discoveryFinished, this,
          [this] { discoveryEnded(); });
}

OnboardingController::~OnboardingController() = default;

void OnboardingController::checkFirstRun() {
  base::Preferences& prefs = core_.prefs();
  if (prefs.boolOr(base::prefkeys::kHasRunBefore, false)) return;
  if (!prefs.boolOr(base::prefkeys::kSkipOnboardingWizard, false)) emit wizardDue();
  // Recorded once the wizard is open, not when it closes.
  prefs.setBool(base::prefkeys::kHasRunBefore, true);
}

bool OnboardingController::skipWizard() const {
  return core_.prefs().boolOr(base::prefkeys::kSkipOnboardingWizard, false);
}

void OnboardingController::setSkipWizard(bool skip) {
  core_.prefs().setBool(base::prefkeys::kSkipOnboardingWizard, skip);
}

bool OnboardingController::checkOllamaInstalled(const base::CancelToken& token) const {
  // The same check the start-up sequence makes: the configured server answers.
  return core_.runtime().checkOllamaInstalled(token);
}

int OnboardingController::installedModelCount() const {
  int count = 0;
  for (const auto& model : core_.models().registry().GetAllModels())
    if (model.isInstalled) ++count;
  return count;
}

void OnboardingController::discoveryEnded() {
  discovered_ = true;
  auto waiting = std::move(afterDiscovery_);
  afterDiscovery_.clear();
  for (auto& fn : waiting) fn();
}

void OnboardingController::checkSetup(std::function<void(SetupState)> done) {
  // Both answers are needed: the server's, and a finished discovery pass (before it the
  // registry knows no installed model, and the wizard would offer a download in vain).
  struct Pending {
    std::optional<bool> installed;
    bool discovered = false;
    std::function<void(SetupState)> done;
  };
  auto pending = std::make_shared<Pending>();
  pending->discovered = discovered_;
  pending->done = std::move(done);
  auto finishWhenBoth = [this, pending] {
    if (!pending->installed || !pending->discovered || !pending->done) return;
    auto report = std::move(pending->done);
    pending->done = nullptr;
    report(SetupState{*pending->installed, installedModelCount()});
  };

  if (!discovered_) {
    afterDiscovery_.push_back([pending, finishWhenBoth] {
      pending->discovered = true;
      finishWhenBoth();
    });
    // The start-up pass is usually still running: wait for it (its server request has a
    // limit). Only when none was started does the wizard start one of its own.
    if (!core_.models().discoveryStarted()) core_.models().refresh();
  }
  core_.tasks().start([this, pending, finishWhenBoth](std::stop_token stop) {
    const base::CancelToken token = base::CancelToken().linkedTo(stop);
    const bool installed = checkOllamaInstalled(token);
    if (token.stopped()) return;
    postToGui(this, [pending, installed, finishWhenBoth] {
      pending->installed = installed;
      finishWhenBoth();
    });
  });
}

void OnboardingController::downloadStarterModel() {
  core_.models().download(kStarterModel);
}

void OnboardingController::openOllamaWebsite() {
  (void)core_.openURL(base::addresses().ollamaWebsite);
}

}  // namespace parlenza::appcore
