#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace parlenza::ui {

/**
 * The file, save and folder pickers, behind an interface so tests can answer
 * them. Every call returns at once; `done` runs on the GUI thread with the chosen
 * path, or nullopt when the user cancelled.
 */
class FileDialogs {
 public:
  using Done = std::function<void(std::optional<std::string>)>;
  virtual ~FileDialogs() = default;

  /** Asks where to save, offering `suggestedName`. */
  virtual void saveFile(QWidget* parent, const QString& title, const QString& suggestedName,
                        Done done) = 0;
  /** Asks for one existing file; `extensions` like ".pdf" filter the list (empty: all files).
   *  `dismissText` names the button that closes it without a choice (empty: the toolkit's). */
  virtual void openFile(QWidget* parent, const QString& title, const QStringList& extensions,
                        const QString& dismissText, Done done) = 0;
  /** Asks for a folder. */
  virtual void chooseFolder(QWidget* parent, const QString& title, Done done) = 0;
};

/** The toolkit's own dialogs, shown non-modally over `parent`. */
std::shared_ptr<FileDialogs> standardFileDialogs();

}  // namespace parlenza::ui
