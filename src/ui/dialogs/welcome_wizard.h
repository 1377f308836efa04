#pragma once

#include <QString>
#include <functional>

#include "appcore/onboarding_controller.h"

class QDialog;
class QWidget;

namespace parlenza::ui {

/** What the wizard's buttons do besides closing it. */
struct WelcomeActions {
  /** "Open <host>": the model server's web site in the browser. */
  std::function<void()> openOllamaWebsite;
  /** "Download llama3.2:1b": the starter model's download. */
  std::function<void()> downloadStarterModel;
  /** "Don't show this wizard again" changed. */
  std::function<void(bool skip)> skipChanged;
};

/** The wizard's window title. */
inline constexpr const char* kWelcomeWizardTitle = "Welcome to Parlenza";

/**
 * Shows the welcome wizard over `window` and returns at once: a body, a separator and the
 * check box "Don't show this wizard again" (unchecked) in a vertical scroll area (at least
 * 600 × 450), and the button "Get Started"; 650 × 500. The body reads "Checking your
 * setup..." until setWelcomeScreen puts the screen that fits in its place.
 */
QDialog* showWelcomeWizard(QWidget* window, const WelcomeActions& actions);

/** Puts the screen for `state` into an open wizard. */
void setWelcomeScreen(QDialog* wizard, const appcore::SetupState& state,
                      const WelcomeActions& actions);

/** The three bodies. The dialog is given so that their buttons can close it. */
QWidget* createNoOllamaContent(QDialog* wizard, const WelcomeActions& actions);
QWidget* createStarterModelContent(QDialog* wizard, const WelcomeActions& actions);
QWidget* createWelcomeReadyContent(int installedModels, QDialog* wizard);

}  // namespace parlenza::ui
