#include "ui/dialogs/file_dialogs.h"

#include <QFileDialog>

namespace parlenza::ui {

namespace {

class StandardFileDialogs : public FileDialogs {
 public:
  void saveFile(QWidget* parent, const QString& title, const QString& suggestedName,
                Done done) override {
    auto* dialog = make(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    run(dialog, std::move(done));
  }

  void openFile(QWidget* parent, const QString& title, const QStringList& extensions,
                const QString& dismissText, Done done) override {
    auto* dialog = make(parent, title);
    if (!dismissText.isEmpty()) dialog->setLabelText(QFileDialog::Reject, dismissText);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!extensions.isEmpty()) {
      QStringList patterns;
      for (const auto& ext : extensions) {
        // Match the extension in either case: a file named REPORT.PDF is a PDF too.
        patterns << "*" + ext.toLower() << "*" + ext.toUpper();
      }
      dialog->setNameFilter(QString("Documents (%1)").arg(patterns.join(' ')));
    }
    dialog->resize(800, 600);
    run(dialog, std::move(done));
  }

  void chooseFolder(QWidget* parent, const QString& title, Done done) override {
    auto* dialog = make(parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    run(dialog, std::move(done));
  }

 private:
  static QFileDialog* make(QWidget* parent, const QString& title) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The toolkit's own widget-based dialog keeps the dark theme and works offscreen.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    return dialog;
  }

  static void run(QFileDialog* dialog, Done done) {
    auto shared = std::make_shared<Done>(std::move(done));
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [shared, answered](const QString& path) {
                       if (*answered) return;
                       *answered = true;
                       (*shared)(path.toStdString());
                     });
    QObject::connect(dialog, &QDialog::rejected, dialog, [shared, answered] {
      if (*answered) return;
      *answered = true;
      (*shared)(std::nullopt);
    });
    dialog->open();
  }
};

}  // namespace

std::shared_ptr<FileDialogs> standardFileDialogs() {
  static auto dialogs = std::make_shared<StandardFileDialogs>();
  return dialogs;
}

}  // namespace parlenza::ui
