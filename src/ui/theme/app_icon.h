#pragma once

#include <QIcon>
#include <QImage>

namespace parlenza::ui {

/** The application icon built into the program (":/Icon-512.png", 512 × 512 RGBA). */
QIcon appIcon();

/** The same icon as an image; may be called on any thread. */
QImage appIconImage();

/**
 * Draws the application icon at `size` × `size` pixels on transparent: two rounded
 * speech bubbles in the theme's blues and greens with three typing dots. The built-in
 * resources/Icon-512.png was made from renderAppIcon(512).
 */
QImage renderAppIcon(int size);

}  // namespace parlenza::ui
