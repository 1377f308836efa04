#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QScrollArea;
class QVBoxLayout;
class QPushButton;

namespace parlenza::ui {

/**
 * The content of the "Model Directories" dialog: the default model folder (row 0,
 * italic, not removable) and the user's folders with a delete button each, then
 * "Add Directory" and "Scan for Models". It holds no state of its own: the caller
 * owns the folder list, changes it through the callbacks and redraws with
 * setDirectories().
 */
class ModelDirectoriesView : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void()> onAdd;
    std::function<void()> onScan;
    /** The delete button of list row `row` (1 = the first of the user's folders). */
    std::function<void(int row)> onRemove;
  };

  explicit ModelDirectoriesView(Callbacks callbacks, QWidget* parent = nullptr);

  /** Redraws the list: the default folder, then `dirs` in order. */
  void setDirectories(const std::string& modelsDir, const std::vector<std::string>& dirs);

  /** The path text of each row, as shown. */
  std::vector<std::string> rowTexts() const;
  /** The delete button of a row (hidden for row 0); null when there is no such row. */
  QPushButton* deleteButton(int row) const;
  QPushButton* addButton() const { return add_; }
  QPushButton* scanButton() const { return scan_; }

 private:
  QWidget* row(int row) const;
  Callbacks callbacks_;
  QScrollArea* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<QWidget*> rowWidgets_;
  QPushButton* add_ = nullptr;
  QPushButton* scan_ = nullptr;
};

/** The "Scanning Models" box: a label and an endless progress bar, no buttons. The
 *  caller closes it when the scan ends. */
QDialog* showScanningDialog(QWidget* parent);

}  // namespace parlenza::ui
