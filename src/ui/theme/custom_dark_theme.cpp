/*
 * Turns named theme colours into the look of the whole application: a proxy style over Fusion, a
 * palette, one style sheet and a default font. Colours come from two static tables, are converted
 * from premultiplied to straight form, and reach the style sheet as rgba() text through the css()
 * helpers. Start-up goes through applyTheme(), which installs style, palette and font first and
 * the sheet second; the two halves can also be called separately. Individual widgets are then
 * varied with setImportance(), whose property values must match the selectors that
 * themeStyleSheet() writes. The only state kept is constant: the tables and a single
 * CustomDarkTheme instance.
 */
#include "ui/theme/custom_dark_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

#include "ui/theme/app_icon.h"
#include "ui/theme/icons.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

// Fusion, with the program's keyboard-focus ring wherever the toolkit draws a focus frame
// (buttons, check boxes, the current row of a list), so that a keyboard user sees where the
// focus is on every control, as on the program's own buttons. Fusion draws the frame only
// while the focus moves by keyboard; a click leaves no ring.
class FocusRingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  // Only the focus frame is replaced; other primitives go to the base style untouched. The ring's
  // shape depends on the widget: a button gets its full rectangle with radius 4, matching the 4px
  // border-radius in the style sheet, while anything else, a null widget included, gets the
  // option's rectangle with radius 2. For a list that rectangle is the current row, not the whole
  // list.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_FrameFocusRect) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // Returning without calling the base style means no frame at all is painted after a mouse
    // click, rather than Fusion's own one.
    if (!(option->state & State_KeyboardFocusChange)) return;
    // A button's ring goes round the whole button, as the style sheet rounds it.
    if (qobject_cast<const QAbstractButton*>(widget))
      detail::drawFocusRing(*painter, QRectF(widget->rect()), 4);
    else
      detail::drawFocusRing(*painter, QRectF(option->rect), 2);
  }

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override {
    // The menu bar's button for menus that do not fit: the base look's picture is a dark
    // arrow on the dark bar, read from an image file (which also loads every image
    // format plugin while the window is built).
    if (icon == SP_ToolBarHorizontalExtensionButton)
      return themeIcon(QStringLiteral("chevronsRight"));
    return QProxyStyle::standardIcon(icon, option, widget);
  }
};

using ColorTable = QHash<QString, PremultipliedColor>;

// Values are premultiplied, so a translucent entry looks darker here than on screen: "separator"
// {100, 120, 110, 150} paints as roughly 170, 204, 187 at alpha 150. Opaque entries paint exactly
// as written. The table is built on first use and never changes, so the iterators that Color()
// takes from it stay valid.
const ColorTable& ownColors() {
  static const ColorTable table = {
      {"background", {30, 40, 55, 255}},        {"headerBackground", {45, 60, 80, 255}},
      {"inputBackground", {50, 65, 85, 255}},   {"inputBorder", {100, 130, 110, 200}},
      {"button", {70, 95, 120, 255}},           {"hover", {80, 120, 170, 255}},
      {"pressed", {60, 100, 150, 255}},         {"disabledButton", {80, 90, 100, 255}},
      {"foreground", {255, 255, 255, 255}},     {"placeholder", {200, 210, 200, 255}},
      {"disabled", {150, 160, 155, 255}},       {"focus", {80, 120, 170, 255}},
      {"primary", {80, 120, 170, 255}},         {"success", {100, 150, 200, 255}},
      {"error", {240, 100, 100, 255}},          {"shadow", {0, 0, 0, 80}},
      {"scrollBar", {120, 140, 130, 200}},      {"selection", {80, 120, 170, 100}},
      {"hyperlink", {100, 180, 255, 255}},      {"separator", {100, 120, 110, 150}},
      {"overlayBackground", {40, 50, 65, 245}},
  };
  return table;
}

// Dark defaults for the colour names the theme leaves to the base look.
const ColorTable& builtInDarkColors() {
  // Consulted only after ownColors(), so names present in both tables, such as "headerBackground",
  // "inputBackground" and "shadow", never resolve to the values here through Color(). Keys are
  // case-sensitive: "placeHolder" here and "placeholder" in the other table are separate entries.
  static const ColorTable table = {
      {"menuBackground", {40, 42, 46, 255}},  {"headerBackground", {28, 28, 32, 255}},
      {"inputBackground", {32, 33, 36, 255}}, {"scrollBarBackground", {0, 0, 0, 0}},
      {"warning", {255, 152, 0, 255}},        {"disabledText", {86, 86, 90, 255}},
      {"placeHolder", {178, 178, 178, 255}},  {"shadow", {0, 0, 0, 102}},
  };
  return table;
}

// An opaque mid grey, so a mistyped colour name still paints something visible instead of failing.
const PremultipliedColor kUnknownColor{128, 128, 128, 255};

// Expects a straight colour, not a premultiplied one. All four parts are written as integers from
// 0 to 255: QColor(80, 100, 120) becomes "rgba(80, 100, 120, 255)".
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

// Looks the name up in the theme and converts it to straight form before formatting, so
// css("inputBorder") starts from {100, 130, 110, 200} and yields about 128, 166, 140 at alpha 200.
// An unknown name gives the grey fallback without any warning.
QString css(const char* themeName) {
  return css(theme().drawColor(QString::fromLatin1(themeName)));
}

}  // namespace

QColor PremultipliedColor::toDrawColor() const {
  // Must come before the division below, which would otherwise divide by zero.
  if (a == 0) return QColor(0, 0, 0, 0);
  // A stored channel may exceed its alpha, which a true premultiplied colour never does, hence the
  // clamp. "selection" {80, 120, 170, 100} gives 0.8, 1.2 and 1.7; the last two are cut to 1.0, so
  // it paints as about 204, 255, 255 at alpha 100.
  const auto straight = [this](uint8_t c) { return std::min(1.0, double(c) / double(a)); };
  return QColor::fromRgbF(float(straight(r)), float(straight(g)), float(straight(b)),
                          float(a / 255.0));
}

// Never fails: "headerBackground" is found in the first table as 45, 60, 80; "warning" is only in
// the second and gives 255, 152, 0; a name in neither ends at kUnknownColor. The result is
// premultiplied and needs toDrawColor() before painting.
PremultipliedColor CustomDarkTheme::Color(const QString& name, ThemeVariant /*variant*/) const {
  // One look for both variants: the table wins, then the built-in dark value.
  if (auto it = ownColors().constFind(name); it != ownColors().constEnd()) return *it;
  if (auto it = builtInDarkColors().constFind(name); it != builtInDarkColors().constEnd())
    return *it;
  return kUnknownColor;
}

// Tells whether the first table has the name, not whether Color() can resolve it: "warning"
// returns false here although Color() finds it among the built-in defaults.
bool CustomDarkTheme::ownsColor(const QString& name) {
  return ownColors().contains(name);
}

QFont CustomDarkTheme::Font(const TextStyle& style) const {
  QFont font =
      style.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  // The size is set for both branches because the system's fixed font does not follow the
  // application font that applyThemeWithoutStyleSheet() sets. Every style therefore comes out at
  // the same pixel size, and only the flags below differ.
  font.setPixelSize(kTextSize);
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

QIcon CustomDarkTheme::Icon(const QString& name) const {
  return themeIcon(name);
}

// An unknown name gives 0, so a mistyped size shows up as missing space or thickness, not as an
// error. "padding", "innerPadding" and "text" repeat the shared constants, so changing a constant
// changes them too; the other sizes are fixed here.
float CustomDarkTheme::Size(const QString& name) const {
  static const QHash<QString, float> sizes = {
      {"padding", float(kPadding)}, {"innerPadding", float(kInnerPadding)},
      {"text", float(kTextSize)},   {"captionText", 11.f},
      {"subHeadingText", 18.f},     {"headingText", 24.f},
      {"iconInline", 20.f},         {"inputBorder", 1.f},
      {"inputRadius", 5.f},         {"selectionRadius", 3.f},
      {"separatorThickness", 1.f},  {"scrollBar", 12.f},
      {"scrollBarSmall", 3.f},      {"lineSpacing", 4.f},
  };
  return sizes.value(name, 0.f);
}

// The one shared instance, created on first call and alive until the program ends, so callers may
// keep the reference.
const CustomDarkTheme& theme() {
  static const CustomDarkTheme instance;
  return instance;
}

// These strings end up inside the [importance="..."] selectors of themeStyleSheet(), so a name
// changed here must change there as well. "medium" has no selector of its own and leaves the plain
// button look. A value outside the enumeration also ends as "medium".
const char* importanceName(Importance importance) {
  switch (importance) {
    case Importance::High:
      return "high";
    case Importance::Low:
      return "low";
    case Importance::Warning:
      return "warning";
    case Importance::Success:
      return "success";
    case Importance::Danger:
      return "danger";
    case Importance::Medium:
      break;
  }
  return "medium";
}

// Does nothing for a null widget. Setting the property alone would leave the old colours in place;
// removing and reapplying the style makes the sheet's selectors be matched against the new value.
void setImportance(QWidget* widget, Importance importance) {
  if (!widget) return;
  widget->setProperty("importance", QString::fromLatin1(importanceName(importance)));
  // Dynamic properties are matched at polish time only.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// Compares the text with importanceName() for each level, so both overloads share one set of
// names. The match is exact: "danger" selects Danger, while "Danger", an empty text or null all
// fall back to Medium.
void setImportance(QWidget* widget, const char* importance) {
  static const Importance all[] = {Importance::Medium,  Importance::High,    Importance::Low,
                                   Importance::Warning, Importance::Success, Importance::Danger};
  for (Importance i : all)
    if (importance && qstrcmp(importance, importanceName(i)) == 0) return setImportance(widget, i);
  setImportance(widget, Importance::Medium);
}

// Builds the sheet anew on each call, and the order of the blocks matters: where two rules are
// equally specific, the later one wins. That is why pressed rules follow hover rules, since a
// button held down under the mouse matches both.
QString themeStyleSheet() {
  const QString fg = css("foreground");
  const QString border = css(QColor(80, 100, 120));
  const QString lowHover = css(QColor(255, 255, 255, 15));
  const QString warning = css(theme().drawColor("warning"));
  QString s;
  s += QStringLiteral("QMainWindow { background-color: %1; }\n").arg(css(windowBackground()));
  // Windows cannot be translucent everywhere, so the overlay colour is drawn opaque.
  QColor overlay = theme().drawColor("overlayBackground");
  // Only the alpha changes. drawColor() has already divided by the stored alpha of 245, so 40, 50,
  // 65 becomes roughly 42, 52, 68 and stays that way when made opaque. Tooltips further down reuse
  // this colour.
  overlay.setAlpha(255);
  s += QStringLiteral("QDialog { background-color: %1; }\n").arg(css(overlay));
  // Buttons: medium importance is the default look.
  s += QStringLiteral(
           "QPushButton, QToolButton { background-color: %1; color: %2; border: none;"
           " border-radius: 4px; padding: 6px 12px; min-height: 20px; }\n"
           "QToolButton { padding: 4px; }\n"
           "QPushButton:hover, QToolButton:hover { background-color: %3; }\n"
           "QPushButton:pressed, QToolButton:pressed { background-color: %4; }\n"
           "QPushButton:disabled, QToolButton:disabled { background-color: %5; color: %6; }\n")
           .arg(css("button"), fg, css("hover"), css("pressed"), css("disabledButton"),
                css("disabled"));
  // Produces the normal, hover and pressed rules for one importance value. The multi-argument
  // arg() fills all markers in one pass, so %1 may appear repeatedly and the inserted colour text
  // is not searched for markers again.
  const auto tone = [&](const char* name, const QString& base, const QString& hover,
                        const QString& pressed) {
    return QStringLiteral(
               "QPushButton[importance=\"%1\"], QToolButton[importance=\"%1\"] {"
               " background-color: %2; }\n"
               "QPushButton[importance=\"%1\"]:hover, QToolButton[importance=\"%1\"]:hover {"
               " background-color: %3; }\n"
               "QPushButton[importance=\"%1\"]:pressed, QToolButton[importance=\"%1\"]:pressed {"
               " background-color: %4; }\n")
        .arg(QString::fromLatin1(name), base, hover, pressed);
  };
  const QColor primary = theme().drawColor("primary");
  // "primary" has the same value as "hover", so the usual hover colour would show no change on
  // these buttons. Lightening by 120 multiplies the brightness by 1.2: 80, 120, 170 becomes about
  // 96, 144, 204.
  s += tone("high", css(primary), css(primary.lighter(120)), css("pressed"));
  // The hover and pressed colours are faint white veils, about 6% and 12% opaque, so they lighten
  // whatever surface the button sits on.
  s += tone("low", QStringLiteral("transparent"), lowHover, css(QColor(255, 255, 255, 30)));
  // The attribute selector is more specific than the general button rule, so this padding replaces
  // its 6px 12px.
  s += QStringLiteral(
      "QPushButton[importance=\"low\"], QToolButton[importance=\"low\"] { padding: 4px; }\n");
  const QColor warn = theme().drawColor("warning");
  // The warning colour's red is already at 255, so lighter() cannot raise the brightness and takes
  // out saturation instead: hovering makes the button paler.
  s += tone("warning", warning, css(warn.lighter(115)), css(warn.darker(115)));
  const QColor success = theme().drawColor("success");
  s += tone("success", css(success), css(success.lighter(115)), css(success.darker(115)));
  const QColor danger = theme().drawColor("error");
  // The importance is called "danger" but its colour is the table's "error" entry.
  s += tone("danger", css(danger), css(danger.lighter(110)), css(danger.darker(115)));
  // Labels take their colour from the palette unless they carry an importance.
  s += QStringLiteral(
           "QLabel[importance=\"danger\"] { color: %1; }\n"
           "QLabel[importance=\"warning\"] { color: %2; }\n"
           "QLabel[importance=\"success\"] { color: %3; }\n"
           "QLabel[importance=\"high\"] { color: %4; }\n")
           .arg(css(danger), warning, css(success), css(primary));
  // Text input.
  s += QStringLiteral(
           "QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {"
           " background-color: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
           " selection-background-color: %4; selection-color: %2; }\n"
           "QLineEdit { padding: 4px 6px; }\n"
           "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus,"
           " QComboBox:focus { border: 1px solid %5; }\n"
           "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %6; }\n"
           "QComboBox { padding: 4px 6px; }\n"
           "QComboBox QAbstractItemView { background-color: %7; border: 1px solid %8;"
           " selection-background-color: %9; }\n")
           .arg(css("inputBackground"), fg, css("inputBorder"), css("selection"), css("focus"),
                css("disabled"), css("background"), border, css("hover"));
  // Scroll bars: slim, no arrows.
  s += QStringLiteral(
           "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
           "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }\n"
           "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px;"
           " margin: 1px; }\n"
           "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 24px;"
           " margin: 1px; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
           "QScrollArea { background: transparent; border: none; }\n")
           .arg(css("scrollBar"));
  // Menus.
  s += QStringLiteral(
           "QMenuBar { background-color: %1; color: %2; }\n"
           "QMenuBar::item { background: transparent; padding: 4px 10px; }\n"
           "QMenuBar::item:selected { background-color: %3; border-radius: 4px; }\n"
           "QMenu { background-color: %4; color: %2; border: 1px solid %5; padding: 4px; }\n"
           "QMenu::item { padding: 6px 24px 6px 12px; border-radius: 4px; }\n"
           "QMenu::item:selected { background-color: %3; }\n"
           "QMenu::item:disabled { color: %6; }\n"
           "QMenu::separator { height: 1px; background: %5; margin: 4px 6px; }\n")
           .arg(css("headerBackground"), fg, css("hover"), css("background"), border,
                css(QColor(120, 130, 140)));
  // Progress bars.
  s += QStringLiteral(
           "QProgressBar { background-color: %1; color: %2; border: 1px solid %3;"
           " border-radius: 4px; text-align: center; min-height: 16px; }\n"
           "QProgressBar::chunk { background-color: %4; border-radius: 3px; }\n")
           .arg(css("inputBackground"), fg, css("inputBorder"), css("primary"));
  // Lists.
  s += QStringLiteral(
           "QListView, QTreeView, QTableView { background-color: %1; color: %2;"
           " border: 1px solid %3; border-radius: 4px; outline: none; }\n"
           "QListView::item, QTreeView::item { padding: 4px; }\n"
           "QListView::item:hover, QTreeView::item:hover { background-color: %4; }\n"
           "QListView::item:selected, QTreeView::item:selected { background-color: %5;"
           " color: %2; }\n"
           "QHeaderView::section { background-color: %6; color: %2; border: none;"
           " padding: 4px; }\n"
           // The sidebar's chats are drawn on the panel by the list itself.
           "QListView#chatList { background: transparent; border: none; }\n")
           .arg(css("background"), fg, css("inputBorder"), css(QColor(255, 255, 255, 15)),
                css("primary"), css("headerBackground"));
  // Check boxes and radio buttons: Fusion draws the mark from the palette.
  s += QStringLiteral(
           "QCheckBox, QRadioButton { color: %1; spacing: 6px; }\n"
           "QCheckBox:disabled, QRadioButton:disabled { color: %2; }\n")
           .arg(fg, css("disabled"));
  // Tooltips on the overlay colour.
  s += QStringLiteral(
           "QToolTip { background-color: %1; color: %2; border: 1px solid %3;"
           " border-radius: 4px; padding: 4px; }\n")
           .arg(css(overlay), fg, border);
  // Separators and splitters.
  s += QStringLiteral(
           "QFrame[separator=\"true\"] { background-color: %1; border: none; }\n"
           "QSplitter::handle { background-color: %2; }\n")
           .arg(css("separator"), css(barBackground()));
  // The main window's surfaces and status texts, named by the window. One sheet for the
  // application: a sheet of a widget's own makes the style of everything below it be
  // worked out again against both.
  s += QStringLiteral(
           "#windowRoot { background-color: %1; }\n"
           "#chatArea { background-color: %2; }\n"
           "#headerBar, #updateBar, #inputBar, #editBar, #footerBar { background-color: %3; }\n"
           "#updateAccent { background-color: rgb(255, 179, 0); }\n"
           "QLabel#updateLabel { font-weight: bold; }\n"
           "QLabel#statusLabel, QLabel#downloadLabel, QLabel#editLabel { font-style: italic; }\n")
           .arg(css(windowBackground()), css(chatAreaBackground()), css(barBackground()));
  return s;
}

// The style goes in before the sheet, so the sheet is applied on top of the Fusion-based style.
void applyTheme(QApplication& app) {
  applyThemeWithoutStyleSheet(app);
  applyThemeStyleSheet(app);
}

// Widgets that already exist are restyled by this call, so its cost grows with the number of
// widgets built before it.
void applyThemeStyleSheet(QApplication& app) {
  app.setStyleSheet(themeStyleSheet());
}

void applyThemeWithoutStyleSheet(QApplication& app) {
  // If Fusion cannot be created, the current style stays and there is no custom focus ring, but
  // palette and font are still set. The proxy takes ownership of the Fusion object, and the
  // application takes ownership of the proxy.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    app.setStyle(new FocusRingStyle(fusion));

  const CustomDarkTheme& t = theme();
  // The palette repeats many of the sheet's colours because some parts are painted from it and not
  // from the sheet, such as check marks and labels without an importance.
  QPalette p;
  const QColor fg = t.drawColor("foreground");
  const QColor disabledText = t.drawColor("disabled");
  p.setColor(QPalette::Window, t.drawColor("background"));
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, t.drawColor("inputBackground"));
  p.setColor(QPalette::AlternateBase, QColor(40, 55, 75));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::PlaceholderText, t.drawColor("placeholder"));
  p.setColor(QPalette::Button, t.drawColor("button"));
  p.setColor(QPalette::ButtonText, fg);
  p.setColor(QPalette::BrightText, t.drawColor("error"));
  p.setColor(QPalette::Highlight, t.drawColor("primary"));
  p.setColor(QPalette::HighlightedText, fg);
  p.setColor(QPalette::Link, t.drawColor("hyperlink"));
  p.setColor(QPalette::LinkVisited, t.drawColor("hyperlink"));
  p.setColor(QPalette::ToolTipBase, t.drawColor("overlayBackground"));
  p.setColor(QPalette::ToolTipText, fg);
  // The bevel shades from Light to Shadow are straight colours fixed here, not theme names, so a
  // change to the tables does not reach them.
  p.setColor(QPalette::Light, QColor(90, 115, 140));
  p.setColor(QPalette::Midlight, QColor(70, 90, 110));
  p.setColor(QPalette::Mid, QColor(50, 65, 85));
  p.setColor(QPalette::Dark, QColor(20, 28, 40));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // setColor() without a group writes the active, inactive and disabled groups together. The
  // disabled overrides must therefore come after the general ones, or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabledText);
  p.setColor(QPalette::Disabled, QPalette::Button, t.drawColor("disabledButton"));
  app.setPalette(p);
  // Tooltips keep a palette of their own, so the application palette alone would not set their
  // colours.
  QToolTip::setPalette(p);

  // Starts from the current application font to keep its family and replaces only the size.
  // CustomDarkTheme::Font() later builds its proportional fonts from this one.
  QFont font = QApplication::font();
  font.setPixelSize(kTextSize);
  app.setFont(font);
}

}  // namespace parlenza::ui
