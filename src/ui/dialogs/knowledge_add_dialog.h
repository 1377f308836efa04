#pragma once

#include <QWidget>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace parlenza::ui {

/**
 * The content of the "Add Document" dialog: a title line and a multi-line
 * content entry under a heading.
 */
class AddDocumentView : public QWidget {
  Q_OBJECT

 public:
  explicit AddDocumentView(QWidget* parent = nullptr);

  std::string title() const;
  std::string content() const;
  /** Both fields hold text (the dialog adds nothing otherwise). */
  bool isComplete() const;

  QLineEdit* titleEntry() const { return titleEntry_; }
  QPlainTextEdit* contentEntry() const { return contentEntry_; }

 private:
  QLineEdit* titleEntry_ = nullptr;
  QPlainTextEdit* contentEntry_ = nullptr;
};

}  // namespace parlenza::ui
