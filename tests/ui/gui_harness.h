#pragma once

// A real ChatGUI on a temporary folder, talking to the fake server, with
// in-memory preferences and file dialogs that the test answers.

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTest>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/prompts_controller.h"
#include "base/preferences.h"
#include "chat/message.h"
#include "ollama/endpoint.h"
#include "platform/app_paths.h"
#include "support/fake_ollama.h"
#include "support/temp_dir.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::test {

/** File dialogs that answer from a queue (nullopt = the user cancelled) and record the calls. */
class FakeFileDialogs : public ui::FileDialogs {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> calls;  // "save:<suggested>", "open:<title>", "folder:<title>"

  void saveFile(QWidget*, const QString&, const QString& suggestedName, Done done) override {
    calls.push_back("save:" + suggestedName.toStdString());
    answer(std::move(done));
  }
  void openFile(QWidget*, const QString& title, const QStringList&, const QString&,
                Done done) override {
    calls.push_back("open:" + title.toStdString());
    answer(std::move(done));
  }
  void chooseFolder(QWidget*, const QString& title, Done done) override {
    calls.push_back("folder:" + title.toStdString());
    answer(std::move(done));
  }

 private:
  void answer(Done done) {
    std::optional<std::string> a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    done(a);
  }
};

/** Runs the event loop until `pred` holds or `timeout` passes; returns pred(). */
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

/** The visible top-level dialog with this window title, if any. */
inline QDialog* findDialog(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && d->windowTitle() == title) return d;
  }
  return nullptr;
}

/** The button with this text inside `parent`, if any. */
inline QPushButton* findButton(QWidget* parent, const QString& text) {
  for (auto* b : parent->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

/** A widget of the window, found by its object name as automation would find it. */
template <class T>
T* windowChild(ui::ChatGUI* gui, const char* name) {
  T* w = gui->window()->findChild<T*>(QString::fromLatin1(name));
  if (!w) ADD_FAILURE() << "no widget named " << name;
  return w;
}
template <class G>
ui::ChatGUI* guiOf(G&& g) {
  if constexpr (std::is_pointer_v<std::decay_t<G>>)
    return g;
  else
    return g.get();
}
#define PARLENZA_WINDOW_WIDGET(fn, type, name) \
  template <class G>                           \
  type* fn(G&& g) {                            \
    return windowChild<type>(guiOf(g), name);  \
  }
PARLENZA_WINDOW_WIDGET(inputEntry, ui::ThemedMenuEntry, "messageInput")
PARLENZA_WINDOW_WIDGET(statusLabel, QLabel, "statusLabel")
PARLENZA_WINDOW_WIDGET(attachmentsLabel, QLabel, "attachmentsLabel")
PARLENZA_WINDOW_WIDGET(sendButton, ui::CustomIconButton, "sendButton")
PARLENZA_WINDOW_WIDGET(cancelButton, ui::CustomIconButton, "cancelButton")
PARLENZA_WINDOW_WIDGET(ragToggleBtn, ui::CustomIconButton, "ragToggleButton")
PARLENZA_WINDOW_WIDGET(chatContent, QWidget, "chatContent")
PARLENZA_WINDOW_WIDGET(chatContainer, QScrollArea, "chatContainer")
PARLENZA_WINDOW_WIDGET(downloadContainer, QWidget, "downloadContainer")
PARLENZA_WINDOW_WIDGET(downloadLabel, QLabel, "downloadLabel")
PARLENZA_WINDOW_WIDGET(downloadProgress, QProgressBar, "downloadProgress")
PARLENZA_WINDOW_WIDGET(downloadCancelButton, QPushButton, "downloadCancelButton")
PARLENZA_WINDOW_WIDGET(modelSelectButton, QPushButton, "modelSelectButton")
PARLENZA_WINDOW_WIDGET(streamToggleBtn, QPushButton, "streamToggleButton")
PARLENZA_WINDOW_WIDGET(historyContainer, QWidget, "historyContainer")
PARLENZA_WINDOW_WIDGET(mainSplit, QSplitter, "mainSplit")
PARLENZA_WINDOW_WIDGET(updateNotificationBar, QWidget, "updateBar")
#undef PARLENZA_WINDOW_WIDGET

/** The bubbles of the rows that are in the chat column now, top to bottom (with
 *  `visibleOnly`, without the rows kept hidden). */
inline std::vector<ui::MessageBubble*> bubbles(ui::ChatGUI* gui, bool visibleOnly = false) {
  std::vector<ui::MessageBubble*> out;
  QLayout* layout = chatContent(gui)->layout();
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* row = layout->itemAt(i)->widget(); row && !(visibleOnly && row->isHidden()))
      for (auto* b : row->findChildren<ui::MessageBubble*>()) out.push_back(b);
  return out;
}

/** Makes a stored chat of `messages` (titled `title`) the window's only one and opens it. */
inline void openStoredChat(ui::ChatGUI* gui, std::vector<chat::Message> messages,
                           const std::string& title = "long") {
  chat::ChatHistoryFile file;
  chat::ChatSession s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.title = title;
  s.messages = std::move(messages);
  file.sessions.push_back(std::move(s));
  gui->core().conversation().restore(file);
  gui->core().conversation().openChat(file.sessions.front().id);
}

/** `count` messages, user and assistant in turn, each "<word> <i>" then a blank line and
 *  `fill` letters x. */
inline std::vector<chat::Message> alternatingMessages(int count, const std::string& word,
                                                      std::size_t fill) {
  std::vector<chat::Message> out;
  for (int i = 0; i < count; ++i)
    out.push_back({i % 2 ? "assistant" : "user",
                   word + " " + std::to_string(i) + "\n\n" + std::string(fill, 'x'),
                   base::Timestamp::now()});
  return out;
}

/** How the harness builds its controller: GuiHarnessOptions().noServer().with([](auto& o) {...}).
 */
struct GuiHarnessOptions {
  bool startServer = true;
  std::function<void(ui::ChatGUIOptions&)> adjust;

  GuiHarnessOptions& noServer() {
    startServer = false;
    return *this;
  }
  GuiHarnessOptions& with(std::function<void(ui::ChatGUIOptions&)> fn) {
    adjust = std::move(fn);
    return *this;
  }
};

/** Owns the temp folder, the fake server and the controller (destroyed in that reverse order). */
class GuiHarness {
 public:
  explicit GuiHarness(GuiHarnessOptions opts = {}) {
    if (opts.startServer) server = std::make_unique<FakeOllama>();
    prefs = std::shared_ptr<base::Preferences>(base::inMemoryPreferences());
    dialogs = std::make_shared<FakeFileDialogs>();
    build(opts);
  }
  ~GuiHarness() { gui.reset(); }

  /** Builds a fresh controller on the same folder (a restart of the program). */
  void restart(GuiHarnessOptions opts = {}) {
    gui.reset();
    build(opts);
  }

  ui::ChatGUI* operator->() { return gui.get(); }

  /** An address where nothing listens: connections are refused. */
  static std::string refusedHost() { return "127.0.0.1:9"; }

  TempDir dir;
  std::unique_ptr<FakeOllama> server;
  std::shared_ptr<base::Preferences> prefs;
  std::shared_ptr<FakeFileDialogs> dialogs;
  std::unique_ptr<ui::ChatGUI> gui;

 private:
  void build(const GuiHarnessOptions& opts) {
    ui::ChatGUIOptions options;
    options.core.paths = platform::AppPaths::forDirectories(dir.path().string(), dir.file("tmp"));
    options.core.prefs = prefs;
    options.core.endpoint = *ollama::Endpoint::parse(server ? server->hostValue() : refusedHost());
    options.startBackgroundTasks = false;
    options.loadInBackground = false;
    options.core.setModelsEnvironment = false;
    options.fileDialogs = dialogs;
    options.enterSendDelay = std::chrono::milliseconds(1);
    if (opts.adjust) opts.adjust(options);
    gui = ui::ChatGUI::NewChatGUI(std::move(options));
  }
};

inline ui::ChatGUI* guiOf(GuiHarness& h) {
  return h.gui.get();
}

}  // namespace parlenza::test
