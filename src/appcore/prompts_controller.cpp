// The prompt library: loading it at start and writing its file in the background.

#include "appcore/prompts_controller.h"

#include "appcore/app_core.h"
#include "appcore/gui_post.h"
#include "base/log.h"

namespace parlenza::appcore {

PromptsController::PromptsController(AppCore& core)
    : core_(core), library_(std::make_unique<prompts::PromptLibrary>(core.paths().promptsFile)) {}

PromptsController::~PromptsController() = default;

void PromptsController::load() {
  // A missing or damaged file is replaced by the built-in set (a damaged one is kept
  // aside first). The program works on with the built-ins if that fails.
  base::Status ready = library_->loadOrCreate();
  if (!ready.ok()) base::logLine("initializePromptLibrary: " + ready.error().message());
  // Said where the user looks: the library showing only the built-ins reads as if every
  // prompt of the user's were deleted.
  if (!library_->keptAsideAs.empty())
    core_.notify(NoticeKind::Warning, "Prompt Library",
                 "The prompts file could not be read. It was kept as " + library_->keptAsideAs +
                     ", and the prompt library starts with the built-in prompts.");
}

void PromptsController::queueWrite(const std::string& path,
                                   std::function<void(const base::Status&)> done) {
  // A file that could not be read at start holds the user's prompts: it is moved aside
  // before the first write, and while that fails nothing is written over it.
  if (path == library_->filePath) {
    if (auto ready = library_->prepareToWrite(); !ready) {
      if (!toldNotSaving_) {
        toldNotSaving_ = true;
        const std::string text = "Prompts are not saved: " + ready.error().message();
        base::logLine(text);
        core_.setStatus(text);
      }
      if (done) done(ready);
      return;
    }
  }
  // The bytes are fixed now; the write itself waits its turn on the writer's thread.
  std::string bytes = library_->encode();
  base::WriteQueue::Done onWritten;
  if (done) {
    onWritten = [this, done = std::move(done)](const base::Status& status) {
      postToGui(this, [done, status] { done(status); });
    };
  }
  core_.writeQueue().submit(
      path, [bytes = std::move(bytes)](std::string& out) { out = bytes; }, std::move(onWritten),
      "prompts");
}

void PromptsController::save() {
  queueWrite(library_->filePath, [this](const base::Status& status) {
    if (!status.ok()) core_.setStatus("Could not save prompts: " + status.error().message());
  });
}

void PromptsController::moveTo(const std::string& path,
                               std::function<void(const base::Status&)> done) {
  const std::string previous = library_->filePath;
  // What kept the old file from being written (it could not be read, nor moved aside)
  // says nothing of the new one: a pipe in the old place refused every new place too.
  const bool keepAside = library_->mustKeepAside;
  const bool leaveInPlace = library_->leaveInPlace;
  library_->filePath = path;
  library_->mustKeepAside = false;
  library_->leaveInPlace = false;
  emit filePathChanged(QString::fromStdString(path));
  queueWrite(path,
             [this, previous, path, done, keepAside, leaveInPlace](const base::Status& status) {
               if (status.ok()) {
                 core_.setStatus("Prompts file location updated");
               } else {
                 // The library could not be written there: stay with the old file, which gets
                 // every change made in the meantime.
                 if (library_->filePath == path) {
                   library_->filePath = previous;
                   library_->mustKeepAside = keepAside;
                   library_->leaveInPlace = leaveInPlace;
                   emit filePathChanged(QString::fromStdString(previous));
                   queueWrite(previous, {});
                 }
                 core_.setStatus("Prompts file location not changed");
                 core_.showError("Could not write the prompts file to " + path + ": " +
                                 status.error().message());
               }
               if (done) done(status);
             });
}

}  // namespace parlenza::appcore
