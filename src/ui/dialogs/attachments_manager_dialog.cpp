/*
 * Shows the attached files as rows in a scrolling list and passes delete presses to onDelete. The
 * constructor creates the list once, and setAttachments discards its rows and builds new ones.
 * Only the row count is kept, so a delete press changes nothing here until setAttachments is
 * called with the new files.
 */
#include "ui/dialogs/attachments_manager_dialog.h"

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

std::string attachmentDetailText(const documents::Attachment& attachment) {
  // The cast makes the argument match %lld whatever integer type the size has.
  return base::strprintf("%s • %lld bytes", base::toUpperAscii(attachment.kind).c_str(),
                         static_cast<long long>(attachment.size));
}

AttachmentsManagerView::AttachmentsManagerView(QWidget* parent) : QWidget(parent) {
  setObjectName("attachmentsManager");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Sets list_ and leaves a stretch as its last item, which the loop in setAttachments counts on.
  QScrollArea* scroll = scrollingColumn(&list_, "Attached files");
  layout->addWidget(scroll, 1);
}

void AttachmentsManagerView::setAttachments(const std::vector<documents::Attachment>& attachments) {
  while (list_->count() > 1) {  // the closing stretch stays
    QLayoutItem* item = list_->takeAt(0);
    // deleteLater, because this may run inside the clicked signal of a button in that very row.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  rows_ = static_cast<int>(attachments.size());
  for (int i = 0; i < rows_; ++i) {
    const documents::Attachment& a = attachments[static_cast<std::size_t>(i)];
    auto* row = new QWidget();
    row->setObjectName("attachmentRow");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 4, 4, 4);

    // File names are outside text: shown as plain text, never as markup, on one line cut
    // with "…" (a long name without blanks pushed every delete button out of sight).
    auto* name = new ElidedLabel();
    name->setText(QString::fromStdString(a.name));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* detail = new QLabel(QString::fromStdString(attachmentDetailText(a)));
    detail->setTextFormat(Qt::PlainText);
    auto* texts = new QVBoxLayout();
    texts->addWidget(name);
    texts->addWidget(detail);
    rowLayout->addLayout(texts, 1);

    auto* remove = new QPushButton();
    remove->setObjectName("deleteAttachmentButton");
    remove->setIcon(themeIcon("delete"));
    remove->setToolTip("Remove attachment");
    remove->setAccessibleName("Remove attachment");
    remove->setAccessibleDescription(QString::fromStdString(a.name));
    connect(remove, &QPushButton::clicked, this, [this, i] {
      // A row waiting for deletion keeps its old position; after going from 3 files to 2, a press
      // on old row 2 is ignored.
      if (onDelete && i < rows_) onDelete(i);
    });
    rowLayout->addWidget(remove, 0, Qt::AlignVCenter);
    appendRow(list_, row);
  }
}

}  // namespace parlenza::ui
