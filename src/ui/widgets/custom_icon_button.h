#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>
#include <functional>

namespace parlenza::ui {

/**
 * A flat icon button: transparent until the pointer is over it (then white at alpha
 * 15), corner radius 6, the icon at 70 % of the button, centred. A click, Space or
 * Enter runs the action. It takes the keyboard focus by Tab only, so clicking it
 * leaves the focus where the user was typing.
 */
class CustomIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CustomIconButton(const QIcon& icon, std::function<void()> onTapped = {},
                            QWidget* parent = nullptr);

  /** Replaces the icon and redraws. */
  void SetIcon(const QIcon& icon);
  /** Sets the tooltip and, for screen readers, the accessible name. */
  void SetToolTip(const QString& text);
  /** Redraws the button; may be called from any thread (the redraw is queued to the GUI
   *  thread). */
  void Refresh();
  /** Replaces the action run by a tap. */
  void setOnTapped(std::function<void()> onTapped);

  bool isHovered() const { return hovered_; }
  /** The colour behind the icon right now (transparent, or white at alpha 15 on hover). */
  QColor backgroundColor() const;
  /** Where the icon is drawn: 70 % of each side, centred. */
  QRect iconRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onTapped_;
  bool hovered_ = false;
};

/** A CustomIconButton showing `icon` that runs `onTapped`. */
CustomIconButton* NewCustomIconButton(const QIcon& icon, std::function<void()> onTapped);

}  // namespace parlenza::ui
