/*
 * Draws the knowledge base's documents as rows under a counts line. setDocuments() rebuilds all
 * rows from a list and keeps a copy in rows_, which the delete buttons look up by position when
 * clicked. The view removes nothing itself: it passes a press to onDelete and shows a new state
 * only when setDocuments() or setCounts() is called. The two are independent, so new rows leave
 * the counts line unchanged.
 */
#include "ui/dialogs/knowledge_manager_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/strings.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/theme/icons.h"
#include "ui/widgets/elided_text.h"

namespace parlenza::ui {

namespace {

// Document titles and paths are the user's text: never let Qt read them as markup.
QLabel* plainLabel(const std::string& text, bool bold = false) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

// A row's line of the user's text: one line, cut with "…" (hovering shows it whole) so that
// one long name without blanks does not widen every row and push the delete buttons out
// of sight.
ElidedLabel* rowLabel(const std::string& text, bool bold = false) {
  auto* label = new ElidedLabel();
  label->setText(QString::fromStdString(text));
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QFrame* separator() {
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

}  // namespace

// The day is not padded but the year has at least four digits, as in "Dec 3, 2025".
std::string formatAddedDate(const base::Timestamp& t) {
  const auto c = t.civil();
  return base::strprintf("%s %d, %04d", base::shortMonthName(c.month), c.day, c.year);
}

KnowledgeManagerView::KnowledgeManagerView(std::size_t documentCount, std::size_t chunkCount,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName("knowledgeManager");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* heading = plainLabel("Knowledge Base Manager", true);
  heading->setAlignment(Qt::AlignCenter);
  // Must exist before setCounts() below, which writes into it.
  counts_ = plainLabel({});
  counts_->setObjectName("knowledgeCounts");
  setCounts(documentCount, chunkCount);
  layout->addWidget(heading);
  layout->addWidget(separator());
  layout->addWidget(counts_);
  layout->addWidget(separator());

  // Sets list_ to the column inside the scroll area; setDocuments() relies on it and on the
  // stretch at its end.
  QScrollArea* scroll = scrollingColumn(&list_, "Documents");
  layout->addWidget(scroll, 1);
}

void KnowledgeManagerView::setCounts(std::size_t documentCount, std::size_t chunkCount) {
  counts_->setText(QString::fromStdString(
      base::strprintf("Documents: %zu, Chunks: %zu", documentCount, chunkCount)));
}

void KnowledgeManagerView::setDocuments(const std::vector<KnowledgeDocumentRow>& rows) {
  // Everything but the closing stretch is a row.
  while (list_->count() > 1) {
    // The next row moves up to index 0 each time. With three rows the count goes 4, 3, 2, 1, and
    // the stretch remains.
    QLayoutItem* item = list_->takeAt(0);
    // This can run from within the click of a button in one of these rows, so the widget must
    // outlive the current call. The layout item does not own the widget and is deleted separately.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The copy lets a later click find its row after the caller's vector is gone.
  rows_ = rows;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const KnowledgeDocumentRow& doc = rows_[i];
    auto* row = new QWidget();
    row->setObjectName("knowledgeDocumentRow");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 4, 4, 4);
    auto* texts = new QVBoxLayout();
    texts->addWidget(rowLabel(doc.title, true));
    texts->addWidget(rowLabel("Source: " + doc.source));
    texts->addWidget(rowLabel("Added: " + formatAddedDate(doc.createdAt)));
    rowLayout->addLayout(texts, 1);

    auto* remove = new QPushButton();
    remove->setObjectName("deleteDocumentButton");
    remove->setIcon(themeIcon("delete"));
    remove->setToolTip("Delete document");
    remove->setAccessibleName("Delete document");
    // The buttons all have the same name; the title tells a screen reader which document each one
    // deletes.
    remove->setAccessibleDescription(QString::fromStdString(doc.title));
    const int position = static_cast<int>(i);
    connect(remove, &QPushButton::clicked, this, [this, position] {
      // The position is checked against the current rows, so an index past the end of a shorter
      // new list is ignored.
      if (onDelete && position < rowCount()) onDelete(position, rows_[position]);
    });
    rowLayout->addWidget(remove, 0, Qt::AlignVCenter);
    appendRow(list_, row);
  }
}

}  // namespace parlenza::ui
