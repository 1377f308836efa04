#pragma once

#include <QString>
#include <QWidget>
#include <list>
#include <memory>
#include <string>
#include <vector>

class QTextLayout;

namespace parlenza::ui {

/**
 * A long text shown as plain text that wraps to its width, laid out in pieces of a few
 * kilobytes as they come into view: a megabyte costs no more to open than a page. The
 * heights of pieces not yet drawn are estimated from their length, and only the laid-out
 * pieces near the view are kept. No selection: the message's copy button gives the text.
 */
class LongTextView : public QWidget {
  Q_OBJECT
 public:
  explicit LongTextView(QWidget* parent = nullptr);
  ~LongTextView() override;

  /** Replaces the text (UTF-8). */
  void setText(std::string text);
  const std::string& text() const { return text_; }
  /** The text as assistive technology reads it. */
  QString plainText() const { return QString::fromStdString(text_); }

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

 private:
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    int lineBreaks = 0;
    int height = -1;  // measured at measuredWidth_, or -1
  };
  struct Laid {
    std::size_t piece;
    std::unique_ptr<QTextLayout> layout;
  };
  void setMeasuredWidth(int width) const;
  int estimatedHeight(const Piece& piece, int width) const;
  QTextLayout* layoutOf(std::size_t index) const;
  void forgetLayouts() const;

  std::string text_;
  mutable std::vector<Piece> pieces_;
  mutable int measuredWidth_ = -1;
  // Laid-out pieces, most recently drawn first; a few screens' worth are kept.
  mutable std::list<Laid> layouts_;
};

}  // namespace parlenza::ui
