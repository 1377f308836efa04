/*
 * Builds a text entry above a list of popular models and keeps the two in step. Each change of the
 * entry's text runs applyFilter(), which refills shown_ and the list widget in the same order, so
 * a row number of the list is also an index into shown_. A click and Return both end in pickRow(),
 * which writes the picked reference into the entry, and that write filters the list again.
 */
#include "ui/dialogs/model_download_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "models/download.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

ModelDownloadView::ModelDownloadView(QWidget* parent) : QWidget(parent) {
  setObjectName("modelDownloadView");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kPadding);

  auto addLabel = [&](const char* text, bool bold, Qt::Alignment align) {
    QLabel* label = makeLabel(QString::fromUtf8(text), kTextSize, bold);
    label->setAlignment(align);
    label->setWordWrap(true);
    label->setAccessibleName(label->text());
    box->addWidget(label);
  };
  addLabel(models::texts::kDownloadHeading, true, Qt::AlignCenter);
  box->addWidget(makeSeparator());
  addLabel(models::texts::kFilterHint, false, Qt::AlignLeft);

  entry_ = new QLineEdit(this);
  entry_->setObjectName("modelEntry");
  entry_->setPlaceholderText(QString::fromUtf8(models::texts::kFilterPlaceholder));
  entry_->setAccessibleName("Model name");
  box->addWidget(entry_);

  box->addWidget(makeSeparator());
  addLabel(models::texts::kPopularHeading, false, Qt::AlignLeft);

  list_ = new QListWidget(this);
  list_->setObjectName("popularModelList");
  list_->setAccessibleName("Popular models");
  list_->installEventFilter(this);
  box->addWidget(list_, 1);

  connect(entry_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { pickRow(list_->row(item)); });
  // The entry is still empty here, so the first fill comes from the filter run with an empty text.
  applyFilter();
}

std::string ModelDownloadView::modelText() const {
  return entry_->text().toStdString();
}

void ModelDownloadView::applyFilter() {
  shown_ = models::filterPopularRows(models::popularModelRows(), entry_->text().toStdString());
  list_->clear();
  for (const std::string& row : shown_) {
    models::PopularRowLabel label = models::popularRowLabel(row);
    auto* item = new QListWidgetItem(QString::fromStdString(label.text), list_);
    if (label.bold) {
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
    }
  }
  list_->clearSelection();
}

void ModelDownloadView::pickRow(int index) {
  // currentRow() is -1 when no row is current, so Return on such a list ends here.
  if (index < 0 || index >= static_cast<int>(shown_.size())) return;
  std::optional<std::string> text =
      models::popularRowSelection(shown_[static_cast<std::size_t>(index)]);
  // A row that yields no selection leaves the entry and the list as they are.
  if (!text) return;
  // Setting the text refilters (and so rebuilds) the list; do it once the click that
  // picked the row has been delivered.
  QMetaObject::invokeMethod(
      this, [this, t = QString::fromStdString(*text)] { entry_->setText(t); },
      Qt::QueuedConnection);
}

bool ModelDownloadView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      pickRow(list_->currentRow());
      // Returning true ends the key press here, so it does not travel on to a surrounding dialog,
      // where Return could press the default button.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace parlenza::ui
