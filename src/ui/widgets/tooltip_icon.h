#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>
#include <functional>
#include <type_traits>

namespace parlenza::ui {

/**
 * A bare icon that fills its area (keeping its aspect ratio), at least 16 × 16, with a
 * tooltip and an optional tap action (then also reachable by Tab and Space/Enter).
 */
class TooltipIcon : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TooltipIcon(const QIcon& icon, std::function<void()> onTapped = {},
                       QWidget* parent = nullptr);

  /** Sets the tooltip and the accessible name. */
  void SetToolTip(const QString& text);
  void setOnTapped(std::function<void()> onTapped);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  /** The smallest size; subclasses change it. */
  int minimumSide_ = 16;

 private:
  std::function<void()> onTapped_;
};

/** A TooltipIcon showing `icon` that runs `onTapped`. */
TooltipIcon* NewTooltipIconWithAction(const QIcon& icon, std::function<void()> onTapped);

namespace detail {
void setButtonToolTip(QAbstractButton* button, const QString& text);
}

/**
 * Gives an ordinary button a tooltip and returns the very same button (so later icon
 * changes through the owner's pointer show on screen). Empty text leaves it unchanged.
 * An icon-only button without accessible name takes the tooltip as its name.
 */
template <class Button>
Button* withTooltip(Button* button, const QString& text) {
  static_assert(std::is_base_of_v<QAbstractButton, Button>, "withTooltip takes a button");
  detail::setButtonToolTip(button, text);
  return button;
}

}  // namespace parlenza::ui
