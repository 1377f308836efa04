// What the user sees of very long messages and of replies that arrive while they read:
// long text shown as plain text in pieces and copied whole; the streaming reply shown
// as it arrives when the setting is on; the view following the newest text only while
// the user is at the bottom, with "Jump to latest" to get back.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "base/preferences.h"
#include "chat/display_text.h"
#include "gui_harness.h"
#include "ui/widgets/long_text_view.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using ui::MessageBubble;
using ui::StreamingMessageBubble;

QAction* menuEntry(ui::ChatGUI* gui, const QString& menu, const QString& text) {
  for (QAction* m : gui->window()->menuBar()->actions())
    if (m->menu() && m->text() == menu)
      for (QAction* a : m->menu()->actions())
        if (a->text() == text) return a;
  return nullptr;
}

class LongAndLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = std::make_unique<GuiHarness>();
    h->gui->prepareRun();
    h->gui->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h->gui->window()));
    h->gui->core().models().setSelected(models::ModelRef::fromName("✓ m1"));
  }
  ui::ChatGUI* gui() { return h->gui.get(); }
  std::unique_ptr<GuiHarness> h;
};

TEST_F(LongAndLiveTest, AMessageBeyondTheLimitShowsItsStartAsPlainTextAndCopiesWhole) {
  // One message just within the Markdown limit, one of 3 MB of Markdown lines.
  std::string atLimit(chat::kMarkdownDisplayLimit - 6, 'a');
  atLimit = "**b** " + atLimit;
  std::string huge;
  for (int i = 0; huge.size() < 3 * 1024 * 1024; ++i)
    huge += "## Part " + std::to_string(i) +
            ": some **bold** text, `code` and é, in a line long enough to wrap once or twice.\n";
  openStoredChat(gui(), {{"user", atLimit, base::Timestamp::now()},
                         {"assistant", huge, base::Timestamp::now()}});

  std::vector<MessageBubble*> shown;
  ASSERT_TRUE(waitUntil([&] { return (shown = bubbles(gui())).size() == 2; }));
  // Within the limit: Markdown as ever.
  EXPECT_EQ(shown[0]->longText(), nullptr);
  EXPECT_EQ(shown[0]->messageText()->plainText().left(2), "b ");

  // Beyond it: the first megabyte as plain text (the markup shows), drawn piece by piece.
  MessageBubble* big = shown[1];
  ASSERT_NE(big->longText(), nullptr);
  EXPECT_TRUE(big->messageText()->isHidden());
  EXPECT_TRUE(big->messageText()->markdown().isEmpty());
  const std::size_t shownBytes = chat::shownPrefixLength(huge);
  EXPECT_LT(shownBytes, huge.size());
  EXPECT_EQ(big->longText()->text(), huge.substr(0, shownBytes));
  EXPECT_EQ(big->textSize(), huge.size());
  EXPECT_EQ(big->longTextNote()->text(),
            QStringLiteral("Long message: the first 1.0 MB of 3.0 MB are shown, as plain text. "
                           "The copy button and Export copy all of it."));
  ASSERT_TRUE(waitUntil([&] { return big->longText()->laidOutPieces() > 0; }));
  EXPECT_LT(big->longText()->laidOutPieces(), big->longText()->pieceCount() / 4);
  // A reader gets the drawn text and the line about it.
  QAccessibleInterface* text = QAccessible::queryAccessibleInterface(big->longText());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(QAccessible::Name), QString::fromStdString(big->longText()->text()));
  QAccessibleInterface* note = QAccessible::queryAccessibleInterface(big->longTextNote());
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(QAccessible::Name), big->longTextNote()->text());

  // The copy button copies the whole message, and the stored chat keeps it whole.
  QGuiApplication::clipboard()->clear();
  big->copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), huge);
  EXPECT_EQ(gui()->core().conversation().messages().at(1).content, huge);
  auto& conversation = gui()->core().conversation();
  auto exported = conversation.exportText(conversation.currentSessionID());
  ASSERT_TRUE(exported);
  EXPECT_NE(exported->find(huge), std::string::npos);
}

// Sends a press, moves with the button held and a release, as a drag of the mouse does.
void drag(QWidget* w, QPoint from, QPoint to) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

bool wholeCharacters(const std::string& s) {
  return QString::fromStdString(s).toStdString() == s;
}

TEST(LongTextSelectionTest, TextIsSelectedByMouseAndKeysInWholeCharactersAcrossPieces) {
  // Many pieces of text, with two- and four-byte characters on every line.
  std::string text = "Selection ";
  for (int i = 0; i < 60; ++i) text += "é ";
  text += "end.\n";
  for (int i = 0; text.size() < 40'000; ++i)
    text += "Line " + std::to_string(i) + " é😀ü with enough words to wrap in a narrow view.\n";
  ui::LongTextView view;
  view.setText(text);
  ASSERT_GT(view.pieceCount(), 5u);
  view.resize(400, view.heightForWidth(400));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const int line = view.fontMetrics().lineSpacing();
  const QImage unselected = view.grab(QRect(0, 0, 400, 10 * line)).toImage();

  // A double-click selects the word; Ctrl+C copies it.
  QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(5, line / 2));
  EXPECT_EQ(view.selectedText(), "Selection");
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Selection"));

  // A drag along the first line selects its start up to the pointer, never half a character.
  drag(&view, QPoint(0, line / 2), QPoint(200, line / 2));
  const std::string dragged = view.selectedText();
  EXPECT_EQ(text.compare(0, dragged.size(), dragged), 0);
  ASSERT_TRUE(wholeCharacters(dragged));
  const QFontMetricsF fm(view.font());
  const double pairs = (200 - fm.horizontalAdvance("Selection ")) / fm.horizontalAdvance("é ");
  const auto accents = static_cast<double>(QString::fromStdString(dragged).count(u'é'));
  EXPECT_NEAR(accents, pairs, 1.0);

  // Shift+click below the end extends the selection to the end of the text.
  // (Compared as a whole: the texts are too long to print.)
  QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(10, view.heightForWidth(view.width()) + 10));
  EXPECT_TRUE(view.selectedText() == text);

  // The selection is drawn, and goes again when cleared.
  view.selectAll();
  EXPECT_NE(view.grab(QRect(0, 0, 400, 10 * line)).toImage(), unselected);
  view.clearSelection();
  EXPECT_FALSE(view.hasSelection());
  EXPECT_EQ(view.grab(QRect(0, 0, 400, 10 * line)).toImage(), unselected);

  // A range in a later piece, begun inside a four-byte character, starts at that character;
  // its place is below the first pieces.
  const std::size_t emoji = text.find("😀", 30'000);
  ASSERT_NE(emoji, std::string::npos);
  const QRect at = view.selectRange(emoji + 2, emoji + 20);
  EXPECT_EQ(view.selectedText(), text.substr(emoji, 20));
  EXPECT_TRUE(wholeCharacters(view.selectedText()));
  EXPECT_GT(at.top(), 20 * line);
  EXPECT_LT(at.top(), view.heightForWidth(400));
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(view.selectedText() == text);

  // Text added at the end, as a reply streams in, keeps the selection; a change before its
  // end drops it.
  view.selectRange(10, 30);
  const std::string selected = view.selectedText();
  view.setText(text + "More of the reply.\n");
  EXPECT_EQ(view.selectedText(), selected);
  view.setText("X" + text.substr(1));
  EXPECT_FALSE(view.hasSelection());
}

TEST(LongTextSelectionTest, ADragPastTheBottomOfTheChatScrollsItUntilReleased) {
  std::string text;
  for (int i = 0; text.size() < 20'000; ++i) text += "Line " + std::to_string(i) + "\n";
  QScrollArea area;
  auto* view = new ui::LongTextView;
  view->setText(text);
  area.setWidget(view);
  area.setWidgetResizable(true);
  area.resize(400, 200);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QScrollBar* bar = area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 1000);
  const int line = view->fontMetrics().lineSpacing();

  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(2, line / 2));
  const QPoint below = view->mapFrom(area.viewport(), QPoint(50, area.viewport()->height() + 30));
  QMouseEvent move(QEvent::MouseMove, QPointF(below), view->mapToGlobal(QPointF(below)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  const int first = bar->value();
  EXPECT_GT(first, 0);
  // Held there, the view goes on scrolling and the selection grows with it.
  const std::size_t selectedFirst = view->selectedText().size();
  ASSERT_TRUE(waitUntil([&] { return bar->value() > first + 5 * line; }));
  EXPECT_GT(view->selectedText().size(), selectedFirst);
  EXPECT_EQ(text.compare(0, view->selectedText().size(), view->selectedText()), 0);
  QTest::mouseRelease(view, Qt::LeftButton, {}, below);
  const int released = bar->value();
  QTest::qWait(150);
  EXPECT_EQ(bar->value(), released);
}

TEST_F(LongAndLiveTest, TheReplyShowsAsItStreamsAndTheViewFollowsOnlyFromTheBottom) {
  // The setting: in the Settings menu, off at first, kept once switched on.
  QAction* setting = menuEntry(gui(), "Settings", "Show replies as they stream");
  ASSERT_NE(setting, nullptr);
  EXPECT_FALSE(setting->isChecked());
  setting->trigger();
  EXPECT_EQ(h->prefs->getBool(base::prefkeys::kShowRepliesAsTheyStream), std::optional<bool>(true));

  // A chat long enough to scroll, then a reply that reasons and then writes slowly.
  openStoredChat(gui(), alternatingMessages(12, "Message", 600), "tall");
  std::vector<std::string> reply = {"<think>secret plan</think>", "First paragraph.\n\n"};
  for (int i = 0; i < 40; ++i) reply.push_back("word" + std::to_string(i) + " ");
  FakeModel m;
  m.name = "m1";
  m.reply = reply;
  h->server->setModels({m});
  h->server->setDelivery("/api/chat", Delivery().pause(60ms));
  QSignalSpy finished(gui(), &ui::ChatGUI::requestFinished);
  gui()->core().conversation().send("go");

  // The streaming bubble shows the visible text, without the reasoning.
  StreamingMessageBubble* live = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto all = bubbles(gui());
    live = all.empty() ? nullptr : qobject_cast<StreamingMessageBubble*>(all.back());
    return live && live->liveViews().size() >= 1 &&
           live->liveViews().back()->plainText().contains("word2");
  }));
  ASSERT_TRUE(live->showsWhileStreaming());
  for (ui::MarkdownView* view : live->liveViews())
    EXPECT_FALSE(view->plainText().contains("secret")) << view->plainText().toStdString();

  // At the bottom, the view follows the text; scrolled up, it stays where the user is.
  auto* bar = chatContainer(h->gui)->verticalScrollBar();
  auto* jump = windowChild<QPushButton>(gui(), "jumpToLatest");
  ASSERT_NE(jump, nullptr);
  EXPECT_FALSE(jump->isVisible());
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  bar->setValue(bar->minimum());  // the user scrolls up
  EXPECT_TRUE(jump->isVisible());
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(jump);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), "Jump to latest");
  const QString before = live->liveViews().back()->plainText();
  ASSERT_TRUE(waitUntil([&] { return live->liveViews().back()->plainText() != before; }));
  EXPECT_EQ(bar->value(), bar->minimum());

  // "Jump to latest" takes the user back down and the view follows again.
  QTest::mouseClick(jump, Qt::LeftButton);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(jump->isVisible());
  const int maxBefore = bar->maximum();
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  ASSERT_TRUE(
      waitUntil([&] { return bar->maximum() != maxBefore && bar->value() == bar->maximum(); }));
  EXPECT_EQ(bubbles(gui()).back()->GetText().rfind("First paragraph.\n\nword0 word1", 0), 0u);
  EXPECT_FALSE(jump->isVisible());
}

}  // namespace
}  // namespace parlenza::test
