// The chat list after a reply is stored, with 1,000 chats: the rows kept and updated in
// place (SetChats), beside throwing every row away and making it again (ClearChats and
// AddChat, as the list did before), each up to the laid-out list. The ratio of the two
// medians is the figure.

#include <benchmark/benchmark.h>

#include <QApplication>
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

void settle() {
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_SidebarRebuild_KeepRows(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QWidget window;
  Sidebar* sidebar = NewSidebar({});
  sidebar->setParent(&window);
  sidebar->resize(300, 800);
  sidebar->SetChats(chats(count, 0), "chat-0", &window);
  settle();
  int round = 0;
  for (auto _ : state) {
    sidebar->SetChats(chats(count, ++round), "chat-0", &window);
    settle();
  }
}
BENCHMARK(BM_SidebarRebuild_KeepRows)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SidebarRebuild_Old_AllRowsAnew(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  QWidget window;
  Sidebar* sidebar = NewSidebar({});
  sidebar->setParent(&window);
  sidebar->resize(300, 800);
  int round = 0;
  for (auto _ : state) {
    sidebar->ClearChats();
    for (const auto& row : chats(count, ++round))
      sidebar->AddChat(row.id, row.title, row.time, row.callbacks, &window)
          ->SetActive(row.id == "chat-0");
    settle();
  }
}
BENCHMARK(BM_SidebarRebuild_Old_AllRowsAnew)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlenza::ui
