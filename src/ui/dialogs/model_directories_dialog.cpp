/*
 * Builds the view in which the user manages the model folders, and a separate box to show during a
 * scan. The view keeps no folder list of its own: setDirectories redraws all rows from what it is
 * given, and the buttons only report through the callbacks, so a changed list shows up only after
 * another setDirectories. Row 0 is the default folder, and onRemove, row and deleteButton all use
 * the same row numbers.
 */
#include "ui/dialogs/model_directories_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_style.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/elided_text.h"

namespace parlenza::ui {

namespace {
// The remove button shows only an icon, so this text serves as both its tooltip and the name a
// screen reader speaks.
constexpr const char* kRemoveText = "Remove directory";
}

ModelDirectoriesView::ModelDirectoriesView(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
  setObjectName("modelDirectoriesView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  outer->setSpacing(kPadding);

  auto* top = new QVBoxLayout;
  top->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  QLabel* heading = makeLabel("Model Directories", kTextSize, /*bold=*/true);
  heading->setAccessibleName(heading->text());
  top->addWidget(heading);
  top->addWidget(makeSeparator());
  QLabel* note = makeLabel(
      "Add directories containing GGUF model files or Ollama models.\n"
      "The application will scan all directories for available models.",
      kTextSize, false, /*italic=*/true);
  note->setAlignment(Qt::AlignCenter);
  note->setAccessibleName(note->text());
  top->addWidget(note);
  outer->addLayout(top);

  // A column of rows in a scroll area, not a list view: a list view shows widgets in its
  // rows but hides them from screen readers, which then heard neither the folders nor the
  // remove buttons.
  list_ = scrollingColumn(&rows_, "Model directories", 0);
  list_->setObjectName("modelDirectoryList");
  list_->setFrameShape(QFrame::StyledPanel);
  list_->setMinimumSize(700, 300);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* centre = new QVBoxLayout;
  centre->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  centre->addWidget(list_);
  outer->addLayout(centre, 1);

  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  bottom->addWidget(makeSeparator());
  auto* buttons = new QHBoxLayout;
  add_ = new QPushButton("Add Directory", this);
  add_->setAccessibleName(add_->text());
  setImportance(add_, Importance::High);
  scan_ = new QPushButton("Scan for Models", this);
  scan_->setAccessibleName(scan_->text());
  setImportance(scan_, Importance::Low);
  buttons->addWidget(add_);
  buttons->addWidget(scan_);
  buttons->addStretch(1);
  bottom->addLayout(buttons);
  outer->addLayout(bottom);

  connect(add_, &QPushButton::clicked, this, [this] {
    if (callbacks_.onAdd) callbacks_.onAdd();
  });
  connect(scan_, &QPushButton::clicked, this, [this] {
    if (callbacks_.onScan) callbacks_.onScan();
  });
}

void ModelDirectoriesView::setDirectories(const std::string& modelsDir,
                                          const std::vector<std::string>& dirs) {
  // The old rows leave the layout at once, but they are deleted only when control is back in the
  // event loop; hiding them keeps them from showing until then.
  for (QWidget* w : rowWidgets_) {
    rows_->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  rowWidgets_.clear();
  auto addRow = [this](int row, const QString& text, bool isDefault, const QString& folder) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(kPadding, 2, kPadding, 2);
    // One line cut with "…" (hovering shows it whole): a long path must not push the
    // remove buttons of every row out of sight.
    auto* path = new ElidedLabel(widget);
    path->setText(text);
    path->setObjectName("directoryPath");
    path->setAccessibleName(text.isEmpty() ? QString("Directory path") : text);
    if (isDefault) {
      QFont font = path->font();
      font.setItalic(true);
      path->setFont(font);
    }
    layout->addWidget(path, 1);
    auto* remove = new QPushButton(widget);
    remove->setObjectName("removeDirectory");
    remove->setIcon(themeIcon("delete"));
    remove->setToolTip(kRemoveText);
    remove->setAccessibleName(kRemoveText);
    // The remove buttons all have the same name; the folder as description tells a screen reader's
    // user which one this is.
    remove->setAccessibleDescription(folder);
    // The default folder offers no removal, but its row still contains the button, hidden, so
    // deleteButton(0) does not return null.
    remove->setVisible(!isDefault);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this, row] {
      // Redrawing deletes this button, so the removal runs after its click returns.
      QMetaObject::invokeMethod(
          this,
          [this, row] {
            // Queued on this view, so the call is dropped if the view is destroyed first.
            if (callbacks_.onRemove) callbacks_.onRemove(row);
          },
          Qt::QueuedConnection);
    });
    appendRow(rows_, widget);
    rowWidgets_.push_back(widget);
  };
  addRow(0, QString("Default: %1").arg(QString::fromStdString(modelsDir)), true, {});
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const QString folder = QString::fromStdString(dirs[i]);
    // Shifted by one for the default row: dirs[0] becomes row 1 and its button calls onRemove(1),
    // so the index in dirs is the reported row minus 1.
    addRow(static_cast<int>(i) + 1, folder, false, folder);
  }
}

// Null for a negative number or one past the last row; with two added folders the valid rows are 0
// to 2.
QWidget* ModelDirectoriesView::row(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rowWidgets_.size()) return nullptr;
  return rowWidgets_[static_cast<std::size_t>(row)];
}

std::vector<std::string> ModelDirectoriesView::rowTexts() const {
  std::vector<std::string> out;
  for (QWidget* w : rowWidgets_) {
    // Object names repeat from row to row, so the search starts at the row's own widget. A missing
    // label gives an empty string, which keeps the positions in step with the rows.
    auto* label = w->findChild<QLabel*>("directoryPath");
    out.push_back(label ? label->text().toStdString() : std::string());
  }
  return out;
}

QPushButton* ModelDirectoriesView::deleteButton(int index) const {
  QWidget* w = row(index);
  return w ? w->findChild<QPushButton*>("removeDirectory") : nullptr;
}

// Leaves both button texts and the size unset, so there is no button row and the content decides
// the size. Closing it after the scan is left to the caller. Escape can close it earlier, and the
// dialog then deletes itself, so a kept pointer needs a guard such as QPointer.
QDialog* showScanningDialog(QWidget* parent) {
  auto* content = new QWidget;
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  QLabel* label = makeLabel("Scanning for models...");
  label->setAccessibleName(label->text());
  box->addWidget(label);
  auto* bar = new QProgressBar(content);
  bar->setRange(0, 0);  // endless
  bar->setTextVisible(false);
  bar->setAccessibleName("Scanning");
  box->addWidget(bar);

  CustomDialogOptions options;
  options.title = "Scanning Models";
  options.content = content;
  QDialog* dialog = showCustomDialog(parent, std::move(options));
  dialog->setObjectName("scanningModelsDialog");
  return dialog;
}

}  // namespace parlenza::ui
