#pragma once

#include <QColor>
#include <QString>

#include "ui/theme/colors.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/theme/icons.h"

class QDialog;
class QFrame;
class QLabel;
class QWidget;

namespace parlenza::ui {

/** A QLabel with the given pixel size and style; `color` invalid keeps the palette's. */
QLabel* makeLabel(const QString& text, int pixelSize = kTextSize, bool bold = false,
                  bool italic = false, const QColor& color = QColor(), QWidget* parent = nullptr);

/** Sets a widget's text colour through its palette (so it survives the stylesheet). */
void setTextColor(QWidget* widget, const QColor& color);

/** A 1-pixel separator line in the theme's separator colour. */
QFrame* makeSeparator(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

/** The content of the "Theme Settings" dialog: heading, separator and the note that the
 *  dark theme is always on. */
QWidget* themeDialogContent();

/** Shows the "Theme Settings" dialog over `window` (non-blocking, dismiss button "Close"). */
QDialog* showThemeDialog(QWidget* window);

}  // namespace parlenza::ui
