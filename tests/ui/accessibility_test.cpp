// What a screen reader gets: every message's text without markup (also while a reply
// arrives), and the current text of labels that change.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <algorithm>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "gui_harness.h"
#include "models/model_ref.h"
#include "ui/widgets/long_text_view.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::test {
namespace {

QString accessibleText(QObject* object, QAccessible::Text which) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
  return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

TEST(Accessibility, MessagesAreReadAsPlainTextAndLabelsByTheirCurrentText) {
  GuiHarness h;
  FakeModel m1;
  m1.name = "m1";
  m1.reply = {"Hello **world** and `code`", "\n\n- one\n- two"};
  h.server->setModels({m1});
  h->prepareRun();
  h->core().models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(h.gui.get(), &ui::ChatGUI::requestFinished);
  h->core().conversation().send("What is *this*?");
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));

  std::vector<ui::MessageBubble*> shown;
  ASSERT_TRUE(waitUntil([&] {
    shown.clear();
    for (auto* b : chatContent(h)->findChildren<ui::MessageBubble*>())
      if (b->isVisible()) shown.push_back(b);
    return shown.size() == 3;
  }));
  ui::MessageBubble* reply = shown.back();
  ASSERT_EQ(reply->GetText(), "Hello **world** and `code`\n\n- one\n- two");
  // The text view reads as static text whose name and value are the words.
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(reply->messageText());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->role(), QAccessible::StaticText);
  EXPECT_EQ(view->text(QAccessible::Name), "Hello world and code\none\ntwo");
  EXPECT_EQ(view->text(QAccessible::Value), view->text(QAccessible::Name));
  ASSERT_NE(view->textInterface(), nullptr);
  EXPECT_EQ(view->textInterface()->text(0, 5), "Hello");
  EXPECT_EQ(view->textInterface()->characterCount(), view->text(QAccessible::Name).size());
  // The bubble: who wrote it as its name, the message as its description.
  EXPECT_EQ(accessibleText(reply, QAccessible::Name), "Parlen:");
  EXPECT_EQ(accessibleText(reply, QAccessible::Description), "Hello world and code\none\ntwo");
  EXPECT_EQ(accessibleText(shown[1], QAccessible::Description), "What is this?");

  // Labels that change are read by what they show now.
  EXPECT_EQ(accessibleText(statusLabel(h), QAccessible::Name), "Ready");
  EXPECT_EQ(accessibleText(statusLabel(h), QAccessible::Description), "Status");
  EXPECT_EQ(accessibleText(attachmentsLabel(h), QAccessible::Name), "No attachments");
  h->setStatus("Processing…");
  EXPECT_EQ(accessibleText(statusLabel(h), QAccessible::Name), "Processing…");

  // Each chat of the list is read by its title and time.
  ui::ChatListView* list = h->sidebar()->chatList();
  ASSERT_EQ(list->chatModel()->rowCount(), 1);
  QAccessibleInterface* listItem = QAccessible::queryAccessibleInterface(list);
  ASSERT_TRUE(listItem);
  QStringList names;
  for (int i = 0; i < listItem->childCount(); ++i)
    if (QAccessibleInterface* child = listItem->child(i)) names << child->text(QAccessible::Name);
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const QString& name) {
    return name.startsWith(QStringLiteral("What is *this*?, "));
  })) << names.join(QStringLiteral(" | ")).toStdString();
}

TEST(Accessibility, AStreamingReplyIsReadAsItGrowsThoughItsTextIsNotDrawnYet) {
  auto* bubble = ui::NewStreamingMessageBubble("assistant", "", {});
  bubble->StartStreaming();
  bubble->SetText("**Partial** answer");
  EXPECT_TRUE(bubble->isStreaming());
  EXPECT_EQ(accessibleText(bubble, QAccessible::Description), "Partial answer");
  bubble->SetText("**Partial** answer, longer");
  EXPECT_EQ(accessibleText(bubble, QAccessible::Description), "Partial answer, longer");
  delete bubble;
}

// A reader hears what is selected in either kind of message view, in its own units (UTF-16,
// whatever the view keeps), and can select and unselect.
TEST(Accessibility, AReaderHearsAndSetsTheSelectionOfBothMessageViews) {
  // Several pieces of characters of four bytes (two UTF-16 units) before the words.
  const QString longText = QStringLiteral("😀 Grüße\n").repeated(2000) +
                           QStringLiteral("Grüße 😀 dear world, and more words");
  ui::MarkdownView markdown;
  markdown.setMarkdown(QStringLiteral("Hello **dear** world, and more words"));
  ui::LongTextView plain;
  plain.setText(longText.toStdString());
  struct Case {
    const char* name;
    QWidget* view;
    std::function<void()> selectWorld;  // through the view's own means
    std::function<QString()> selected;
  };
  const std::string bytes = longText.toStdString();
  const Case cases[] = {
      {"Markdown", &markdown, [&] { markdown.selectOccurrence(QStringLiteral("world"), 0); },
       [&] { return markdown.selectedText(); }},
      {"long plain text", &plain,
       [&] { plain.selectRange(bytes.find("world"), bytes.find("world") + 5); },
       [&] { return QString::fromStdString(plain.selectedText()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.view->setGeometry(50, 60, 400, c.view->heightForWidth(400));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.view);
    ASSERT_TRUE(iface && iface->textInterface());
    QAccessibleTextInterface* text = iface->textInterface();
    EXPECT_EQ(text->selectionCount(), 0);
    const int world = iface->text(QAccessible::Name).indexOf(QStringLiteral("world"));
    ASSERT_GT(world, 0);

    c.selectWorld();
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(start, world);
    EXPECT_EQ(text->text(start, end), QStringLiteral("world"));
    EXPECT_EQ(text->cursorPosition(), end);

    // Where "world" is drawn, on the screen, and back from a point inside its first letter.
    const QRect w = text->characterRect(world);
    ASSERT_FALSE(w.isEmpty());
    EXPECT_TRUE(QRect(c.view->mapToGlobal(QPoint()), c.view->size()).contains(w));
    EXPECT_EQ(text->offsetAtPoint(QPoint(w.left() + 1, w.center().y())), world);
    const QRect o = text->characterRect(world + 1);
    EXPECT_EQ(o.top(), w.top());
    EXPECT_GE(o.left(), w.right());
    EXPECT_TRUE(text->characterRect(text->characterCount()).isNull());
    EXPECT_EQ(text->offsetAtPoint(c.view->mapToGlobal(QPoint(-5, -5))), -1);

    // The reader selects "dear world" and then nothing.
    text->setSelection(0, world - 5, world + 5);
    EXPECT_EQ(c.selected(), QStringLiteral("dear world"));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_EQ(c.selected(), QString());
  }
}

// The two switches of the window say whether they are on, however they were switched: a
// reader heard "Toggle streaming mode" and nothing of the state the icon shows.
TEST(Accessibility, TheStreamingAndRetrievalSwitchesReadWhetherTheyAreOn) {
  GuiHarness h(GuiHarnessOptions().noServer());
  h->prepareRun();
  h->window()->show();
  h->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(h->window()));
  struct Switch {
    const char* name;
    QAbstractButton* button;
    std::function<bool()> on;
    Qt::Key shortcut;
  };
  const Switch switches[] = {
      {"streaming", streamToggleBtn(h.gui),
       [&] { return h->core().conversation().streamingEnabled(); }, Qt::Key_S},
      {"retrieval", ragToggleBtn(h.gui), [&] { return h->core().knowledge().ragEnabled(); },
       Qt::Key_R},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(s.button);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_TRUE(s.on());
    EXPECT_TRUE(iface->state().checked);
    s.button->click();
    EXPECT_FALSE(s.on());
    EXPECT_FALSE(iface->state().checked);
    // The shortcut (from a place that does not take it for itself) switches it back.
    chatContainer(h.gui)->setFocus();
    QTest::keyClick(h->window(), s.shortcut, Qt::ControlModifier);
    EXPECT_TRUE(s.on());
    EXPECT_TRUE(iface->state().checked);
    // A reader switches it with its own action, which toggles without a click.
    ASSERT_NE(iface->actionInterface(), nullptr);
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(s.on());
    EXPECT_FALSE(iface->state().checked);
  }
}

// The About dialog's sections are read whole: each label was named by its heading alone,
// and a reader had no way to its text (the features, the services).
TEST(Accessibility, AboutSectionsAreReadWithTheirText) {
  GuiHarness h(GuiHarnessOptions().noServer());
  h->prepareRun();
  h->showAboutDialog();
  QDialog* about = findDialog("About Parlenza");
  ASSERT_NE(about, nullptr);
  QStringList heard;
  for (auto* label : about->findChildren<QLabel*>()) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(iface, nullptr);
    QString text = iface->text(QAccessible::Name) + "\n" + iface->text(QAccessible::Description);
    if (QAccessibleTextInterface* t = iface->textInterface())
      text += "\n" + t->text(0, t->characterCount());
    heard << text;
  }
  const QString all = heard.join("\n");
  for (const char* expected : {"📋 CORE FEATURES", "✓ Model management, including GGUF model files",
                               "• Enterprise support and deployment", "🔒 PRIVACY & SECURITY"})
    EXPECT_TRUE(all.contains(QString::fromUtf8(expected))) << expected;
  EXPECT_FALSE(all.contains("<br>")) << "markup is not read out";
  about->reject();
}

}  // namespace
}  // namespace parlenza::test
