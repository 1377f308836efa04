// The prompt library in the window: loading it at start, the selector, the manager
// and the prompts-file dialog, and writing the file in the background.

#include <QDialog>
#include <QMainWindow>
#include <deque>
#include <memory>
#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "prompts/prompt_library.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/prompt_dialogs.h"
#include "ui/gui_thread.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

/**
 * The window's prompt state beyond the controller's fields: the queue of prompts-file
 * writes. Writes run in order on one background task at a time; a write that is still
 * waiting is replaced by a newer one for the same file, so the last change wins and
 * none is lost.
 */
struct PromptUiState {
  using Done = std::function<void(const base::Status&)>;
  struct PendingWrite {
    std::string path;
    std::string bytes;
    std::vector<Done> done;  // run on the GUI thread with the write's outcome
  };
  struct WriteQueue {
    std::mutex mutex;  // guards writes and draining
    std::deque<PendingWrite> writes;
    bool draining = false;
  };
  std::shared_ptr<WriteQueue> queue = std::make_shared<WriteQueue>();
};

namespace {

/** Queues a write of `bytes` to `path`; `done` (may be empty) gets the outcome. */
void queuePromptsWrite(ChatGUI* gui, const std::shared_ptr<PromptUiState>& state, std::string path,
                       std::string bytes, PromptUiState::Done done) {
  auto queue = state->queue;
  bool startDrain = false;
  {
    std::lock_guard lock(queue->mutex);
    // Only a write that has not started yet may be replaced; the running one was
    // already taken off the queue.
    if (!queue->writes.empty() && queue->writes.back().path == path) {
      queue->writes.back().bytes = std::move(bytes);
      if (done) queue->writes.back().done.push_back(std::move(done));
    } else {
      PromptUiState::PendingWrite write{std::move(path), std::move(bytes), {}};
      if (done) write.done.push_back(std::move(done));
      queue->writes.push_back(std::move(write));
    }
    if (!queue->draining) queue->draining = startDrain = true;
  }
  if (!startDrain) return;
  gui->tasks().start([gui, queue](std::stop_token) {
    // A stop request does not cut the queue short: the writes are small and each
    // holds a change the user made.
    for (;;) {
      PromptUiState::PendingWrite write;
      {
        std::lock_guard lock(queue->mutex);
        if (queue->writes.empty()) {
          queue->draining = false;
          return;
        }
        write = std::move(queue->writes.front());
        queue->writes.pop_front();
      }
      base::Status status = base::saveFileAtomically(write.path, write.bytes);
      if (!status.ok())
        base::logLine("savePrompts: " + write.path + ": " + status.error().message());
      if (!write.done.empty()) {
        postToGui(gui, [status, done = std::move(write.done)] {
          for (const auto& d : done) d(status);
        });
      }
    }
  });
}

}  // namespace

void ChatGUI::initializePromptLibrary() {
  if (!promptUi_) promptUi_ = std::make_shared<PromptUiState>();
  promptLibrary = std::make_unique<prompts::PromptLibrary>(promptsFilePath);
  // Loads the file; a missing or damaged one is replaced by the built-in set (a damaged
  // one is kept aside first). The program works on with the built-ins if that fails.
  base::Status ready = promptLibrary->loadOrCreate();
  if (!ready.ok()) base::logLine("initializePromptLibrary: " + ready.error().message());
}

namespace {

/** Saves the library's current content at its current path from the background. */
PromptStore storeFor(ChatGUI* gui, const std::shared_ptr<PromptUiState>& state) {
  PromptStore store;
  store.library = gui->promptLibrary.get();
  store.save = [gui, state] {
    queuePromptsWrite(gui, state, gui->promptsFilePath, gui->promptLibrary->encode(),
                      [gui](const base::Status& status) {
                        if (!status.ok())
                          gui->setStatus("Could not save prompts: " + status.error().message());
                      });
  };
  return store;
}

}  // namespace

void ChatGUI::showPromptSelector() {
  if (!promptLibrary) return;
  if (!promptUi_) promptUi_ = std::make_shared<PromptUiState>();
  // One prompt dialog at a time: the field names the one that is open.
  if (currentPromptDialog) currentPromptDialog->reject();
  auto self = std::make_shared<QPointer<QDialog>>();
  QDialog* dialog = showPromptSelectorDialog(
      window, *promptLibrary,
      [this](const std::string& content) {
        // The program changes the text itself: that is no Enter from the user.
        updatingText = true;
        insertPromptIntoEntry(inputEntry, content);
        updatingText = false;
      },
      [this, self] {
        if (currentPromptDialog.data() == self->data()) currentPromptDialog = nullptr;
      });
  *self = dialog;
  currentPromptDialog = dialog;
}

void ChatGUI::showPromptManager() {
  if (!promptLibrary) return;
  if (!promptUi_) promptUi_ = std::make_shared<PromptUiState>();
  if (currentPromptDialog) currentPromptDialog->reject();
  auto self = std::make_shared<QPointer<QDialog>>();
  QDialog* dialog = showPromptManagerDialog(window, storeFor(this, promptUi_), [this, self] {
    if (currentPromptDialog.data() == self->data()) currentPromptDialog = nullptr;
  });
  *self = dialog;
  currentPromptDialog = dialog;
}

void ChatGUI::showPromptsFileDialog() {
  if (!promptLibrary) return;
  if (!promptUi_) promptUi_ = std::make_shared<PromptUiState>();
  auto state = promptUi_;
  showPromptsFileLocationDialog(
      window, QString::fromStdString(promptsFilePath),
      [this, state](QDialog* dialog, std::function<void(const QString&)> showPath) {
        QWidget* parent = dialog ? static_cast<QWidget*>(dialog) : window;
        fileDialogs().saveFile(
            parent, QStringLiteral("Choose New Location"), QStringLiteral("prompts.json"),
            [this, state, showPath](std::optional<std::string> chosen) {
              if (!chosen || chosen->empty() || !promptLibrary) return;
              const std::string previous = promptsFilePath;
              const std::string target = *chosen;
              promptsFilePath = target;
              promptLibrary->filePath = target;
              showPath(QString::fromStdString(target));
              queuePromptsWrite(
                  this, state, target, promptLibrary->encode(),
                  [this, state, previous, target, showPath](const base::Status& status) {
                    if (status.ok()) {
                      setStatus("Prompts file location updated");
                      return;
                    }
                    // The library could not be written there: stay with the old file,
                    // which gets every change made in the meantime.
                    if (promptsFilePath == target) {
                      promptsFilePath = previous;
                      promptLibrary->filePath = previous;
                      showPath(QString::fromStdString(previous));
                      queuePromptsWrite(this, state, previous, promptLibrary->encode(), {});
                    }
                    setStatus("Prompts file location not changed");
                    showErrorDialog("Could not write the prompts file to " + target + ": " +
                                    status.error().message());
                  });
            });
      });
}

}  // namespace parlenza::ui
