#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include "ui/theme/colors.h"

class QApplication;
class QWidget;

namespace parlenza::ui {

/** The two variants a colour can be asked for; the program always draws the dark one. */
enum class ThemeVariant { Light, Dark };

/** Text style flags a font is asked for. */
struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool underline = false;
};

/** Standard padding between and around widgets, in device-independent pixels. */
inline constexpr int kPadding = 4;
/** Padding inside a widget around its text or icon. */
inline constexpr int kInnerPadding = 8;
/** Default text size (pixel size). */
inline constexpr int kTextSize = 14;

/**
 * The program's one dark blue-grey theme. It holds its own values for 21 named
 * colours and answers every other question with built-in dark defaults.
 */
class CustomDarkTheme {
 public:
  /** The named colour; the table's names answer the same value for either variant,
   *  other names the built-in dark value (opaque mid grey for names nobody knows). */
  PremultipliedColor Color(const QString& name, ThemeVariant variant = ThemeVariant::Dark) const;
  /** Shorthand for Color(name).toDrawColor(): what a widget paints with. */
  QColor drawColor(const QString& name) const { return Color(name).toDrawColor(); }
  /** The application font in the given style at the default text size. */
  QFont Font(const TextStyle& style) const;
  /** The program's drawn icon of that name (null for unknown names). */
  QIcon Icon(const QString& name) const;
  /** A named size in device-independent units ("padding" 4, "innerPadding" 8,
   *  "text" 14, ...); 0 for unknown names. */
  float Size(const QString& name) const;

  /** True when `name` is one of the 21 colours the theme sets itself. */
  static bool ownsColor(const QString& name);
};

/** The installed theme (it carries no state, so one shared instance suffices). */
const CustomDarkTheme& theme();

/**
 * How prominent a push button is drawn; stored in the widget's dynamic property
 * "importance" that the application stylesheet matches.
 */
enum class Importance { Medium, High, Low, Warning, Success, Danger };

/** The property value for an importance ("medium", "high", ...). */
const char* importanceName(Importance importance);

/** Sets the importance of a button (on a label, Danger, Warning, Success and High colour
 *  its text) and re-polishes it so the look changes at once. */
void setImportance(QWidget* widget, Importance importance);
/** The same by name: "high", "medium", "low", "warning", "success" or "danger";
 *  other names count as medium. */
void setImportance(QWidget* widget, const char* importance);

/**
 * Installs the theme on the application: Fusion style, a palette and one stylesheet
 * built from the theme's colours, the default font (14 px) and the window icon.
 * Call once, right after the QApplication exists and before any window is made.
 */
void applyTheme(QApplication& app);
/**
 * applyTheme in two steps: everything but the stylesheet, then the stylesheet. A window
 * built from its leaves up is much cheaper to build between the two: under a stylesheet,
 * every widget put into another re-resolves the style of everything below it.
 */
void applyThemeWithoutStyleSheet(QApplication& app);
void applyThemeStyleSheet(QApplication& app);

/** The application stylesheet applyTheme installs. */
QString themeStyleSheet();

}  // namespace parlenza::ui
