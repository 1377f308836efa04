// The chat list with 1,000 chats, shown and painted: filled from nothing (the stored
// chats arriving) and set again after a reply is stored (the same chats, one new title),
// beside the floor of a plain list view given the same 1,000 titles as strings. The
// ratios of the medians are the figures.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <QWidget>
#include <string>
#include <vector>

#include "base/time.h"
#include "ui/widgets/sidebar.h"

namespace parlenza::ui {
namespace {

std::vector<Sidebar::ChatRow> chats(int count, int round) {
  std::vector<Sidebar::ChatRow> rows;
  const base::Timestamp t = base::Timestamp::fromUnix(1'765'000'000);
  for (int i = 0; i < count; ++i)
    rows.push_back({"chat-" + std::to_string(i),
                    "Question number " + std::to_string(i),
                    t.addSeconds(-i * 600),
                    {}});
  // What a stored reply changes: the open chat's title.
  rows[0].title = "Question number 0, reply " + std::to_string(round);
  return rows;
}

QStringList titles(int count, int round) {
  QStringList out;
  for (const auto& row : chats(count, round)) out << QString::fromStdString(row.title);
  return out;
}

void settle(QWidget& window) {
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window.repaint();
}

void BM_ChatList_Floor_PlainListOfStrings(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QWidget window;
  auto* view = new QListView(&window);
  auto* model = new QStringListModel(view);
  view->setModel(model);
  view->setUniformItemSizes(true);
  view->resize(300, 800);
  window.show();
  int round = 0;
  for (auto _ : state) {
    model->setStringList(titles(count, ++round));
    settle(window);
  }
}
BENCHMARK(BM_ChatList_Floor_PlainListOfStrings)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ChatList_FillFromNothing(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QWidget window;
  Sidebar* sidebar = NewSidebar({});
  sidebar->setParent(&window);
  sidebar->resize(300, 800);
  window.show();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sidebar->SetChats({}, "", &window);
    settle(window);
    state.ResumeTiming();
    sidebar->SetChats(chats(count, ++round), "chat-0", &window);
    settle(window);
  }
}
BENCHMARK(BM_ChatList_FillFromNothing)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ChatList_AfterAReply(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QWidget window;
  Sidebar* sidebar = NewSidebar({});
  sidebar->setParent(&window);
  sidebar->resize(300, 800);
  window.show();
  sidebar->SetChats(chats(count, 0), "chat-0", &window);
  settle(window);
  int round = 0;
  for (auto _ : state) {
    sidebar->SetChats(chats(count, ++round), "chat-0", &window);
    settle(window);
  }
}
BENCHMARK(BM_ChatList_AfterAReply)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlenza::ui
