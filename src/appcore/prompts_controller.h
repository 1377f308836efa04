#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "prompts/prompt_library.h"

namespace parlenza::appcore {

class AppCore;

/**
 * The prompt library and its file. Changes are made on the GUI thread and written
 * through the program's write queue, in order, the newest content winning.
 */
class PromptsController : public QObject {
  Q_OBJECT

 public:
  explicit PromptsController(AppCore& core);
  ~PromptsController() override;

  /** Reads the file at start (the built-in set replaces a missing or damaged one). */
  void load();
  /** The library (GUI thread). */
  prompts::PromptLibrary& library() { return *library_; }
  const std::string& filePath() const { return library_->filePath; }

  /** Writes the library's current content to its file, in the background. */
  void save();
  /** Makes `path` the library's file. When it cannot be written there, the old file
   *  stays in use and gets the library; `done` learns the outcome on the GUI thread. */
  void moveTo(const std::string& path, std::function<void(const base::Status&)> done = {});

 signals:
  void filePathChanged(const QString& path);

 private:
  void queueWrite(const std::string& path, std::function<void(const base::Status&)> done);

  AppCore& core_;
  std::unique_ptr<prompts::PromptLibrary> library_;
  bool toldNotSaving_ = false;
};

}  // namespace parlenza::appcore
