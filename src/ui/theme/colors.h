#pragma once

#include <QColor>
#include <cstdint>

namespace parlenza::ui {

/**
 * A colour as the theme stores it: red, green and blue already scaled by alpha/255
 * (alpha-premultiplied). toDrawColor() gives the straight colour that is painted.
 */
struct PremultipliedColor {
  uint8_t r = 0, g = 0, b = 0, a = 0;

  /** The straight colour: each channel divided by alpha and clamped to full intensity;
   *  fully transparent colours draw as transparent black. */
  QColor toDrawColor() const;
  bool operator==(const PremultipliedColor&) const = default;
};

// The shared colours of the window's surfaces (opaque, so stored and drawn alike).

/** Behind the whole window content: 35, 50, 70. */
inline QColor windowBackground() {
  return {35, 50, 70, 255};
}
/** Behind the chat message area: 45, 60, 75. */
inline QColor chatAreaBackground() {
  return {45, 60, 75, 255};
}
/** Behind the header bar, the input bar and the other bars: 55, 70, 90. */
inline QColor barBackground() {
  return {55, 70, 90, 255};
}
/** Secondary text such as the sidebar footer: 180, 190, 180. */
inline QColor mutedText() {
  return {180, 190, 180, 255};
}

}  // namespace parlenza::ui
