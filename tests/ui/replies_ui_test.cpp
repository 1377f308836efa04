// What the user sees of the message actions: Regenerate on the last reply, Edit on their
// own messages with its confirmation, the collapsed reasoning under a reply, and files
// dropped on the window.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QUrl>

#include "base/files.h"
#include "gui_harness.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;
using ui::MessageBubble;

std::vector<MessageBubble*> visibleBubbles(ui::ChatGUI* gui) {
  return bubbles(gui, /*visibleOnly=*/true);
}

std::vector<std::string> shownTexts(ui::ChatGUI* gui) {
  std::vector<std::string> out;
  for (auto* b : visibleBubbles(gui)) out.push_back(b->GetText());
  return out;
}

// A new row shows once the event loop has run: wait for the column to hold `texts`.
bool showsTexts(ui::ChatGUI* gui, const std::vector<std::string>& texts) {
  if (waitUntil([&] { return shownTexts(gui) == texts; }, std::chrono::seconds(5))) return true;
  ADD_FAILURE() << "the chat shows " << ::testing::PrintToString(shownTexts(gui));
  return false;
}

bool shown(const QWidget* w) {
  return w && w->isVisible();
}

QString accessibleName(QObject* o) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
  return a ? a->text(QAccessible::Name) : QString();
}

FakeModel model(std::vector<std::string> reply) {
  FakeModel m;
  m.name = "m1";
  m.reply = std::move(reply);
  return m;
}

class RepliesUiTest : public ::testing::Test {
 protected:
  RepliesUiTest() {
    finished = std::make_unique<QSignalSpy>(h.gui.get(), &ui::ChatGUI::requestFinished);
    h->prepareRun();
    h->core().models().setSelected(models::ModelRef::fromName("✓ m1"));
  }
  bool waitFinished(int count) {
    return waitUntil([&] { return finished->count() >= count; });
  }
  void sendTyped(const std::string& text) {
    h->setInputText(text);
    sendButton(h)->click();
  }

  GuiHarness h;
  std::unique_ptr<QSignalSpy> finished;
};

TEST_F(RepliesUiTest, RegenerateReplacesTheLastReplyAndEditResendsAfterConfirmation) {
  const std::string welcome = chat::kWelcomeMessage;
  h.server->setModels({model({"First answer"})});
  sendTyped("hello");
  ASSERT_TRUE(waitFinished(1));
  ASSERT_TRUE(showsTexts(h.gui.get(), {welcome, "hello", "First answer"}));
  auto bubbles = visibleBubbles(h.gui.get());
  ASSERT_EQ(bubbles.size(), 3u);
  // Only the last reply offers Regenerate; only the user's message offers Edit.
  EXPECT_FALSE(shown(bubbles[0]->regenerateButton()));
  EXPECT_TRUE(shown(bubbles[1]->editButton()));
  ASSERT_TRUE(shown(bubbles[2]->regenerateButton()));
  EXPECT_EQ(accessibleName(bubbles[2]->regenerateButton()), "Regenerate");
  EXPECT_EQ(accessibleName(bubbles[1]->editButton()), "Edit");
  EXPECT_EQ(bubbles[2]->reasoningToggle(), nullptr);

  // Regenerate: the new reply takes the old one's place, its reasoning folded under it.
  h.server->setModels({model({"<think>Compare both", " options.</think>Better", " answer"})});
  h.server->setDelivery("/api/chat", Delivery().pause(100ms));
  bubbles[2]->regenerateButton()->click();
  ASSERT_TRUE(waitUntil([&] { return cancelButton(h)->isVisible(); }));
  EXPECT_FALSE(shown(bubbles[2]->regenerateButton()));
  ASSERT_TRUE(waitFinished(2));
  ASSERT_TRUE(showsTexts(h.gui.get(), {welcome, "hello", "Better answer"}));
  bubbles = visibleBubbles(h.gui.get());
  ASSERT_EQ(bubbles.size(), 3u);
  QPushButton* toggle = bubbles[2]->reasoningToggle();
  QLabel* reasoning = bubbles[2]->reasoningLabel();
  ASSERT_TRUE(shown(toggle));
  EXPECT_EQ(accessibleName(toggle), "Reasoning");
  EXPECT_FALSE(shown(reasoning));  // collapsed
  toggle->click();
  ASSERT_TRUE(shown(reasoning));
  EXPECT_EQ(reasoning->text(), "Compare both options.");
  EXPECT_EQ(accessibleName(reasoning), "Compare both options.");
  EXPECT_TRUE(shown(bubbles[2]->regenerateButton()));
  h->core().writeQueue().flush();
  const std::string stored = readFile(h.dir.file("chat_history.json")).value_or("");
  EXPECT_NE(stored.find("Better answer"), std::string::npos);
  EXPECT_EQ(stored.find("Compare both"), std::string::npos);
  EXPECT_EQ(stored.find("First answer"), std::string::npos);

  // Edit: the text goes back to the input; sending asks first, "No" being the default.
  h.server->setDelivery("/api/chat", Delivery());
  h.server->setModels({model({"Hi again"})});
  // What was being typed comes back when the edit is cancelled, by its button or Escape,
  // or given up by opening another chat (the old message stayed in the input, to be sent
  // to the other chat, and the draft was lost).
  QWidget* editBar = windowChild<QWidget>(h.gui.get(), "editBar");
  const std::string chat = h->core().conversation().currentSessionID();
  for (const char* way : {"button", "Escape", "another chat"}) {
    SCOPED_TRACE(way);
    h->setInputText("half typed");
    bubbles[1]->editButton()->click();
    EXPECT_EQ(inputEntry(h)->toPlainText(), "hello");
    ASSERT_TRUE(shown(editBar));
    if (way == std::string("Escape")) {
      QTest::keyClick(inputEntry(h), Qt::Key_Escape);
    } else if (way == std::string("button")) {
      windowChild<QPushButton>(h.gui.get(), "cancelEditButton")->click();
    } else {
      h->core().conversation().startNewChat();
      EXPECT_EQ(inputEntry(h)->toPlainText(), "half typed");
      h->core().conversation().openChat(chat);
      ASSERT_TRUE(waitUntil([&] {
        bubbles = visibleBubbles(h.gui.get());
        return bubbles.size() == 3u;
      }));
    }
    EXPECT_EQ(inputEntry(h)->toPlainText(), "half typed");
    EXPECT_FALSE(shown(editBar));
    EXPECT_FALSE(h->core().conversation().editingIndex());
  }
  bubbles[1]->editButton()->click();
  EXPECT_EQ(inputEntry(h)->toPlainText(), "hello");
  ASSERT_TRUE(shown(editBar));
  sendTyped("hello there");
  QDialog* d = findDialog("Edit Message");
  ASSERT_NE(d, nullptr);
  bool saysHowMany = false;
  for (auto* l : d->findChildren<QLabel*>())
    saysHowMany = saysHowMany || l->text().contains("the message after it");
  EXPECT_TRUE(saysHowMany);
  QTest::keyClick(d, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return findDialog("Edit Message") == nullptr; }));
  EXPECT_TRUE(showsTexts(h.gui.get(), {welcome, "hello", "Better answer"}));
  EXPECT_TRUE(shown(editBar));
  sendButton(h)->click();
  d = findDialog("Edit Message");
  ASSERT_NE(d, nullptr);
  findButton(d, "Yes")->click();
  ASSERT_TRUE(waitFinished(3));
  EXPECT_TRUE(showsTexts(h.gui.get(), {welcome, "hello there", "Hi again"}));
  EXPECT_FALSE(shown(editBar));
  EXPECT_EQ(inputEntry(h)->toPlainText(), "");
}

TEST_F(RepliesUiTest, FilesDroppedOnTheWindowAreAttachedWithTheAttachDialogsChecks) {
  writeFile(h.dir.file("notes.txt"), "dropped words");
  writeFile(h.dir.file("tool.exe"), "MZ");
  auto drop = [&](QWidget* target, const std::vector<std::string>& names) {
    QList<QUrl> urls;
    for (const auto& n : names) urls << QUrl::fromLocalFile(QString::fromStdString(h.dir.file(n)));
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(urls.first().toString());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
  };
  // Onto the input, which would otherwise take the file's address as typed text.
  auto* input = inputEntry(h);
  drop(input->viewport(), {"notes.txt", "tool.exe"});
  auto& knowledge = h->core().knowledge();
  ASSERT_TRUE(waitUntil([&] { return knowledge.attachments().size() == 1; }));
  EXPECT_EQ(knowledge.attachments()[0].text, "dropped words");
  EXPECT_EQ(input->toPlainText(), "");
  EXPECT_EQ(attachmentsLabel(h)->text(), "Attached: notes.txt");
  EXPECT_EQ(statusLabel(h)->text().toStdString(),
            "Cannot attach tool.exe: only PDF, DOCX, DOC, PPTX, PPT, RTF and TXT files can be "
            "attached");

  // Onto the conversation, and a folder: refused with a word, nothing attached.
  std::filesystem::create_directories(h.dir.file("folder.txt"));
  drop(chatContainer(h)->viewport(), {"folder.txt"});
  ASSERT_TRUE(waitUntil(
      [&] { return statusLabel(h)->text() == "Cannot attach folder.txt: it is a folder"; }));
  EXPECT_EQ(knowledge.attachments().size(), 1u);
}

}  // namespace
}  // namespace parlenza::test
