// Opening a stored chat of 500 and 2,000 Markdown messages in the real window, up to
// the first paint of the chat area; scrolling such a chat; and one streamed update of a
// 50,000-character reply as the GUI thread does it (reasoning split plus handing the text to the
// bubble).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>
#include <string>

#include "appcore/conversation_controller.h"
#include "base/files.h"
#include "base/preferences.h"
#include "bench_window.h"
#include "chat/history_codec.h"
#include "chat/reasoning.h"
#include "ollama/endpoint.h"
#include "platform/app_paths.h"
#include "ui/chat_gui.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {
namespace {

std::string markdownMessage(int i) {
  std::string text = "### Step " + std::to_string(i) + "\n\n";
  text += "Some **bold** words, a [link](https://example.com/" + std::to_string(i) +
          ") and `code`. This sentence makes the paragraph wrap over a few lines in a bubble "
          "that is 85% of the column wide.\n\n- one\n- two\n\n```python\nprint(" +
          std::to_string(i) + ")\n```\n";
  return text;
}

chat::ChatHistoryFile historyWithTwoChats(int messages) {
  chat::ChatHistoryFile file;
  for (const char* id : {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}) {
    chat::ChatSession s;
    s.id = id;
    s.title = std::string("chat ") + id[0];
    s.created = base::Timestamp::now();
    for (int i = 0; i < messages; ++i)
      s.messages.push_back(
          {i % 2 ? "assistant" : "user", markdownMessage(i), base::Timestamp::now()});
    file.sessions.push_back(std::move(s));
  }
  file.currentSessionID = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  return file;
}

/** The real window over a folder holding two stored chats of `messages` messages each. */
struct StoredChatsWindow {
  StoredChatsWindow(const char* folderName, int messages)
      : dir(std::filesystem::temp_directory_path() / folderName) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    (void)base::saveFileAtomically((dir / "chat_history.json").string(),
                                   chat::encodeChatHistory(historyWithTwoChats(messages)));
    gui = newBenchWindow(dir);
    gui->prepareRun();
  }
  ~StoredChatsWindow() {
    gui.reset();
    std::filesystem::remove_all(dir);
  }
  QScrollArea* chatArea() const { return gui->window()->findChild<QScrollArea*>("chatContainer"); }

  std::filesystem::path dir;
  std::unique_ptr<ChatGUI> gui;
};

void BM_OpenStoredChatToFirstPaint(benchmark::State& state) {
  StoredChatsWindow w("parlenza-open-chat-bench", static_cast<int>(state.range(0)));
  QCoreApplication::processEvents();
  auto* chatArea = w.chatArea();

  bool toggle = false;
  for (auto _ : state) {
    toggle = !toggle;
    w.gui->core().conversation().openChat(toggle ? "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                                                 : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // Lay out what the new rows need and paint the visible part of the chat area.
    QCoreApplication::processEvents();
    chatArea->viewport()->repaint();
    state.PauseTiming();
    // Let the idle work finish (older rows, measuring, deleting the previous rows) so
    // that every iteration starts from a settled window.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenStoredChatToFirstPaint)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Scrolling a long open chat: one frame is moving the view by a wheel step and painting
// what is visible. Beside it the same frame over a scroll area of plain labels (the
// floor: what any scrolled Qt view costs). 60 frames a second leave 16.7 ms a frame.
void scrollFrames(benchmark::State& state, QScrollArea* area) {
  auto* bar = area->verticalScrollBar();
  int direction = -1;
  for (auto _ : state) {
    if (bar->value() <= bar->minimum() + 200) direction = 1;
    if (bar->value() >= bar->maximum() - 200) direction = -1;
    bar->setValue(bar->value() + direction * 120);
    area->viewport()->repaint();
  }
}

void BM_ScrollLongChat(benchmark::State& state) {
  StoredChatsWindow w("parlenza-scroll-chat-bench", static_cast<int>(state.range(0)));
  // Every row built and measured: the steady state the user scrolls in.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 15000) QCoreApplication::processEvents();
  scrollFrames(state, w.chatArea());
}
BENCHMARK(BM_ScrollLongChat)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollLongChat_Floor_PlainLabels(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QScrollArea area;
  area.resize(1100, 760);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  for (int i = 0; i < count; ++i) {
    auto* label = new QLabel(QString::fromStdString(markdownMessage(i)));
    label->setWordWrap(true);
    column->addWidget(label);
  }
  area.setWidget(content);
  area.setWidgetResizable(true);
  area.show();
  QCoreApplication::processEvents();
  scrollFrames(state, &area);
}
BENCHMARK(BM_ScrollLongChat_Floor_PlainLabels)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StreamedUpdateOfALongReply(benchmark::State& state) {
  auto* bubble = NewStreamingMessageBubble("assistant", "", {});
  bubble->resize(900, 200);
  bubble->StartStreaming();
  std::string reply = "<think>" + std::string(2000, 'r') + "</think>";
  while (reply.size() < 50000) reply += markdownMessage(static_cast<int>(reply.size()));
  int n = 0;
  for (auto _ : state) {
    reply[reply.size() - 1 - (n++ % 10)] ^= 1;  // a new text each time, as a stream gives
    auto split = chat::splitThinkingAndVisible(reply);
    bubble->SetText(split.visible);
    benchmark::DoNotOptimize(bubble);
  }
  delete bubble;
}
BENCHMARK(BM_StreamedUpdateOfALongReply)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parlenza::ui

// The QApplication and main() come from bubble_bench.cpp (one per benchmark executable).
