#pragma once

#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "ui/widgets/widget_helpers.h"

class QLabel;
class QPushButton;
class QTextDocument;

namespace parlenza::ui {

/**
 * Read-only Markdown text that wraps to its width: headings, lists, emphasis, tables,
 * links and code (blocks and inline on a darker panel in a monospace font). Text can
 * be selected with the mouse and copied with Ctrl+C; a click on a link emits
 * linkActivated instead of opening anything. Each fenced code block has a header strip
 * with its language (when the fence names one) and a "Copy" button that asks, through
 * copyCodeRequested, for exactly the block's code to be copied. The text is parsed once and laid
 * out only when its width changes (the heights of the last two widths are remembered), so a long
 * conversation stays cheap to lay out. Images and other resources the text names are
 * never loaded.
 */
class MarkdownView : public QWidget {
  Q_OBJECT
 public:
  explicit MarkdownView(QWidget* parent = nullptr);
  ~MarkdownView() override;

  /** Replaces the text; it is parsed when it is first measured or drawn. */
  void setMarkdown(const QString& markdown);
  const QString& markdown() const { return markdown_; }
  /** The text without its markup, as assistive technology reads it (worked out on demand). */
  QString plainText() const;

  QString selectedText() const;
  void selectAll();
  void clearSelection();
  /** The selection and the caret in UTF-16 units of plainText(), as assistive technology
   *  counts; and a selection it asks for (cut to the text). */
  detail::TextSelection accessibleSelection() const;
  void setAccessibleSelection(int start, int end);
  /** Where the character at `position` (UTF-16) is drawn, in the view's coordinates (empty
   *  past the end), and the position nearest to a point of the view. */
  QRect accessibleCharacterRect(int position);
  int accessibleOffsetAt(const QPoint& point) const;
  /** How many times the text as shown holds `text`, compared without regard to case. */
  int countOccurrences(const QString& text);
  /** Selects the `occurrence`-th place (from 0) where the text as shown holds `text`,
   *  compared without regard to case, and returns where it is drawn; an empty rectangle
   *  (and no selection) when the text holds it fewer times. */
  QRect selectOccurrence(const QString& text, int occurrence);

  /** The parsed document (parsed now if needed). */
  QTextDocument* document() const;
  /** A fenced code block as shown: the language its fence names (may be empty) and its
   *  exact code. */
  struct CodeBlock {
    QString language;
    QString code;
  };
  /** The fenced code blocks that have a header, in order (parses the text if needed). */
  std::vector<CodeBlock> codeBlocks() const;
  /** The "Copy" buttons of the code blocks, in order (made once the text is parsed and
   *  the view has a width). */
  std::vector<QPushButton*> codeCopyButtons() const;
  /** The language labels of the code blocks, in order (null for a block without one). */
  std::vector<QLabel*> codeLanguageLabels() const;

  /** How many times the text has been laid out (for tests and measurements). */
  int layoutPasses() const { return layoutPasses_; }

  /**
   * Until the text is first drawn (or measured with measureNow), report a height
   * estimated from the text instead of parsing and laying it out. Opening a long
   * chat then parses only what is on screen; the rest is measured in idle time.
   */
  void setEstimateUntilShown(bool on);
  bool isEstimating() const { return estimating_; }
  /** Parses and lays out now if only an estimate was given; the layout is told if the
   *  height changed. Returns true when it had been estimating. */
  bool measureNow();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  /** A link in the text was clicked. */
  void linkActivated(const QString& url);
  /** The "Copy" button of a code block was clicked; `code` is the block's exact code. */
  void copyCodeRequested(const QString& code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ensureParsed() const;
  int estimatedHeight(int width) const;
  void styleDocument() const;
  void layoutAt(int width) const;
  int hitPosition(const QPoint& pos) const;
  QString anchorAt(const QPoint& pos) const;
  void copySelection(bool toSelectionClipboard) const;
  /** The selection changed: redraw it and tell assistive technology. */
  void selectionChanged();
  void findCodeGroups() const;
  int codeHeaderHeight() const;
  /** Makes the header widgets of the parsed code blocks and puts them in place. */
  void placeCodeHeaders();
  void dropCodeHeaders();
  void dropDocument();

  QString markdown_;
  mutable std::optional<QString> plainText_;
  mutable std::unique_ptr<QTextDocument> document_;
  mutable int laidOutWidth_ = -1;
  struct CachedHeight {
    int width = -1;
    int height = 0;
  };
  mutable CachedHeight cache_[2];
  mutable int nextSlot_ = 0;
  mutable int layoutPasses_ = 0;

  struct CodeGroup {
    int firstBlock = 0;  // block numbers in the document
    int lastBlock = 0;
    CodeBlock block;
  };
  mutable std::vector<CodeGroup> codeGroups_;
  mutable bool headersPending_ = false;
  struct CodeHeader {
    QPointer<QLabel> language;
    QPointer<QPushButton> copy;
  };
  std::vector<CodeHeader> codeHeaders_;
  bool estimating_ = false;

  QTextCursor cursor_;
  detail::TextSelection announced_;
  QString pressedAnchor_;
  bool selecting_ = false;
};

}  // namespace parlenza::ui
