#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"

class QLabel;
class QVBoxLayout;

namespace parlenza::ui {

/** "Dec 13, 2025": the date of `t` in its own offset. */
std::string formatAddedDate(const base::Timestamp& t);

/** What one row of the knowledge manager shows of a document. */
struct KnowledgeDocumentRow {
  std::string id;
  std::string title;
  std::string source;
  base::Timestamp createdAt;
};

/**
 * The content of the "Knowledge Base" dialog: heading, the counts line and a
 * scrollable list with one row per document (title, source, date) and a delete
 * button on each row. The counts are fixed when the view is made.
 */
class KnowledgeManagerView : public QWidget {
  Q_OBJECT

 public:
  KnowledgeManagerView(std::size_t documentCount, std::size_t chunkCount,
                       QWidget* parent = nullptr);

  /** Replaces the rows. */
  void setDocuments(const std::vector<KnowledgeDocumentRow>& rows);
  /** The line "Documents: N, Chunks: M". */
  void setCounts(std::size_t documentCount, std::size_t chunkCount);
  int rowCount() const { return static_cast<int>(rows_.size()); }
  QLabel* countsLabel() const { return counts_; }

  /** Called when a row's delete button is pressed, with that row as drawn. */
  std::function<void(int position, const KnowledgeDocumentRow& row)> onDelete;

 private:
  QLabel* counts_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<KnowledgeDocumentRow> rows_;
};

}  // namespace parlenza::ui
