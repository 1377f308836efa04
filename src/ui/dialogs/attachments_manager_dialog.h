#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "documents/attachments.h"

class QVBoxLayout;

namespace parlenza::ui {

/** The second line of an attachment's row: "PDF • 52311 bytes". */
std::string attachmentDetailText(const documents::Attachment& attachment);

/**
 * The content of the "Attachments" dialog: a scrollable list with one row per
 * attached file (name in bold, kind and size below) and a delete button on each row.
 */
class AttachmentsManagerView : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentsManagerView(QWidget* parent = nullptr);

  /** Replaces the rows. */
  void setAttachments(const std::vector<documents::Attachment>& attachments);
  int rowCount() const { return rows_; }

  /** Called with a row's position when its delete button is pressed. */
  std::function<void(int position)> onDelete;

 private:
  QVBoxLayout* list_ = nullptr;
  int rows_ = 0;
};

}  // namespace parlenza::ui
