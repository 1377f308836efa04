// The model server's dialogs and the promotional status line, as the runtime reports them.

#include <QDialog>
#include <QMainWindow>

#include "appcore/runtime_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/installer_dialogs.h"

namespace parlenza::ui {

void ChatGUI::connectRuntime() {
  auto& runtime = core_->runtime();
  connect(&runtime, &appcore::RuntimeController::progressDialogCreated, this,
          [this](appcore::ProgressDialogModel* model) { followProgressDialog(window_, model); });
  connect(&runtime, &appcore::RuntimeController::styledInfoRaised, this,
          [this](const QString& title, const QString& message) {
            showStyledInfo(window_, title, message);
          });
  connect(&runtime, &appcore::RuntimeController::styledErrorRaised, this,
          [this](const QString& text) { ShowStyledError(text, window_); });
  // The banner takes the status line; an open prompt dialog would hide it.
  connect(&runtime, &appcore::RuntimeController::promotionStarted, this, [this] {
    if (currentPromptDialog_) currentPromptDialog_->hide();
    currentPromptDialog_ = nullptr;
  });
}

}  // namespace parlenza::ui
