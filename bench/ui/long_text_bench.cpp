// Very long messages and replies watched as they stream.
//
// Opening a chat whose one message is 40 MB (plain text or Markdown) from the sidebar, in
// the real window: the time up to the first paint of the chat area, the longest step the
// GUI thread takes while the rest of the work runs in idle time, and the memory. Beside it
// the floor: reading the same history file's bytes and turning them into text.
//
// One update of a streaming reply shown as it arrives, as the reply grows to 50,000
// characters of Markdown with code blocks: the text handed to the bubble, laid out and
// painted. Beside it the same update drawn by parsing the whole reply again each time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appcore/conversation_controller.h"
#include "base/files.h"
#include "base/preferences.h"
#include "bench_window.h"
#include "chat/history_codec.h"
#include "chat/reasoning.h"
#include "ollama/endpoint.h"
#include "platform/app_paths.h"
#include "ui/chat_gui.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {
namespace {

constexpr std::size_t kHugeBytes = 40u * 1024 * 1024;
const char* kSmallChat = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* kHugeChat = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// CPU time of this thread: the work itself, without the time other processes on a busy
// machine took the core.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double rssMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string hugeText(bool markdown) {
  std::string text;
  text.reserve(kHugeBytes + 200);
  for (int i = 0; text.size() < kHugeBytes; ++i) {
    if (markdown)
      text += "## Part " + std::to_string(i) +
              "\n\nSome **bold** words, a [link](https://example.com) and `code`.\n\n"
              "- one\n- two\n\n```cpp\nint x = " +
              std::to_string(i) + ";\n```\n\n";
    else
      text += "Line " + std::to_string(i) +
              " of a long log pasted into the chat, with enough words to wrap once.\n";
  }
  return text;
}

std::filesystem::path writeHistory(bool markdown) {
  auto dir = std::filesystem::temp_directory_path() / "parlenza-long-text-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  chat::ChatHistoryFile file;
  chat::ChatSession small;
  small.id = kSmallChat;
  small.title = "small";
  small.created = base::Timestamp::now();
  small.messages = {{"user", "hello", base::Timestamp::now()},
                    {"assistant", "hi", base::Timestamp::now()}};
  chat::ChatSession huge;
  huge.id = kHugeChat;
  huge.title = "huge";
  huge.created = base::Timestamp::now();
  huge.messages = {{"user", hugeText(markdown), base::Timestamp::now()}};
  file.sessions = {small, huge};
  file.currentSessionID = kSmallChat;
  (void)base::saveFileAtomically((dir / "chat_history.json").string(),
                                 chat::encodeChatHistory(file));
  return dir;
}

// Runs the event loop for `ms` and returns the longest time the GUI thread did not get
// back to a 2 ms timer: the longest step the window would not answer in.
double longestStepDuring(int ms) {
  QElapsedTimer clock, sinceTick;
  double longest = 0;
  QTimer ticker;
  ticker.setInterval(2);
  sinceTick.start();
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
    sinceTick.restart();
  });
  ticker.start();
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return longest;
}

void BM_OpenChatWithOne40MBMessage(benchmark::State& state) {
  const bool markdown = state.range(0) == 1;
  const auto dir = writeHistory(markdown);
  const double fileMB = std::filesystem::file_size(dir / "chat_history.json") / (1024.0 * 1024.0);
  const double rssBefore = rssMegabytes();
  auto gui = newBenchWindow(dir);
  gui->prepareRun();
  longestStepDuring(500);
  // The same measure with nothing to do: what the machine itself adds.
  const double longestIdle = longestStepDuring(1500);
  auto* chatArea = gui->window()->findChild<QScrollArea*>("chatContainer");

  double longestAfter = 0, rssOpen = 0;
  double openCallMs = 0, eventsMs = 0, paintMs = 0;
  for (auto _ : state) {
    QElapsedTimer part;
    part.start();
    gui->core().conversation().openChat(kHugeChat);
    openCallMs += static_cast<double>(part.nsecsElapsed()) / 1e6;
    part.restart();
    QCoreApplication::processEvents();
    eventsMs += static_cast<double>(part.nsecsElapsed()) / 1e6;
    part.restart();
    chatArea->viewport()->repaint();
    paintMs += static_cast<double>(part.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    longestAfter = std::max(longestAfter, longestStepDuring(1500));
    rssOpen = std::max(rssOpen, rssMegabytes());
    gui->core().conversation().openChat(kSmallChat);
    longestStepDuring(500);
    state.ResumeTiming();
  }
  state.counters["longest_step_after_ms"] = longestAfter;
  state.counters["longest_step_idle_ms"] = longestIdle;
  // Where the time to the first paint goes: the open itself (the chat's messages copied,
  // the rows made), the events it queued (layout, the sidebar), the paint.
  const auto runs = static_cast<double>(state.iterations());
  state.counters["open_call_ms"] = openCallMs / runs;
  state.counters["events_ms"] = eventsMs / runs;
  state.counters["paint_ms"] = paintMs / runs;
  state.counters["file_MB"] = fileMB;
  state.counters["rss_open_MB"] = rssOpen;
  state.counters["rss_growth_MB"] = rssOpen - rssBefore;
  state.counters["growth_per_file_size"] = (rssOpen - rssBefore) / fileMB;
  gui.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenChatWithOne40MBMessage)
    ->ArgName("markdown")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: the history file's bytes read and made into text, nothing shown.
void BM_OpenChatWithOne40MBMessage_Floor_ReadAsText(benchmark::State& state) {
  const auto dir = writeHistory(state.range(0) == 1);
  const std::string path = (dir / "chat_history.json").string();
  for (auto _ : state) {
    auto bytes = base::readFile(path);
    QString text = QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
    benchmark::DoNotOptimize(text.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenChatWithOne40MBMessage_Floor_ReadAsText)
    ->ArgName("markdown")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string streamedReply() {
  std::string text = "<think>" + std::string(1500, 'r') + "</think>";
  for (int i = 0; text.size() < 52000; ++i)
    text += "### Step " + std::to_string(i) +
            "\n\nA paragraph with **bold** words and `inline code` that wraps over a few "
            "lines in the bubble, as a model writes it.\n\n```python\ndef step_" +
            std::to_string(i) + "():\n    return " + std::to_string(i) + "\n```\n\n";
  return text;
}

// One streamed update every 100 ms while the reply grows by the ~400 characters a fast
// model writes in that time, up to 50,000 visible characters; each iteration is one update:
// the reasoning split, the text handed to the bubble, the layout and the paint.
// A chat area as the window has it: a scroll area whose content grows with the message,
// kept scrolled to its end. The message widget goes into `column`.
struct ChatArea {
  QScrollArea area;
  QWidget* content = new QWidget;
  QVBoxLayout* column = new QVBoxLayout(content);

  ChatArea() {
    area.setWidgetResizable(true);
    area.setWidget(content);
    area.resize(1000, 800);
  }
  void showAtEnd() {
    if (!area.isVisible()) {
      column->addStretch(1);
      area.show();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    area.viewport()->repaint();
  }
};

void streamUpdates(benchmark::State& state, bool wholeReparse) {
  const std::string reply = streamedReply();
  ChatArea chat;
  StreamingMessageBubble* bubble = nullptr;
  MarkdownView* whole = nullptr;
  if (wholeReparse) {
    whole = new MarkdownView;
    chat.column->addWidget(whole);
  } else {
    bubble = NewStreamingMessageBubble("assistant", "", {});
    bubble->StartStreaming();
    bubble->setShowWhileStreaming(true);
    chat.column->addWidget(bubble);
  }
  chat.showAtEnd();

  std::size_t length = 1600;
  std::vector<double> times, cpuTimes;
  for (auto _ : state) {
    QElapsedTimer one;
    one.start();
    const double cpuStart = threadCpuMs();
    length = length + 400 > reply.size() ? 1600 : length + 400;
    const std::string visible =
        chat::visibleWhileStreaming(std::string_view(reply).substr(0, length));
    if (whole)
      whole->setMarkdown(QString::fromStdString(visible));
    else
      bubble->SetText(visible);
    chat.showAtEnd();
    times.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
    cpuTimes.push_back(threadCpuMs() - cpuStart);
    if (std::getenv("PARLENZA_BENCH_TRACE") && times.back() > 16)
      std::fprintf(stderr, "slow update: %zu bytes, %.1f ms (%.1f ms CPU)\n", length, times.back(),
                   cpuTimes.back());
  }
  // The spread matters as much as the mean: one slow update is a visible pause.
  std::sort(times.begin(), times.end());
  state.counters["p50_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[times.size() * 99 / 100];
  state.counters["longest_ms"] = times.back();
  std::sort(cpuTimes.begin(), cpuTimes.end());
  state.counters["cpu_p99_ms"] = cpuTimes[cpuTimes.size() * 99 / 100];
  state.counters["cpu_longest_ms"] = cpuTimes.back();
  state.counters["over_16ms"] = static_cast<double>(
      std::count_if(times.begin(), times.end(), [](double t) { return t > 16; }));
}

void BM_LiveReplyUpdateTo50k(benchmark::State& state) {
  streamUpdates(state, false);
}
BENCHMARK(BM_LiveReplyUpdateTo50k)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveReplyUpdateTo50k_WholeReparse(benchmark::State& state) {
  streamUpdates(state, true);
}
BENCHMARK(BM_LiveReplyUpdateTo50k_WholeReparse)
    ->Iterations(250)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The largest message still shown as Markdown: made, laid out and painted at once, as
// when it scrolls into view. Beside it the same bytes in a plain-text label.
std::string markdownOf(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text +=
        "### Step " + std::to_string(i) +
        "\n\nA paragraph with **bold** words and `inline code` that wraps.\n\n```cpp\nint x = " +
        std::to_string(i) + ";\n```\n\n";
  text.resize(bytes);
  return text;
}

void BM_FirstPaintOfAMessageAtTheMarkdownLimit(benchmark::State& state) {
  const std::string text = markdownOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ChatArea chat;
    chat.column->addWidget(NewMessageBubble("assistant", text, {}));
    chat.showAtEnd();
  }
}
BENCHMARK(BM_FirstPaintOfAMessageAtTheMarkdownLimit)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FirstPaintOfAMessageAtTheMarkdownLimit_Floor_PlainLabel(benchmark::State& state) {
  const QString text = QString::fromStdString(markdownOf(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    ChatArea chat;
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    chat.column->addWidget(label);
    chat.showAtEnd();
  }
}
BENCHMARK(BM_FirstPaintOfAMessageAtTheMarkdownLimit_Floor_PlainLabel)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace parlenza::ui
