#pragma once

#include <QLabel>
#include <QPushButton>

namespace parlenza::ui {

/**
 * A one-line plain-text label (line breaks in the text are drawn as blanks) that gives way when its
 * row is short of room: the text is drawn cut with "…" instead of widening the window (a long file
 * name or server error in the status line pushed the window past the screen's edge). text() and
 * what a screen reader hears stay the whole text; hovering a cut text shows it whole.
 */
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  /** Whether the text is drawn cut at the present width. */
  bool isElided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString shownText() const;
};

/**
 * A push button whose text gives way in the same manner (the model button, which names
 * the chosen model, however long its name or file path). text() stays the whole text.
 */
class ElidedButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

  QSize minimumSizeHint() const override;
  /** The button gives way no further than the room this text needs ("…" by default). */
  void setLeastShownText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString leastShown_ = QStringLiteral("…");
};

}  // namespace parlenza::ui
