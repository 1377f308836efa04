/*
 * Lays out the form for a new document and reads it back. The accessors take the text straight
 * from the two entries on each call, so they give what is typed at that moment, and a caller
 * should check isComplete() before using them.
 */
#include "ui/dialogs/knowledge_add_dialog.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parlenza::ui {

AddDocumentView::AddDocumentView(QWidget* parent) : QWidget(parent) {
  setObjectName("addDocument");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* heading = new QLabel("Add Document to Knowledge Base");
  heading->setAlignment(Qt::AlignCenter);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);

  auto* titleLabel = new QLabel("Title:");
  titleEntry_ = new QLineEdit();
  titleEntry_->setPlaceholderText("Document title...");
  titleEntry_->setAccessibleName("Title");
  titleLabel->setBuddy(titleEntry_);

  auto* contentLabel = new QLabel("Content:");
  contentEntry_ = new QPlainTextEdit();
  contentEntry_->setPlaceholderText("Document content...");
  contentEntry_->setAccessibleName("Content");
  // Tab moves on to the next field instead of typing a tab character, so the keyboard alone can
  // leave the entry.
  contentEntry_->setTabChangesFocus(true);
  // Ten rows of text at least.
  const int rows = 10;
  // With a line spacing of 16 and a frame of 1 this gives 16 * 10 + 2 * 1 + 8 = 170 pixels.
  contentEntry_->setMinimumHeight(QFontMetrics(contentEntry_->font()).lineSpacing() * rows +
                                  2 * contentEntry_->frameWidth() + 8);
  contentLabel->setBuddy(contentEntry_);

  layout->addWidget(heading);
  layout->addWidget(line);
  layout->addWidget(titleLabel);
  layout->addWidget(titleEntry_);
  layout->addWidget(contentLabel);
  layout->addWidget(contentEntry_, 1);
}

std::string AddDocumentView::title() const {
  return titleEntry_->text().toStdString();
}

std::string AddDocumentView::content() const {
  return contentEntry_->toPlainText().toStdString();
}

// Only emptiness counts: a single blank in both fields passes.
bool AddDocumentView::isComplete() const {
  return !titleEntry_->text().isEmpty() && !contentEntry_->toPlainText().isEmpty();
}

}  // namespace parlenza::ui
