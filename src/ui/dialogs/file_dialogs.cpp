/*
 * Puts up the toolkit's file dialogs and reports each answer through a callback. The three public
 * calls have the same path: make() builds a dialog set to the starting folder, the call sets its
 * mode, and run() connects the answer and opens it. They share the remembered folder lastFolder_,
 * so a choice in one kind of dialog decides where the next one starts, whichever kind that is.
 * standardFileDialogs() hands out one instance for the whole program, which is what keeps that
 * memory alive between callers.
 */
#include "ui/dialogs/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/widgets/screen_fit.h"

namespace parlenza::ui {

namespace {

class StandardFileDialogs : public FileDialogs {
 public:
  void saveFile(QWidget* parent, const QString& title, const QString& suggestedName,
                Done done) override {
    auto* dialog = make(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // After make() has set the directory, so that a bare name is offered inside the remembered
    // folder.
    dialog->selectFile(suggestedName);
    run(dialog, std::move(done));
  }

  void openFile(QWidget* parent, const QString& title, const QStringList& extensions,
                const QString& dismissText, Done done) override {
    auto* dialog = make(parent, title);
    if (!dismissText.isEmpty()) dialog->setLabelText(QFileDialog::Reject, dismissText);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // For example, ".pdf" and ".txt" give "Documents (*.pdf *.PDF *.txt *.TXT)"; with no
    // extensions no filter is set.
    if (!extensions.isEmpty()) {
      QStringList patterns;
      for (const auto& ext : extensions) {
        // Match the extension in either case: a file named REPORT.PDF is a PDF too.
        patterns << "*" + ext.toLower() << "*" + ext.toUpper();
      }
      dialog->setNameFilter(QString("Documents (%1)").arg(patterns.join(' ')));
    }
    dialog->resize(fittedToScreen(QSize(800, 600), parent));
    run(dialog, std::move(done));
  }

  void chooseFolder(QWidget* parent, const QString& title, Done done) override {
    auto* dialog = make(parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    run(dialog, std::move(done), /*folder=*/true);
  }

 private:
  QFileDialog* make(QWidget* parent, const QString& title) const {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The toolkit's own widget-based dialog keeps the dark theme and works offscreen.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // In the folder of the last choice, else the home folder (left to the toolkit, the
    // folder the program happened to be started in).
    dialog->setDirectory(lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_);
    return dialog;
  }

  // Both handlers share one callback and one flag, so `done` gets a single answer even if a second
  // signal follows the first.
  void run(QFileDialog* dialog, Done done, bool folder = false) {
    auto shared = std::make_shared<Done>(std::move(done));
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [this, shared, answered, folder](const QString& path) {
                       if (*answered) return;
                       *answered = true;
                       // Choosing the file /docs/a.pdf remembers /docs, while choosing the folder
                       // /docs remembers /docs itself. Cancelling leaves the memory as it was.
                       lastFolder_ = folder ? path : QFileInfo(path).absolutePath();
                       (*shared)(path.toStdString());
                     });
    QObject::connect(dialog, &QDialog::rejected, dialog, [shared, answered] {
      if (*answered) return;
      *answered = true;
      (*shared)(std::nullopt);
    });
    dialog->open();
  }

  QString lastFolder_;
};

}  // namespace

std::shared_ptr<FileDialogs> standardFileDialogs() {
  static auto dialogs = std::make_shared<StandardFileDialogs>();
  return dialogs;
}

}  // namespace parlenza::ui
