// The prompt library in the window: the selector, the manager and the prompts-file
// dialog. One prompt dialog is open at a time.

#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "appcore/prompts_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/prompt_dialogs.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

void ChatGUI::showPromptSelector() {
  if (currentPromptDialog_) currentPromptDialog_->reject();
  auto self = std::make_shared<QPointer<QDialog>>();
  QDialog* dialog = showPromptSelectorDialog(
      window_, core_->prompts().library(),
      [this](const std::string& content) {
        // The program changes the text itself: that is no Enter from the user.
        updatingText_ = true;
        insertPromptIntoEntry(inputEntry_, content);
        updatingText_ = false;
      },
      [this, self] {
        if (currentPromptDialog_.data() == self->data()) currentPromptDialog_ = nullptr;
      });
  *self = dialog;
  currentPromptDialog_ = dialog;
}

void ChatGUI::showPromptManager() {
  if (currentPromptDialog_) currentPromptDialog_->reject();
  auto self = std::make_shared<QPointer<QDialog>>();
  PromptStore store;
  store.library = &core_->prompts().library();
  store.save = [this] { core_->prompts().save(); };
  QDialog* dialog = showPromptManagerDialog(window_, std::move(store), [this, self] {
    if (currentPromptDialog_.data() == self->data()) currentPromptDialog_ = nullptr;
  });
  *self = dialog;
  currentPromptDialog_ = dialog;
}

void ChatGUI::showPromptsFileDialog() {
  showPromptsFileLocationDialog(
      window_, QString::fromStdString(core_->prompts().filePath()),
      [this](QDialog* dialog, std::function<void(const QString&)> showPath) {
        QWidget* parent = dialog ? static_cast<QWidget*>(dialog) : window_;
        QPointer<QDialog> guard(dialog);
        fileDialogs().saveFile(
            parent, QStringLiteral("Choose New Location"), QStringLiteral("prompts.json"),
            [this, showPath, guard](std::optional<std::string> chosen) {
              if (!chosen || chosen->empty()) return;
              if (guard) showPath(QString::fromStdString(*chosen));
              core_->prompts().moveTo(*chosen, [this, showPath, guard](const base::Status&) {
                // The dialog shows the file in use, which is the old one after a failure.
                if (guard) showPath(QString::fromStdString(core_->prompts().filePath()));
              });
            });
      });
}

}  // namespace parlenza::ui
