// The conversation driven through the real window: typing, sending, streaming,
// cancelling, failures, the keyboard, and what reaches the history file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextBlock>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "chat/chat_texts.h"
#include "chat/session_store.h"
#include "gui_harness.h"
#include "models/model_ref.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using ui::MessageBubble;
using ui::StreamingMessageBubble;

std::vector<std::string> roles(ui::ChatGUI* gui) {
  std::vector<std::string> out;
  for (const auto& m : gui->core().conversation().messages()) out.push_back(m.role);
  return out;
}

FakeModel model(std::string name, std::vector<std::string> reply) {
  FakeModel m;
  m.name = std::move(name);
  m.reply = std::move(reply);
  return m;
}

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ChatGuiTest : public ::testing::Test {
 protected:
  void start(GuiHarnessOptions opts = {}) {
    h = std::make_unique<GuiHarness>(opts);
    finished = std::make_unique<QSignalSpy>(h->gui.get(), &ui::ChatGUI::requestFinished);
    h->gui->prepareRun();
    h->gui->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h->gui->window()));
    h->gui->core().models().setSelected(models::ModelRef::fromName("✓ m1"));
  }

  void type(const QString& text) {
    inputEntry(h->gui)->setFocus();
    QTest::keyClicks(inputEntry(h->gui), text);
  }

  void pressEnter() { QTest::keyClick(inputEntry(h->gui), Qt::Key_Return); }

  bool waitFinished(int count = 1, std::chrono::milliseconds t = 10s) {
    return waitUntil([&] { return finished->count() >= count; }, t);
  }

  std::string status() { return statusLabel(h->gui)->text().toStdString(); }

  nlohmann::json lastChatRequest() {
    auto reqs = h->server->requestsTo("/api/chat");
    return reqs.empty() ? nlohmann::json() : nlohmann::json::parse(reqs.back().body);
  }

  std::unique_ptr<GuiHarness> h;
  std::unique_ptr<QSignalSpy> finished;
};

// The icon is decoded in the background so that the window does not wait for it.
TEST(ChatGuiStartTest, TheApplicationIconIsSetOnceDecoded) {
  QApplication::setWindowIcon(QIcon());
  GuiHarness h(GuiHarnessOptions().noServer());
  h.gui->prepareRun();
  ASSERT_TRUE(waitUntil([] { return !qApp->windowIcon().isNull(); }, 10s));
  EXPECT_TRUE(qApp->windowIcon().availableSizes().contains(QSize(256, 256)));
}

TEST_F(ChatGuiTest, EnterSendsTheConversationAndTheFinishedReplyReachesTheHistoryFile) {
  start();
  h->server->setModels({model("m1", {"<think>plan the greeting</think>Hel", "lo ", "**world**"})});

  type("hi");
  pressEnter();
  ASSERT_TRUE(waitFinished());

  // The request: the welcome message, then the typed text; streamed; the stripped model name.
  auto body = lastChatRequest();
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["stream"], true);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "assistant");
  EXPECT_EQ(body["messages"][0]["content"], chat::kWelcomeMessage);
  EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"}, {"content", "hi"}}));
  auto raw = h->server->requestsTo("/api/chat").back().body;
  EXPECT_EQ(raw.find("{\"messages\":"), 0u) << raw;  // keys in the order the server documents

  // On screen: welcome, the user's text, the finished reply without its reasoning.
  ASSERT_TRUE(waitUntil([&] { return bubbles(h->gui.get()).size() == 3; }));
  auto shown = bubbles(h->gui.get());
  EXPECT_EQ(shown[1]->GetText(), "hi");
  EXPECT_EQ(shown[2]->GetText(), "Hello **world**");
  EXPECT_EQ(qobject_cast<StreamingMessageBubble*>(shown[2]), nullptr);
  EXPECT_EQ(roles(h->gui.get()), (std::vector<std::string>{"assistant", "user", "assistant"}));
  EXPECT_TRUE(inputEntry(h->gui)->toPlainText().isEmpty());
  EXPECT_EQ(status(), chat::texts::kReady);
  EXPECT_FALSE(cancelButton(h->gui)->isVisible());
  EXPECT_TRUE(sendButton(h->gui)->isVisible());
  EXPECT_EQ(h->gui->promptHistory().entries(), std::vector<std::string>{"hi"});

  // The history file holds the stored chat once the writer has run.
  std::string path = h->dir.file("chat_history.json");
  ASSERT_TRUE(waitUntil([&] {
    auto text = readFile(path);
    return text && text->find("Hello **world**") != std::string::npos;
  }));
  auto stored = nlohmann::json::parse(*readFile(path));
  EXPECT_EQ(stored["current_session_id"], h->gui->core().conversation().currentSessionID());
  EXPECT_EQ(stored["sessions"][0]["title"], "hi");
  EXPECT_EQ(stored["sessions"][0]["messages"].size(), 3u);

  // A restart reopens that conversation with its stored times, and clears away the
  // temporary file an old, killed save left beside the history.
  const std::string leftover = path + ".tmp-Xy12ab";
  ASSERT_TRUE(base::saveFileAtomically(leftover, "{\"sessions\": [").ok());
  const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), twoHoursAgo, 0), 0);
  auto times = h->gui->core().conversation().messages();
  h->restart();
  EXPECT_FALSE(base::fileExists(leftover));
  h->gui->prepareRun();
  ASSERT_EQ(h->gui->core().conversation().messages().size(), 3u);
  EXPECT_EQ(h->gui->core().conversation().messages()[2].content, "Hello **world**");
  EXPECT_EQ(h->gui->core().conversation().messages()[2].timestamp, times[2].timestamp);
  EXPECT_EQ(bubbles(h->gui.get()).size(), 3u);
}

TEST_F(ChatGuiTest, OnlyALineBreakAtTheEndOfMoreThanOneByteSends) {
  start();
  h->server->setModels({model("m1", {"ok"})});
  type("a");
  pressEnter();
  QTest::qWait(50);
  EXPECT_EQ(inputEntry(h->gui)->toPlainText(), "a\n");
  EXPECT_TRUE(h->server->requestsTo("/api/chat").empty());

  // A line break in the middle stays where it was typed.
  inputEntry(h->gui)->clear();
  type("ab");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Left);
  pressEnter();
  EXPECT_EQ(inputEntry(h->gui)->toPlainText(), "a\nb");
  EXPECT_TRUE(h->server->requestsTo("/api/chat").empty());

  // Without a model nothing is sent and the status says why.
  h->gui->core().models().setSelected({});
  inputEntry(h->gui)->clear();
  type("hello");
  pressEnter();
  ASSERT_TRUE(waitUntil([&] { return status() == chat::texts::kEnterMessageAndModel; }));
  EXPECT_TRUE(h->server->requestsTo("/api/chat").empty());

  // Shift+Enter breaks the line and sends nothing, at the end or anywhere else; a later
  // edit elsewhere does not send either. Enter at the end then sends both lines.
  h->gui->core().models().setSelected(models::ModelRef::fromName("✓ m1"));
  inputEntry(h->gui)->clear();
  type("first");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Return, Qt::ShiftModifier);
  QTest::qWait(50);
  EXPECT_EQ(inputEntry(h->gui)->toPlainText(), "first\n");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Return);
  QTest::keyClicks(inputEntry(h->gui), "0");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  QTest::qWait(50);
  EXPECT_EQ(inputEntry(h->gui)->toPlainText(), "\n0\nfirst\n");
  EXPECT_TRUE(h->server->requestsTo("/api/chat").empty());
  QTest::keyClick(inputEntry(h->gui), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(inputEntry(h->gui), "second");
  const int finishedBefore = int(finished->count());
  pressEnter();
  ASSERT_TRUE(waitFinished(finishedBefore + 1));
  EXPECT_EQ(lastChatRequest()["messages"].back()["content"], "0\nfirst\nsecond");
  EXPECT_TRUE(inputEntry(h->gui)->toPlainText().isEmpty());
}

TEST_F(ChatGuiTest, EachCodeBlockOfAReplyShowsItsLanguageAndCopiesExactlyItsCode) {
  start();
  h->server->setModels({model("m1", {"Run this:\n```python\nprint(\"hi\")\n\n  x = 1\n", "```\n",
                                     "then\n```\nplain  \n```\nDone."})});
  type("code please");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  ASSERT_TRUE(waitUntil([&] { return bubbles(h->gui.get()).size() == 3; }));
  MessageBubble* reply = bubbles(h->gui.get())[2];
  ui::MarkdownView* view = reply->messageText();
  ASSERT_TRUE(waitUntil([&] { return view->codeCopyButtons().size() == 2; }));

  // The language when the fence names one; each "Copy" is a button by that name, in a strip
  // above its code, never over it.
  auto labels = view->codeLanguageLabels();
  ASSERT_NE(labels[0], nullptr);
  EXPECT_EQ(labels[0]->text(), "python");
  EXPECT_TRUE(labels[0]->isVisible());
  EXPECT_EQ(labels[1], nullptr);
  auto buttons = view->codeCopyButtons();
  int firstCodeTop = 0;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* copy = buttons[i];
    EXPECT_TRUE(copy->isVisible());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(copy);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Copy");
    EXPECT_EQ(a->role(), QAccessible::Button);
    QTextBlock code = view->document()->begin();
    for (int seen = -1; code.isValid(); code = code.next()) {
      if (code.blockFormat().hasProperty(QTextFormat::BlockCodeFence) &&
          !code.previous().blockFormat().hasProperty(QTextFormat::BlockCodeFence) &&
          ++seen == int(i))
        break;
    }
    ASSERT_TRUE(code.isValid());
    const QRectF codeRect = view->document()->documentLayout()->blockBoundingRect(code);
    if (i == 0) firstCodeTop = int(codeRect.top());
    EXPECT_LE(copy->geometry().bottom(), codeRect.top()) << i;
    EXPECT_GE(copy->geometry().top(), 0);
    EXPECT_LE(copy->geometry().right(), view->width());
  }

  // Readable as drawn: the language on its strip, the code on its panel.
  const QImage shot = view->grab().toImage();
  const QColor strip = shot.pixelColor(labels[0]->x() - 2, labels[0]->geometry().center().y());
  EXPECT_GE(contrast(labels[0]->palette().color(QPalette::WindowText), strip), 4.5);
  const QColor panel = shot.pixelColor(view->width() / 2, firstCodeTop + 2);
  EXPECT_NE(panel, strip);
  EXPECT_GE(contrast(ui::theme().drawColor("foreground"), panel), 4.5);

  // A click copies the code alone: no fences, no added line break, spaces kept; the
  // status says so as for the bubble's own copy button.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "print(\"hi\")\n\n  x = 1");
  EXPECT_EQ(status(), chat::texts::kCopied);
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "plain  ");
  EXPECT_EQ(reply->GetText(),
            "Run this:\n```python\nprint(\"hi\")\n\n  x = 1\n```\nthen\n```\nplain  \n```\nDone.");
}

TEST_F(ChatGuiTest, WhileTheModelReasonsTheStreamingBubbleSaysThinkingWithTheSeconds) {
  start();
  h->server->setModels({model("m1", {"<think>plan", " on", " and on", "</think>Hi"})});
  h->server->setDelivery("/api/chat", Delivery().pause(700ms));
  type("think first");
  pressEnter();

  StreamingMessageBubble* streaming = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    auto shown = bubbles(h->gui.get());
    streaming = shown.size() == 3 ? qobject_cast<StreamingMessageBubble*>(shown[2]) : nullptr;
    return streaming && streaming->thinkingLabel()->isVisible();
  }));
  QPointer<QLabel> label = streaming->thinkingLabel();
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Thinking… ")))
      << label->text().toStdString();
  // The seconds count up while the reasoning goes on, and the label reads them out.
  ASSERT_TRUE(
      waitUntil([&] { return !label || label->text() == QStringLiteral("Thinking… 1 s"); }));
  ASSERT_TRUE(label);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), label->text());

  // Out of the reasoning the line goes; the finished reply holds only the answer.
  ASSERT_TRUE(waitFinished());
  ASSERT_TRUE(waitUntil([&] { return bubbles(h->gui.get()).size() == 3; }));
  EXPECT_EQ(qobject_cast<StreamingMessageBubble*>(bubbles(h->gui.get())[2]), nullptr);
  EXPECT_EQ(bubbles(h->gui.get())[2]->GetText(), "Hi");
  // Under the finished reply, the quiet line with the model, its speed and the time.
  QLabel* speed = bubbles(h->gui.get())[2]->footnoteLabel();
  ASSERT_NE(speed, nullptr);
  EXPECT_TRUE(speed->isVisible());
  EXPECT_EQ(speed->text(), QStringLiteral("m1 · 13.4 tokens/s · 1.4 s"));
}

TEST_F(ChatGuiTest, CancelBeforeTheFirstTextWithdrawsTheBubble) {
  start();
  h->server->setModels({model("m1", {"never"})});
  h->server->setDelivery("/api/chat", Delivery().hold());
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitUntil([&] { return cancelButton(h->gui)->isVisible(); }));
  ASSERT_TRUE(
      waitUntil([&] { return h->gui->core().conversation().streamingIndex().has_value(); }));
  EXPECT_EQ(status(), chat::texts::kProcessing);

  QTest::keyClick(inputEntry(h->gui), Qt::Key_Escape);
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(roles(h->gui.get()), (std::vector<std::string>{"assistant", "user"}));
  EXPECT_TRUE(waitUntil([&] { return bubbles(h->gui.get()).size() == 2; }));
  EXPECT_EQ(status(), chat::texts::kReady);
  EXPECT_TRUE(sendButton(h->gui)->isVisible());
}

TEST_F(ChatGuiTest, CancelAfterSomeTextKeepsThePartialReply) {
  start();
  std::vector<std::string> pieces = {"First part."};
  for (int i = 0; i < 40; ++i) pieces.push_back(" more");
  h->server->setModels({model("m1", pieces)});
  h->server->setDelivery("/api/chat", Delivery().pause(100ms));
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitUntil([&] {
    const auto& m = h->gui->core().conversation().messages();
    return m.size() == 3 && !m.back().content.empty();
  }));
  h->gui->core().conversation().cancel();
  ASSERT_TRUE(waitFinished());

  const auto& m = h->gui->core().conversation().messages();
  ASSERT_EQ(m.size(), 3u);  // no system message after a user cancel
  EXPECT_EQ(m[2].content.rfind("First part.", 0), 0u);
  auto shown = bubbles(h->gui.get());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(qobject_cast<StreamingMessageBubble*>(shown[2]), nullptr);
  EXPECT_EQ(shown[2]->GetText(), m[2].content);

  // The next message is accepted at once and streams in full.
  h->server->setDelivery("/api/chat", Delivery());
  h->server->setModels({model("m1", {"Second", " reply"})});
  type("again");
  pressEnter();
  ASSERT_TRUE(waitFinished(2));
  EXPECT_EQ(h->gui->core().conversation().messages().back().content, "Second reply");
  EXPECT_EQ(bubbles(h->gui.get()).back()->GetText(), "Second reply");
}

TEST_F(ChatGuiTest, TheDeadlineEndsAHungOrSlowRequestWithItsMessage) {
  start(GuiHarnessOptions().with([](ui::ChatGUIOptions& o) { o.core.requestDeadline = 400ms; }));
  h->server->setModels({model("m1", {"never"})});
  h->server->setDelivery("/api/chat", Delivery().hold());
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(h->gui->core().conversation().messages().back().role, "system");
  EXPECT_EQ(h->gui->core().conversation().messages().back().content,
            chat::texts::kTimedOutBeforeReply);
  h->server->releaseHeld();

  // A reply that is still streaming when the deadline passes keeps what arrived.
  std::vector<std::string> pieces(30, "word ");
  h->server->setModels({model("m1", pieces)});
  h->server->setDelivery("/api/chat", Delivery().pause(60ms));
  type("slow");
  pressEnter();
  ASSERT_TRUE(waitFinished(2));
  const auto& m = h->gui->core().conversation().messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m.back().content, chat::texts::kTimedOutDuringStream);
  EXPECT_EQ(m[m.size() - 2].role, "assistant");
  EXPECT_EQ(m[m.size() - 2].content.rfind("word", 0), 0u);
}

TEST_F(ChatGuiTest, ServerFailuresBecomeSystemMessages) {
  start();
  h->server->setModels({model("other", {"x"})});

  // Unknown model: the server answers 404 with "model 'm1' not found".
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(h->gui->core().conversation().messages().back().content,
            "Model 'm1' not found. Please download a model first using 'Download Models' in "
            "the menu.");
  EXPECT_EQ(bubbles(h->gui.get()).size(), 3u);  // welcome, hi, the system message

  // A failure after streaming began: what arrived stays, then the stream error.
  FakeModel failing = model("m1", {"Partial"});
  failing.failAfterReply = "out of memory";
  h->server->setModels({failing});
  type("again");
  pressEnter();
  ASSERT_TRUE(waitFinished(2));
  const auto& m = h->gui->core().conversation().messages();
  EXPECT_EQ(m[m.size() - 2].content, "Partial");
  EXPECT_EQ(m.back().role, "system");
  EXPECT_NE(m.back().content.find("Error reading stream: "), std::string::npos);
  EXPECT_NE(m.back().content.find("out of memory"), std::string::npos);

  // The system messages are part of the next request's window.
  h->server->setModels({model("m1", {"fine"})});
  type("third");
  pressEnter();
  ASSERT_TRUE(waitFinished(3));
  auto body = lastChatRequest();
  bool sawSystem = false;
  for (const auto& msg : body["messages"]) sawSystem |= msg["role"] == "system";
  EXPECT_TRUE(sawSystem);
}

TEST_F(ChatGuiTest, ARefusedConnectionOffersToStartTheServer) {
  start(GuiHarnessOptions().noServer());
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(h->gui->core().conversation().messages().back().content,
            chat::texts::kOllamaNotRunning);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = findDialog(chat::texts::kNotRunningTitle)); }));
  auto* no = findButton(dialog, "No");
  ASSERT_NE(no, nullptr);
  std::size_t before = h->gui->core().conversation().messages().size();
  no->click();
  EXPECT_TRUE(waitUntil([&] { return !findDialog(chat::texts::kNotRunningTitle); }));
  QTest::qWait(50);
  EXPECT_EQ(h->gui->core().conversation().messages().size(), before);
}

TEST_F(ChatGuiTest, StreamingOffAsksForAWholeReplyAndKeepsItAsReceived) {
  start();
  h->server->setModels({model("m1", {"<think>x</think>", "Whole"})});
  // The mode is heard, not only seen in the icon: the button is checked while replies stream.
  auto streamingHeard = [&] {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(streamToggleBtn(h->gui));
    return button && button->state().checkable && button->state().checked;
  };
  EXPECT_TRUE(streamingHeard());
  streamToggleBtn(h->gui)->click();
  EXPECT_FALSE(h->gui->core().conversation().streamingEnabled());
  EXPECT_FALSE(streamingHeard());
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(lastChatRequest()["stream"], false);
  EXPECT_EQ(h->gui->core().conversation().messages().back().content, "<think>x</think>Whole");
  // A screen reader toggles it without a click.
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(streamToggleBtn(h->gui));
  ASSERT_TRUE(button && button->actionInterface());
  button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(h->gui->core().conversation().streamingEnabled());
  EXPECT_TRUE(streamingHeard());
}

TEST_F(ChatGuiTest, ShortcutsThatChangeTheChatAreRefusedWhileARequestRuns) {
  start();
  h->server->setModels({model("m1", {"x"})});
  h->server->setDelivery("/api/chat", Delivery().hold());
  type("hi");
  pressEnter();
  ASSERT_TRUE(waitUntil([&] { return h->gui->core().conversation().isProcessing(); }));
  std::string session = h->gui->core().conversation().currentSessionID();

  // Ctrl+N from outside the input (a click on an empty part of the window).
  chatContainer(h->gui)->setFocus();
  QTest::keyClick(h->gui->window(), Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(h->gui->window(), Qt::Key_K, Qt::ControlModifier);
  QTest::qWait(30);
  EXPECT_EQ(h->gui->core().conversation().currentSessionID(), session);
  EXPECT_EQ(findDialog("Clear Chat"), nullptr);

  // Enter while it runs keeps the text without sending; Escape cancels; Enter then sends.
  type("next");
  pressEnter();
  EXPECT_EQ(inputEntry(h->gui)->toPlainText(), "next");
  QTest::keyClick(inputEntry(h->gui), Qt::Key_Escape);
  ASSERT_TRUE(waitFinished());
  h->server->releaseHeld();
  h->server->setDelivery("/api/chat", Delivery());
  inputEntry(h->gui)->moveCursor(QTextCursor::End);
  pressEnter();
  ASSERT_TRUE(waitFinished(2));
  EXPECT_EQ(lastChatRequest()["messages"].back()["content"], "next");

  // Idle again: Ctrl+N from outside the input starts a new chat; typed in the input it does not.
  inputEntry(h->gui)->setFocus();
  std::string before = h->gui->core().conversation().currentSessionID();
  QTest::keyClick(inputEntry(h->gui), Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(h->gui->core().conversation().currentSessionID(), before);
  chatContainer(h->gui)->setFocus();
  QTest::keyClick(h->gui->window(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_NE(h->gui->core().conversation().currentSessionID(), before);
  EXPECT_TRUE(inputEntry(h->gui)->hasFocus());
  EXPECT_EQ(h->gui->core().conversation().messages().size(), 1u);
}

TEST_F(ChatGuiTest, UpAndDownStepThroughMessagesSentWithEnter) {
  start();
  auto* input = inputEntry(h->gui);
  input->setFocus();
  // At start there is nothing to step through: the typed text stays.
  type("draft");
  QTest::keyClick(input, Qt::Key_Up);
  EXPECT_EQ(input->toPlainText(), "draft");
  QTest::keyClick(input, Qt::Key_Down);
  EXPECT_EQ(input->toPlainText(), "draft");
  input->clear();

  h->server->setModels({model("m1", {"ok"})});
  type("first");
  pressEnter();
  ASSERT_TRUE(waitFinished());
  type("second");
  pressEnter();
  ASSERT_TRUE(waitFinished(2));

  // Stepping up keeps the text being written as a draft; stepping down past the newest
  // prompt brings it back, so nothing typed is lost.
  type("half-written");
  std::vector<std::pair<Qt::Key, QString>> steps = {
      {Qt::Key_Up, "second"},   {Qt::Key_Up, "first"},          {Qt::Key_Up, "first"},
      {Qt::Key_Down, "second"}, {Qt::Key_Down, "half-written"}, {Qt::Key_Down, "half-written"}};
  for (auto [key, expected] : steps) {
    QTest::keyClick(input, key);
    EXPECT_EQ(input->toPlainText(), expected);
  }
  input->clear();
  // A message sent with the button does not join the list.
  type("button");
  sendButton(h->gui)->click();
  ASSERT_TRUE(waitFinished(3));
  EXPECT_EQ(h->gui->promptHistory().entries().size(), 2u);
}

TEST_F(ChatGuiTest, ALongChatOpensWithItsNewestRowsAndFillsInTheRestInOrder) {
  start();
  // A stored chat of 120 messages, opened from the list.
  openStoredChat(h->gui.get(), alternatingMessages(120, "message", 300));

  auto rows = bubbles(h->gui.get());
  ASSERT_LT(rows.size(), 120u);  // only the newest rows at once
  EXPECT_EQ(rows.back()->GetText().rfind("message 119", 0), 0u);

  ASSERT_TRUE(waitUntil([&] { return bubbles(h->gui.get()).size() == 120; }));
  rows = bubbles(h->gui.get());
  for (int i : {0, 1, 60, 119})
    EXPECT_EQ(rows[i]->GetText().rfind("message " + std::to_string(i) + "\n", 0), 0u) << i;
  // The view stayed on the newest message while rows were added above it.
  auto* bar = chatContainer(h->gui)->verticalScrollBar();
  EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}

TEST_F(ChatGuiTest, WindowOpensAtItsSizeWithTheSidePanelCollapsed) {
  start();
  // 1400 × 900, or what the screen has room for (the test's screen is 800 × 800).
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(h->gui->window()->size(), QSize(1400, 900).boundedTo(screen.size()));
  EXPECT_TRUE(screen.contains(h->gui->window()->frameGeometry().topLeft()));
  EXPECT_EQ(h->gui->window()->windowTitle(), "Parlenza");
  EXPECT_FALSE(historyContainer(h->gui)->isVisible());
  EXPECT_TRUE(inputEntry(h->gui)->hasFocus());
  EXPECT_FALSE(downloadContainer(h->gui)->isVisible());
  EXPECT_FALSE(updateNotificationBar(h->gui)->isVisible());

  h->gui->window()->resize(1400, 900);  // room for the side panel's share
  h->gui->toggleHistory();
  EXPECT_TRUE(historyContainer(h->gui)->isVisible());
  auto sizes = mainSplit(h->gui)->sizes();
  double share = double(sizes[0]) / (sizes[0] + sizes[1]);
  EXPECT_NEAR(share, 0.25, 0.05);
  h->gui->toggleHistory();
  EXPECT_FALSE(historyContainer(h->gui)->isVisible());

  // At the window's smallest the model button still has room for a model's name (it was
  // squeezed to its icon and "…" beside a resource strip showing every figure).
  h->gui->core().models().setSelected(models::ModelRef::server(std::string(80, 'm')));
  h->gui->window()->resize(200, 300);
  QCoreApplication::processEvents();
  QPushButton* model = modelSelectButton(h->gui);
  EXPECT_GE(model->width(), model->fontMetrics().horizontalAdvance("Select a model..."))
      << "window " << h->gui->window()->width();
  // Nor does the chat list squeeze the message input to a sliver.
  h->gui->toggleHistory();
  h->gui->window()->resize(200, 300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(historyContainer(h->gui)->isVisible());
  EXPECT_GE(inputEntry(h->gui)->width(),
            inputEntry(h->gui)->fontMetrics().horizontalAdvance("Type your message here..."))
      << "window " << h->gui->window()->width();
  h->gui->toggleHistory();
  h->gui->window()->resize(1400, 900);

  // Every control in the window can be found by name.
  for (auto* w : h->gui->window()->findChildren<QAbstractButton*>())
    EXPECT_FALSE(w->accessibleName().isEmpty() && w->text().isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
}

}  // namespace
}  // namespace parlenza::test
