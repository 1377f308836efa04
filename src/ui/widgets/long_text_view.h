#pragma once

#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/widget_helpers.h"

class QTextLayout;

namespace parlenza::ui {

/**
 * A long text shown as plain text that wraps to its width, laid out in pieces of a few
 * kilobytes as they come into view: a megabyte costs no more to open than a page. The
 * heights of pieces not yet drawn are estimated from their length, and only the laid-out
 * pieces near the view are kept. Text is selected with the mouse (a drag, Shift+click, a
 * double-click for a word) or Ctrl+A and copied with Ctrl+C, as in the other messages.
 */
class LongTextView : public QWidget {
  Q_OBJECT
 public:
  explicit LongTextView(QWidget* parent = nullptr);
  ~LongTextView() override;

  /** Replaces the text (UTF-8). The selection stays when the text up to its end is the same. */
  void setText(std::string text);
  const std::string& text() const { return text_; }
  /** The text as assistive technology reads it. */
  QString plainText() const { return QString::fromStdString(text_); }

  /** The selected part of the text (UTF-8; empty when nothing is selected). */
  std::string selectedText() const;
  bool hasSelection() const { return anchor_ != cursor_; }
  void selectAll();
  void clearSelection();
  /**
   * Selects bytes [begin, end) of the text (cut to the text and to whole characters) and
   * returns where its first character is drawn, in the view's coordinates (empty when the
   * range is empty).
   */
  QRect selectRange(std::size_t begin, std::size_t end);

  /** The selection and the caret in UTF-16 units of plainText(), as assistive technology
   *  counts; and a selection it asks for (cut to the text). */
  detail::TextSelection accessibleSelection() const;
  void setAccessibleSelection(int start, int end);
  /** Where the character at `position` (UTF-16) is drawn, in the view's coordinates (empty
   *  past the end), and the position nearest to a point of the view. */
  QRect accessibleCharacterRect(int position) const;
  int accessibleOffsetAt(const QPoint& point) const;

  /** How many pieces the text is cut into, and how many are laid out now (tests). */
  std::size_t pieceCount() const { return pieces_.size(); }
  std::size_t laidOutPieces() const { return layouts_.size(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    int lineBreaks = 0;
    int utf16Begin = 0;  // where the piece starts in plainText()
    int height = -1;     // measured at measuredWidth_, or -1
  };
  struct Laid {
    std::size_t piece;
    std::unique_ptr<QTextLayout> layout;
  };
  void setMeasuredWidth(int width) const;
  int estimatedHeight(const Piece& piece, int width) const;
  QTextLayout* layoutOf(std::size_t index) const;
  void forgetLayouts() const;
  int pieceHeight(std::size_t index) const;
  /** The piece drawn at height `y` (the first or the last beyond the ends) and its top. */
  std::size_t pieceAt(int y, int* top) const;
  int pieceTop(std::size_t index) const;
  /** The byte offset of the character boundary nearest to `point`. */
  std::size_t offsetAt(const QPoint& point) const;
  /** Offsets within a piece: bytes of the text against positions in its laid-out text. */
  int layoutPosition(std::size_t index, std::size_t offset) const;
  std::size_t byteOffset(std::size_t index, int position) const;
  std::size_t characterStart(std::size_t offset) const;
  void extendSelectionTo(const QPoint& point);
  /** Sets the selection (byte offsets), redraws it and tells assistive technology. */
  void setSelection(std::size_t anchor, std::size_t cursor);
  /** The piece that holds byte `offset` (the last one for the end of the text). */
  std::size_t pieceOf(std::size_t offset) const;
  int utf16Offset(std::size_t byte) const;
  /** Where the character that starts at byte `offset` is drawn. */
  QRect characterBox(std::size_t offset) const;
  std::size_t byteOffsetOfUtf16(int units) const;
  /** While a drag is above or below the enclosing scroll area's view, scrolls it. */
  void autoScroll();
  void copySelection(bool toSelectionClipboard) const;

  std::string text_;
  mutable std::vector<Piece> pieces_;
  mutable int measuredWidth_ = -1;
  // Laid-out pieces, most recently drawn first; a few screens' worth are kept.
  mutable std::list<Laid> layouts_;
  mutable bool geometryUpdateQueued_ = false;
  // The selection as byte offsets into text_: it survives a new width and a new layout.
  std::size_t anchor_ = 0;
  std::size_t cursor_ = 0;
  bool selecting_ = false;
  detail::TextSelection announced_;
  QPoint lastDragPoint_;
  QBasicTimer scrollTimer_;
};

}  // namespace parlenza::ui
