#include "ui/dialogs/model_selector_dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "models/download.h"
#include "models/selector.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

ModelSelectorView::ModelSelectorView(const models::ModelRegistry& registry,
                                     models::OpenState openState, Callbacks callbacks,
                                     QWidget* parent)
    : QWidget(parent),
      registry_(registry),
      openState_(std::move(openState)),
      callbacks_(std::move(callbacks)) {
  setObjectName("modelSelectorView");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kPadding);

  QLabel* heading = makeLabel(models::texts::kSelectorTitle, kTextSize, /*bold=*/true);
  heading->setAlignment(Qt::AlignCenter);
  heading->setAccessibleName(heading->text());
  box->addWidget(heading);

  filter_ = new QLineEdit(this);
  filter_->setObjectName("modelFilter");
  filter_->setPlaceholderText(QString::fromUtf8(models::texts::kSelectorSearchPlaceholder));
  filter_->setAccessibleName(filter_->placeholderText());
  filter_->setClearButtonEnabled(true);
  // The field's clear button has no name of its own: a reader heard a blank button.
  for (QAbstractButton* clear : filter_->findChildren<QAbstractButton*>()) {
    clear->setAccessibleName(QStringLiteral("Clear search"));
    clear->setToolTip(QStringLiteral("Clear search"));
  }
  filter_->installEventFilter(this);
  box->addWidget(filter_);

  list_ = new QListWidget(this);
  list_->setObjectName("modelList");
  list_->setAccessibleName("Models");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->installEventFilter(this);
  box->addWidget(list_, 1);

  connect(filter_, &QLineEdit::textChanged, this, [this] {
    if (!loading_) rebuild();
  });
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { chooseRow(list_->row(item)); });

  showLoading();
}

void ModelSelectorView::showLoading() {
  loading_ = true;
  // rows_ is emptied along with the list, because the loading row has no entry behind it.
  rows_.clear();
  list_->clear();
  auto* item = new QListWidgetItem("Loading models...", list_);
  // Setting this flag alone takes away the selectable flag, so the loading row cannot be
  // highlighted like a model.
  item->setFlags(Qt::ItemIsEnabled);
}

void ModelSelectorView::showModels() {
  loading_ = false;
  rebuild();
}

void ModelSelectorView::rebuild() {
  const std::string filter = filter_->text().toStdString();
  rows_ = models::buildSelectorRows(registry_, filter, openState_);
  list_->clear();
  for (const models::ListItem& row : rows_) {
    models::RowLabel label = models::selectorRowLabel(row, openState_, filter);
    auto* item = new QListWidgetItem(QString::fromStdString(label.text), list_);
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(label.spoken));
    if (label.bold) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
  }
}

void ModelSelectorView::chooseRow(int index) {
  if (loading_ || index < 0 || index >= static_cast<int>(rows_.size())) return;
  // The list is rebuilt or the dialog closed as a result, so the work runs after the
  // view has finished delivering the click that caused it.
  models::ListItem row = rows_[static_cast<std::size_t>(index)];
  QMetaObject::invokeMethod(
      this,
      [this, row = std::move(row)] {
        if (row.isCategory) {
          models::toggleCategory(openState_, row.category);
          if (callbacks_.onOpenStateChanged) callbacks_.onOpenStateChanged(openState_);
          rebuild();
          // Nothing stays selected, so the header can be clicked again at once; the keyboard
          // stays on it, so that Down goes into the models it opened (it went back to the
          // top of the list).
          list_->clearSelection();
          list_->setCurrentItem(nullptr);
          for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (!rows_[i].isCategory || rows_[i].category != row.category) continue;
            list_->selectionModel()->setCurrentIndex(list_->model()->index(static_cast<int>(i), 0),
                                                     QItemSelectionModel::NoUpdate);
            break;
          }
          return;
        }
        if (row.isModel && row.modelInfo && callbacks_.onModelChosen)
          callbacks_.onModelChosen(*row.modelInfo);
      },
      Qt::QueuedConnection);
}

bool ModelSelectorView::eventFilter(QObject* watched, QEvent* event) {
  // Return picks the highlighted row, so the list works without a mouse.
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      chooseRow(list_->currentRow());
      return true;
    }
  }
  // Down in the filter goes on into the list, as from a search field one expects.
  if (watched == filter_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && list_->count() > 0) {
    list_->setFocus();
    // A row that is already current is kept, so going back into the list resumes where the user
    // left it.
    if (list_->currentRow() < 0) list_->setCurrentRow(0);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace parlenza::ui
