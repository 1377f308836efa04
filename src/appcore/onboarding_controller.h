#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "base/cancel_token.h"

namespace parlenza::appcore {

class AppCore;

/** The screens of the welcome wizard. */
enum class WelcomeScreen { NoOllama, StarterModel, Ready };

/** What the welcome wizard needs to know about the machine. */
struct SetupState {
  bool ollamaInstalled = false;
  /** Models of the registry marked installed. */
  int installedModels = 0;

  /** Without the server: how to install it; with it but no model: the starter model;
   *  else: ready. */
  WelcomeScreen screen() const;
};

/** The model the wizard offers to download first. */
inline constexpr const char* kStarterModel = "llama3.2:1b";

/**
 * The first run: whether the welcome wizard opens at start, the wizard's check box, and
 * finding out which of its screens fits the machine.
 */
class OnboardingController : public QObject {
  Q_OBJECT

 public:
  explicit OnboardingController(AppCore& core);
  ~OnboardingController() override;

  /** Once per start, on the GUI thread: on a start not handled before, emits wizardDue
   *  (unless the user asked not to see the wizard), then records that the first start has
   *  been handled. */
  void checkFirstRun();

  bool skipWizard() const;
  /** The wizard's "Don't show this wizard again", stored at each change. */
  void setSkipWizard(bool skip);

  /**
   * Finds the machine's state for the wizard: whether the model server is there (asked on
   * a background task) and how many models are installed, counted once a model discovery
   * pass has ended (one is started when none has been started yet). `done` runs on the GUI thread.
   */
  void checkSetup(std::function<void(SetupState)> done);

  /** "Download llama3.2:1b": the starter model's download with its progress bar. */
  void downloadStarterModel();
  /** The button that opens the model server's web site; a failure is ignored. */
  void openOllamaWebsite();

 signals:
  /** The first start: the wizard opens now. */
  void wizardDue();

 private:
  /** Whether the model server is installed. Until the runtime offers its own check, that
   *  is: the configured server answers its model list with status 200. */
  bool checkOllamaInstalled(const base::CancelToken& token) const;
  int installedModelCount() const;
  void discoveryEnded();

  AppCore& core_;
  bool discovered_ = false;
  std::vector<std::function<void()>> afterDiscovery_;
};

}  // namespace parlenza::appcore
