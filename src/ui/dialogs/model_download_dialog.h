#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace parlenza::ui {

/**
 * The content of the "Download Model" dialog: a heading, the model entry and the
 * list of popular models. Typing filters the list; picking a model row copies the
 * reference into the entry (which filters the list down to it). The list keeps its
 * own arrow-key navigation; Return on it picks the highlighted row.
 */
class ModelDownloadView : public QWidget {
  Q_OBJECT

 public:
  explicit ModelDownloadView(QWidget* parent = nullptr);

  /** The entry's text exactly as typed (it is sent untrimmed). */
  std::string modelText() const;
  QLineEdit* entry() const { return entry_; }
  QListWidget* list() const { return list_; }
  /** The popular rows currently listed ("### " headers, references, empty rows). */
  const std::vector<std::string>& shownRows() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyFilter();
  void pickRow(int index);

  std::vector<std::string> shown_;
  QLineEdit* entry_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace parlenza::ui
