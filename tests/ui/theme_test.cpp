// The theme: named colours and how translucent ones draw, the installed look of
// buttons by importance, the drawn icons and the application icon.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_style.h"
#include "ui/theme/app_icon.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

// The theme is applied to the application once for the whole suite, so the tests share it and none
// has to install it.
class ThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { applyTheme(*qApp); }
};

TEST_F(ThemeTest, OwnColoursIgnoreTheVariant) {
  const CustomDarkTheme& t = theme();
  struct Case {
    const char* name;
    PremultipliedColor value;
  };
  // The values are expected back exactly as stored. In "selection" green 120 and blue 170 exceed
  // alpha 100, and the lookup leaves them so; clamping belongs to the conversion for drawing.
  for (const Case& c : std::vector<Case>{{"background", {30, 40, 55, 255}},
                                         {"success", {100, 150, 200, 255}},
                                         {"selection", {80, 120, 170, 100}},
                                         {"overlayBackground", {40, 50, 65, 245}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.Color(c.name, ThemeVariant::Light), c.value);
    EXPECT_EQ(t.Color(c.name, ThemeVariant::Dark), c.value);
  }
}

TEST_F(ThemeTest, OtherNamesAnswerTheBuiltInDarkValueForEitherVariant) {
  const CustomDarkTheme& t = theme();
  EXPECT_FALSE(CustomDarkTheme::ownsColor("menuBackground"));
  // The light variant is asked for first, on a name the theme does not own. Equality with the dark
  // answer, plus the limit on red below, shows that the variant makes no difference.
  const PremultipliedColor light = t.Color("menuBackground", ThemeVariant::Light);
  EXPECT_EQ(light, t.Color("menuBackground", ThemeVariant::Dark));
  EXPECT_EQ(light.a, 255);
  EXPECT_LT(light.r, 100) << "a dark value";
  // A name nobody knows still gives something drawable.
  EXPECT_EQ(t.Color("noSuchColour", ThemeVariant::Light).a, 255);
}

TEST_F(ThemeTest, TranslucentColoursDrawDividedByAlphaAndClamped) {
  struct Case {
    const char* name;
    double r, g, b;
    int a;
  };
  // Each channel is expected as stored value * 255 / alpha, at most 255. For "selection", stored
  // as 80, 120, 170 with alpha 100, that is 204, then 306 and 433.5, both cut to 255. For
  // "overlayBackground", 40 * 255 / 245 gives 41.63, listed as 41.6.
  for (const Case& c :
       std::vector<Case>{{"selection", 204, 255, 255, 100},  // green and blue exceed alpha: clamped
                         {"scrollBar", 153, 178.5, 165.75, 200},
                         {"separator", 170, 204, 187, 150},
                         {"inputBorder", 127.5, 165.75, 140.25, 200},
                         {"overlayBackground", 41.6, 52.0, 67.7, 245},
                         {"shadow", 0, 0, 0, 80},
                         {"primary", 80, 120, 170, 255}}) {
    SCOPED_TRACE(c.name);
    const QColor drawn = theme().drawColor(c.name);
    // The float channels keep fractions such as 178.5 that the integer getters would lose. The
    // tolerance covers expected values written to one decimal.
    EXPECT_NEAR(drawn.redF() * 255, c.r, 0.1);
    EXPECT_NEAR(drawn.greenF() * 255, c.g, 0.1);
    EXPECT_NEAR(drawn.blueF() * 255, c.b, 0.1);
    EXPECT_EQ(drawn.alpha(), c.a);
  }
  // Alpha zero cannot be divided by, so it has a result of its own: fully transparent black,
  // whatever the channels hold.
  EXPECT_EQ(PremultipliedColor({10, 20, 30, 0}).toDrawColor(), QColor(0, 0, 0, 0));
}

// The colour a button paints at a point left of its text.
QColor buttonFill(QPushButton& button) {
  const QImage image = button.grab().toImage();
  // Column 6 at half height lies inside the button's edge, clear of the focus ring that the next
  // test looks for in columns 1 and 2.
  return image.pixelColor(6, image.height() / 2);
}

TEST_F(ThemeTest, ImportanceChangesTheButtonAtOnce) {
  QWidget parent;
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 0));
  parent.setPalette(pal);
  auto* button = new QPushButton(QStringLiteral("Go"), &parent);
  button->resize(120, 36);
  parent.resize(200, 60);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

  EXPECT_EQ(buttonFill(*button), QColor(70, 95, 120)) << "no importance draws as medium";
  // No event loop runs between setting an importance and grabbing the button, so the new look has
  // to be in force when the call returns.
  setImportance(button, Importance::High);
  // The enum value ends up as a lower-case string in a dynamic property. The call with "warning"
  // below passes such a string directly.
  EXPECT_EQ(button->property("importance").toString(), QStringLiteral("high"));
  EXPECT_EQ(buttonFill(*button), QColor(80, 120, 170));
  setImportance(button, "warning");
  EXPECT_EQ(buttonFill(*button), QColor(255, 152, 0));
  setImportance(button, Importance::Low);
  // Alpha 0 means the button paints nothing at this point, not that it paints a colour matching
  // its parent.
  EXPECT_EQ(buttonFill(*button).alpha(), 0) << "low importance is flat";
}

// Every button shows where the keyboard focus is, once it moves by keyboard; a click
// leaves no ring.
TEST_F(ThemeTest, ButtonsShowAFocusRingWhenTheKeyboardMovesTheFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* first = new QPushButton(QStringLiteral("First"));
  auto* second = new QPushButton(QStringLiteral("Second"));
  layout->addWidget(first);
  layout->addWidget(second);
  window.show();
  window.activateWindow();
  // Keyboard focus only takes effect in the active window, so the focus checks below depend on
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The colour at the middle of a button's left edge.
  const auto edge = [](QPushButton* b) {
    const QImage image = b->grab().toImage();
    // Column 1 is where the ring is drawn; without focus the same pixel shows the plain fill.
    return image.pixelColor(1, image.height() / 2);
  };
  const QColor fill(70, 95, 120);
  const QColor ring = theme().drawColor("focus");

  QTest::mouseClick(first, Qt::LeftButton);
  ASSERT_TRUE(first->hasFocus());
  EXPECT_EQ(edge(first), fill) << "focus given by a click";

  // Tab follows the order in which the buttons were created, so from the first it reaches the
  // second. Unlike the click above, this is a focus change by keyboard and must bring up the ring.
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(second->hasFocus());
  const QColor seen = edge(second);
  // Being different from the fill is checked apart from the match below, which allows each channel
  // to be off by 12.
  EXPECT_NE(seen, fill);
  EXPECT_NEAR(seen.red(), ring.red(), 12);
  EXPECT_NEAR(seen.green(), ring.green(), 12);
  EXPECT_NEAR(seen.blue(), ring.blue(), 12);
  EXPECT_EQ(edge(first), fill) << "only the focused button";

  // On a button filled with the focus colour itself the ring still shows, by the light
  // line inside it (a dialog's "Yes" gave no sign of the focus).
  auto* primary = new QPushButton(QStringLiteral("Primary"));
  setImportance(primary, Importance::High);
  layout->addWidget(primary);
  // A child added to a window that is already visible starts hidden, and a hidden button could
  // neither take the focus nor be reached by Tab.
  primary->show();
  const auto inside = [](QPushButton* b) {
    const QImage image = b->grab().toImage();
    // One pixel further in than the edge sample above, on the light line instead of the ring.
    return image.pixelColor(2, image.height() / 2);
  };
  // Taken before the focus arrives, so the comparison below is between two states of the same
  // pixel.
  const QColor plain = inside(primary);
  QTest::keyClick(second, Qt::Key_Tab);
  ASSERT_TRUE(primary->hasFocus());
  const QColor focused = inside(primary);
  EXPECT_GT(focused.lightness(), plain.lightness() + 60)
      << plain.name().toStdString() << " -> " << focused.name().toStdString();
}

// A question shows at once where the focus is, on the button Return and Space press: "No"
// for a destructive confirmation, "Yes" where Return means yes.
TEST_F(ThemeTest, AQuestionShowsItsFocusedButtonFromTheStart) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* name;
    // Held as a function so that each dialog is opened inside the loop, after the previous one has
    // been closed.
    std::function<QDialog*()> open;
    const char* focused;
  };
  const std::vector<Case> cases = {
      {"destructive", [&] { return showConfirmation(&window, "Delete", "Delete it?", {}); }, "No"},
      {"answer keys", [&] { return showConfirmDialog(&window, "Clear", "Clear it?", {}); }, "Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDialog* dialog = c.open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QPushButton* button = dialogButton(dialog, QString::fromLatin1(c.focused));
    ASSERT_NE(button, nullptr);
    // No key or click has been sent to the dialog, so the focus seen here is the one it opened
    // with.
    EXPECT_TRUE(button->hasFocus());
    const QImage image = button->grab().toImage();
    // The limit lies well above the fills tested earlier: lightness is the mean of the largest and
    // smallest channel, so (70, 95, 120) gives 95 and (80, 120, 170) gives 125. Only the light
    // line can pass 200.
    EXPECT_GT(image.pixelColor(2, image.height() / 2).lightness(), 200) << "no ring";
    dialog->reject();
  }
}

TEST_F(ThemeTest, EveryIconDrawsInTheForegroundColourAtAnySize) {
  const QStringList names = themeIconNames();
  // The count is fixed, so adding or removing an icon means changing it here too.
  EXPECT_EQ(names.size(), 31);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QIcon icon = themeIcon(name);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.name(), name);
    for (qreal ratio : {1.0, 2.0}) {
      const QImage image = icon.pixmap(QSize(16, 16), ratio).toImage();
      // The size is in device pixels: 16 by 16 at ratio 1 and 32 by 32 at ratio 2.
      EXPECT_EQ(image.size(), (QSize(16, 16) * ratio));
      int inked = 0;
      bool onlyWhite = true;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const QColor c = image.pixelColor(x, y);
          // Pixels less than half covered are left out, so faint edges of the glyph count neither
          // as ink nor against the colour.
          if (c.alpha() < 128) continue;
          ++inked;
          // Once one pixel fails, the flag stays false for the rest of the image.
          onlyWhite &= c.red() > 240 && c.green() > 240 && c.blue() > 240;
        }
      // The minimum grows with the area: more than 6 inked pixels at ratio 1, more than 24 at
      // ratio 2.
      EXPECT_GT(inked, 6 * ratio * ratio) << "the glyph shows";
      EXPECT_TRUE(onlyWhite);
    }
  }
  EXPECT_TRUE(themeIcon(QStringLiteral("noSuchIcon")).isNull());
}

TEST_F(ThemeTest, MenuBarOverflowButtonShowsALightGlyph) {
  // The base look's picture there was a dark arrow, hard to see on the dark bar.
  QMenuBar bar;
  bar.addMenu(QStringLiteral("Menu"));
  // This is the object name Qt itself gives the button that appears when the menus do not fit. The
  // bar is never shown here, so the icon must be in place before that.
  auto* more = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->icon().name(), QStringLiteral("chevronsRight"));
}

TEST_F(ThemeTest, DisabledIconsUseTheDisabledColour) {
  const QImage image =
      themeIcon(QStringLiteral("mediaPause")).pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
  // The sampled point has to lie on the drawn glyph. rgb() leaves alpha out, so only the colour is
  // compared.
  EXPECT_EQ(image.pixelColor(7, 12).rgb(), QColor(150, 160, 155).rgb());
}

TEST_F(ThemeTest, ApplicationIconIsBuiltIn) {
  const QIcon icon = appIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage image(QStringLiteral(":/Icon-512.png"));
  // An image that fails to load has size 0 by 0, so this stops the test before any pixel is read.
  ASSERT_EQ(image.size(), QSize(512, 512));
  EXPECT_TRUE(image.hasAlphaChannel());
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "transparent corner";
  EXPECT_EQ(image.pixelColor(256, 300).alpha(), 255) << "opaque bubble";
  EXPECT_EQ(appIconImage(), image);
}

TEST_F(ThemeTest, ThemeDialogOpensWithoutBlockingAndCloses) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  // The guarded pointer turns null when the dialog is destroyed, which the last check relies on.
  QPointer<QDialog> dialog = showThemeDialog(&window);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Theme Settings"));
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Theme Settings")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Dark theme is always enabled for optimal contrast.")));
  QPushButton* close = dialogButton(dialog, QStringLiteral("Close"));
  ASSERT_TRUE(close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  // Closing hides the dialog at once, but it is destroyed only while events are processed, so the
  // test runs the event loop for up to two seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
}

}  // namespace
}  // namespace parlenza::ui
