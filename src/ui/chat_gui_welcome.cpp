// The first run and the update bar: the welcome wizard, the first-run check and the
// announcement of a newer release.

#include <QLabel>
#include <QMainWindow>

#include "appcore/onboarding_controller.h"
#include "appcore/updates_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/welcome_wizard.h"

namespace parlenza::ui {

void ChatGUI::connectFirstRunAndUpdates() {
  connect(&core_->onboarding(), &appcore::OnboardingController::wizardDue, this,
          [this] { showOnboardingWizard(); });
  connect(&core_->updates(), &appcore::UpdatesController::updateAvailable, this,
          [this](const QString& latestVersion) {
            updateLabel_->setText(QStringLiteral("New version available: v") + latestVersion);
            updateNotificationBar_->show();
          });
}

void ChatGUI::checkFirstRun() {
  core_->onboarding().checkFirstRun();
}

void ChatGUI::showOnboardingWizard() {
  // One wizard at a time: the menu entry brings an open one to the front.
  if (welcomeWizard_ && welcomeWizard_->isVisible()) {
    welcomeWizard_->raise();
    welcomeWizard_->activateWindow();
    return;
  }
  appcore::OnboardingController& onboarding = core_->onboarding();
  WelcomeActions actions;
  actions.openOllamaWebsite = [&onboarding] { onboarding.openOllamaWebsite(); };
  actions.downloadStarterModel = [&onboarding] { onboarding.downloadStarterModel(); };
  actions.skipChanged = [&onboarding](bool skip) { onboarding.setSkipWizard(skip); };
  QPointer<QDialog> wizard = showWelcomeWizard(window_, actions);
  welcomeWizard_ = wizard;
  // The dialog opens at once; its body follows when the machine's state is known.
  onboarding.checkSetup([wizard, actions](appcore::SetupState state) {
    if (wizard) setWelcomeScreen(wizard, state, actions);
  });
}

}  // namespace parlenza::ui
