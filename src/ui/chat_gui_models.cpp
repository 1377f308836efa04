// The model features of the window: the model button, the selector, the download
// dialog and bar, and the model folders dialog.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "appcore/models_controller.h"
#include "models/download.h"
#include "models/model_preferences.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/model_directories_dialog.h"
#include "ui/dialogs/model_download_dialog.h"
#include "ui/dialogs/model_selector_dialog.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {

// Normal leaves the switch and ends at Medium, as would a value outside the three. With no default
// case, the compiler can warn when an emphasis is added and not handled here.
Importance importanceOf(models::ButtonEmphasis emphasis) {
  switch (emphasis) {
    case models::ButtonEmphasis::High:
      return Importance::High;
    case models::ButtonEmphasis::Success:
      return Importance::Success;
    case models::ButtonEmphasis::Normal:
      break;
  }
  return Importance::Medium;
}

}  // namespace

// Does nothing while there is no button. Text and emphasis come from one state object, so the two
// match, and the accessible name follows the text so that a screen reader hears what is shown.
void ChatGUI::updateModelButton() {
  if (!modelSelectButton_) return;
  const models::ModelButtonState state = core_->models().buttonState();
  const QString text = QString::fromStdString(state.text);
  modelSelectButton_->setText(text);
  modelSelectButton_->setAccessibleName(text);
  setImportance(modelSelectButton_, importanceOf(state.emphasis));
  modelSelectButton_->update();
}

void ChatGUI::showModelSelectionDialog() {
  // One selector at a time: a second request brings the open one to the front, with its filter and
  // open categories as they are.
  if (selectorDialog_ && selectorDialog_->isVisible()) {
    selectorDialog_->raise();
    selectorDialog_->activateWindow();
    return;
  }
  auto& models = core_->models();
  ModelSelectorView::Callbacks callbacks;
  // Written at each change rather than on closing, so the next selector opens with the same
  // categories however this one was closed.
  callbacks.onOpenStateChanged = [this](const models::OpenState& open) {
    models::saveExpandedCategories(core_->prefs(), open);
  };
  callbacks.onModelChosen = [this](const models::ModelInfo& model) {
    // The dialog is reached through the member because it does not exist yet when the callbacks
    // are built.
    if (selectorDialog_) selectorDialog_->reject();
    core_->models().choose(model);
  };
  auto* view = new ModelSelectorView(
      models.registry(), models::loadExpandedCategories(core_->prefs()), std::move(callbacks));

  CustomDialogOptions options;
  options.title = models::texts::kSelectorTitle;
  options.content = view;
  options.dismissText = "Close";
  options.size = QSize(500, 600);
  QDialog* dialog = showCustomDialog(window_, std::move(options));
  dialog->setObjectName("modelSelectionDialog");
  selectorDialog_ = dialog;
  selectorView_ = view;
  view->filterEntry()->setFocus();

  // The pass asks the server and walks the model folders: off the GUI thread, with the
  // list filled in when it ends.
  QPointer<ModelSelectorView> guard(view);
  // The selector may be closed before the refresh ends; the guard is then null and the result is
  // not drawn.
  models.refresh([guard] {
    if (guard) guard->showModels();
  });
}

void ChatGUI::showModelDownloadDialog() {
  auto* view = new ModelDownloadView();
  QPointer<ModelDownloadView> guard(view);

  CustomDialogOptions options;
  options.title = models::texts::kDownloadDialogTitle;
  options.content = view;
  options.dismissText = models::texts::kCancelButton;
  options.confirmText = models::texts::kDownloadButton;
  options.size = QSize(400, 500);
  // Only a confirmed close with the view still alive starts a download. An empty entry is ignored,
  // but one made of spaces alone is not empty and is passed on.
  options.onClosed = [this, guard](bool confirmed) {
    if (!confirmed || !guard) return;
    const std::string model = guard->modelText();  // as typed, not trimmed
    if (!model.empty()) core_->models().download(model);
  };
  QDialog* dialog = showCustomDialog(window_, std::move(options));
  dialog->setObjectName("modelDownloadDialog");
  view->entry()->setFocus();
}

void ChatGUI::showModelDirectoriesDialog() {
  // The callbacks are built before the view and the dialog exist, so they share these two holders,
  // which are filled in further down. The QPointer inside each turns null once its widget is gone,
  // which the callbacks check before using it.
  auto view = std::make_shared<QPointer<ModelDirectoriesView>>();
  auto dialogRef = std::make_shared<QPointer<QDialog>>();
  auto& models = core_->models();
  auto refreshList = [this, view] {
    if (*view) (*view)->setDirectories(core_->models().modelsDir(), core_->models().directories());
  };

  ModelDirectoriesView::Callbacks callbacks;
  callbacks.onRemove = [this, refreshList](int row) {
    // Row 0 is the main models folder, which is not in the controller's list and cannot be removed
    // here. The rows below it are shifted by one: row 3 removes entry 2.
    if (row < 1) return;
    core_->models().removeDirectory(static_cast<std::size_t>(row - 1));
    refreshList();
    setStatus("Model directory removed");
  };
  callbacks.onAdd = [this, refreshList] {
    fileDialogs().chooseFolder(window_, "Add Directory",
                               [this, refreshList](std::optional<std::string> path) {
                                 // A cancelled folder dialog changes nothing and leaves the status
                                 // text alone.
                                 if (!path || path->empty()) return;
                                 if (!core_->models().addDirectory(*path)) {
                                   setStatus("Directory already added");
                                   return;
                                 }
                                 refreshList();
                                 setStatus("Model directory added");
                               });
  };
  callbacks.onScan = [this, dialogRef] {
    // The notice is shown over the folders dialog, or over the main window if that dialog has been
    // closed.
    QPointer<QDialog> scanning =
        showScanningDialog(*dialogRef ? static_cast<QWidget*>(dialogRef->data()) : window_);
    // The end of the scan closes the notice, unless the user has already done so.
    core_->models().scan([scanning] {
      if (scanning) scanning->reject();
    });
  };

  auto* content = new ModelDirectoriesView(std::move(callbacks));
  // Filled directly, since refreshList does nothing until the holder is set on the next line.
  content->setDirectories(models.modelsDir(), models.directories());
  *view = content;

  CustomDialogOptions options;
  options.title = "Model Directories";
  options.content = content;
  options.dismissText = "Close";
  options.size = QSize(800, 500);
  QDialog* dialog = showCustomDialog(window_, std::move(options));
  dialog->setObjectName("modelDirectoriesDialog");
  *dialogRef = dialog;
}

}  // namespace parlenza::ui
