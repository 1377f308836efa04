// The chat column with many long messages: building it, changing one bubble while the
// others stay put, and a resize that lays every bubble out again.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/theme/theme.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {
namespace {

std::string longMessage(int seed) {
  std::string text = "## Answer " + std::to_string(seed) + "\n\n";
  for (int p = 0; p < 6; ++p) {
    text +=
        "Here is a paragraph with **bold**, *emphasis* and `inline code` that goes on for "
        "a while so that it wraps over several lines in the bubble. ";
    text += "It mentions [a link](https://example.com/" + std::to_string(p) + ").\n\n";
  }
  text += "- first point\n- second point\n- third point\n\n```cpp\nint main() {\n  return " +
          std::to_string(seed) + ";\n}\n```\n";
  return text;
}

struct Column {
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  FullWidthLayout* layout = NewFullWidthLayout(60);
  std::vector<MessageBubble*> bubbles;

  Column(int count, int width) {
    widget->setLayout(layout);
    for (int i = 0; i < count; ++i) {
      const bool user = i % 2 == 0;
      auto* bubble = NewMessageBubble(user ? "user" : "assistant", longMessage(i), {});
      auto* holder = new QWidget;
      auto* adaptive = NewAdaptiveMessageLayout(
          0.55f, 0.85f, user ? MessageAlignment::Right : MessageAlignment::Left);
      holder->setLayout(adaptive);
      adaptive->addWidget(bubble);
      layout->addWidget(holder);
      layout->addWidget(newVerticalSpacing(16));
      bubbles.push_back(bubble);
    }
    widget->resize(width, layout->heightForWidth(width));
    widget->show();
    settle();
  }
  static void settle() { QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }
};

// Building and laying out a column of N long messages from nothing.
void BM_BuildColumn(benchmark::State& state) {
  for (auto _ : state) {
    Column column(int(state.range(0)), 900);
    benchmark::DoNotOptimize(column.widget->height());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildColumn)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// One bubble's text changes (a finished reply replacing its text) in a column of N.
void BM_ChangeOneBubble(benchmark::State& state) {
  Column column(int(state.range(0)), 900);
  MessageBubble* last = column.bubbles.back();
  int i = 0;
  for (auto _ : state) {
    last->SetText(longMessage(++i));
    Column::settle();
    benchmark::DoNotOptimize(last->height());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ChangeOneBubble)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// The window is resized to a new width: every bubble wraps again (the cost that a change
// of one bubble does not pay).
void BM_ResizeColumn(benchmark::State& state) {
  Column column(int(state.range(0)), 900);
  int step = 0;
  for (auto _ : state) {
    // A new width each time, so no remembered height applies.
    const int width = 700 + (++step % 100) * 3;
    column.widget->resize(width, column.layout->heightForWidth(width));
    Column::settle();
    benchmark::DoNotOptimize(column.widget->height());
  }
}
BENCHMARK(BM_ResizeColumn)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlenza::ui

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  parlenza::ui::applyTheme(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
