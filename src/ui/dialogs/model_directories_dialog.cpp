/*
 * Shows the model directories with buttons to add, remove and scan, plus a separate dialog for the
 * time a scan takes. The view changes no directories itself: its buttons call the callbacks, and
 * setDirectories() redraws the list from what it is given. Row 0 is the default directory and the
 * rest follow in order, a numbering shared by onRemove, rowTexts() and deleteButton(). Rows are
 * widgets placed on list items, so their heights must be set by fitRows() whenever the list, style
 * or font changes.
 */
#include "ui/dialogs/model_directories_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_style.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {
constexpr const char* kRemoveText = "Remove directory";
}

// Builds the fixed parts only; the list stays empty until setDirectories() is called. A button
// whose callback is unset does nothing.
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

  list_ = new QListWidget(this);
  list_->setObjectName("modelDirectoryList");
  list_->setAccessibleName("Model directories");
  list_->setMinimumSize(700, 300);
  // Rows are acted on through their own buttons, so a selection would have no meaning.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // The rows are widgets with margins of their own: the theme's item padding would be
  // taken off their height and cut their text.
  list_->setStyleSheet("QListView::item { padding: 0px; }");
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

// Replaces all rows: `modelsDir` becomes row 0 and dirs[i] becomes row i + 1.
void ModelDirectoriesView::setDirectories(const std::string& modelsDir,
                                          const std::vector<std::string>& dirs) {
  list_->clear();
  // `row` must equal the position the item gets in the list. That holds because the list was just
  // cleared and rows are added in order from 0.
  auto addRow = [this](int row, const QString& text, bool isDefault) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(kPadding, 2, kPadding, 2);
    auto* path = new QLabel(text, widget);
    path->setTextFormat(Qt::PlainText);  // a folder name is outside text, never markup
    path->setObjectName("directoryPath");
    path->setAccessibleName(text.isEmpty() ? QString("Directory path") : text);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    // The default directory cannot be removed. Its button is hidden rather than left out, so
    // deleteButton(0) still finds one.
    remove->setVisible(!isDefault);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this, row] {
      // Redrawing deletes this button, so the removal runs after its click returns.
      QMetaObject::invokeMethod(
          this,
          [this, row] {
            // Gets the list row, not the index in `dirs`: with two directories, removing the
            // second reports 2, which is dirs[1]. The call is queued on this view, so it is
            // dropped if the view is destroyed first.
            if (callbacks_.onRemove) callbacks_.onRemove(row);
          },
          Qt::QueuedConnection);
    });
    // Constructing the item with list_ appends it there; setItemWidget then gives the list
    // ownership of the row widget.
    auto* item = new QListWidgetItem(list_);
    list_->setItemWidget(item, widget);
  };
  addRow(0, QString("Default: %1").arg(QString::fromStdString(modelsDir)), true);
  for (std::size_t i = 0; i < dirs.size(); ++i)
    addRow(static_cast<int>(i) + 1, QString::fromStdString(dirs[i]), false);
  // A hidden view can wait, since showEvent() measures the rows when it appears.
  if (isVisible()) fitRows();
}

// Sets each item's height from its widget, because the list does not take the size of an item
// widget by itself. Running it again is harmless: it only measures anew.
void ModelDirectoriesView::fitRows() {
  // A row is measured in the style it is shown with: measured before the dialog's style
  // reaches it, it comes out too low and cuts its text off. A long path scrolls sideways.
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (QWidget* w = list_->itemWidget(item)) {
      w->ensurePolished();
      for (auto* child : w->findChildren<QWidget*>()) child->ensurePolished();
      item->setSizeHint(w->sizeHint());
    }
  }
}

void ModelDirectoriesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitRows();
}

// A new style or font changes the height the rows need, so they are measured again. The event
// still goes on to QWidget, which does its own handling.
bool ModelDirectoriesView::event(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) fitRows();
  return QWidget::event(event);
}

// Gives one entry per row, so index i is list row i. A row without its label yields an empty
// string instead of being skipped, which would shift those after it.
std::vector<std::string> ModelDirectoriesView::rowTexts() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->count(); ++i) {
    QWidget* w = list_->itemWidget(list_->item(i));
    auto* label = w ? w->findChild<QLabel*>("directoryPath") : nullptr;
    out.push_back(label ? label->text().toStdString() : std::string());
  }
  return out;
}

QPushButton* ModelDirectoriesView::deleteButton(int row) const {
  if (row < 0 || row >= list_->count()) return nullptr;
  QWidget* w = list_->itemWidget(list_->item(row));
  // Finds the button by the object name setDirectories() gives it; the two names must stay the
  // same.
  return w ? w->findChild<QPushButton*>("removeDirectory") : nullptr;
}

// Returns at once with the dialog open. No button texts are set, so it has no buttons, and the
// caller needs the returned pointer to close it when the scan ends. The dialog deletes itself on
// closing, after which that pointer must not be used.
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
