// Search across the chats in the window: the sidebar's field and hits, Ctrl+F, F3 and
// Shift+F3 through the matches of the open chat, Escape to end it.

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>

#include "appcore/conversation_controller.h"
#include "appcore/search_controller.h"
#include "chat/session_store.h"
#include "chat/time_format.h"
#include "ui/chat_gui.h"
#include "ui/widgets/long_text_view.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

namespace {
// More rows than anyone reads; a text found in thousands of chats asks for more words.
constexpr std::size_t kShownHits = 200;

QString hitSummary(std::size_t total) {
  if (total == 0) return QStringLiteral("No chats found");
  if (total == 1) return QStringLiteral("1 chat found");
  if (total > kShownHits)
    return QStringLiteral("Showing %1 of %2 chats; type more to narrow the search")
        .arg(kShownHits)
        .arg(total);
  return QStringLiteral("%1 chats found").arg(total);
}
}  // namespace

void ChatGUI::connectSidebarSearch() {
  connect(sidebar_, &Sidebar::searchTextChanged, this, [this](const QString& text) {
    core_->search().setQuery(text);
    showSearchResults();
  });
  connect(sidebar_, &Sidebar::searchSubmitted, this, [this] {
    const auto hits = sidebar_->searchHits();
    if (!hits.empty()) hits.front()->open();
  });
}

void ChatGUI::setupSearch() {
  auto& search = core_->search();
  connect(&search, &appcore::SearchController::resultsChanged, this,
          [this] { showSearchResults(); });
  connect(&search, &appcore::SearchController::currentMatchChanged, this,
          [this] { revealSearchMatch(); });

  auto add = [this](const QKeySequence& keys, std::function<void()> action) {
    auto* sc = new QShortcut(keys, window_);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, std::move(action));
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { focusSearch(); });
  add(QKeySequence(Qt::Key_F3), [this] { core_->search().nextMatch(); });
  add(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { core_->search().previousMatch(); });
}

void ChatGUI::focusSearch() {
  if (!historyVisible_) toggleHistory();
  QLineEdit* field = sidebar()->searchField();
  field->setFocus(Qt::ShortcutFocusReason);
  field->selectAll();
}

void ChatGUI::showSearchResults() {
  // Searches are typed in the chat list's field: without the list there is none to show.
  if (!sidebar_) return;
  auto& search = core_->search();
  if (!search.isActive()) {
    sidebar_->showChatList();
    return;
  }
  if (search.isSearching()) {
    sidebar_->showSearchSummary(QStringLiteral("Searching..."));
    return;
  }
  const auto& hits = search.hits();
  const base::Timestamp now = options_.core.clock();
  std::vector<SearchHitView> views;
  views.reserve(std::min(hits.size(), kShownHits));
  for (std::size_t i = 0; i < hits.size() && i < kShownHits; ++i) {
    const chat::SearchHit& hit = hits[i];
    SearchHitView view;
    const chat::SearchExcerpt excerpt = hit.excerpt();
    view.title = QString::fromStdString(hit.title());
    view.day = QString::fromStdString(chat::formatChatDay(hit.time(), now));
    view.before = QString::fromStdString(excerpt.before);
    view.match = QString::fromStdString(excerpt.match);
    view.after = QString::fromStdString(excerpt.after);
    view.onOpen = [this, i] { core_->search().openHit(i); };
    views.push_back(std::move(view));
  }
  sidebar_->showSearchHits(views, hitSummary(hits.size()));
}

void ChatGUI::revealSearchMatch() {
  clearSearchMark();
  if (!core_->search().currentMatch()) return;
  // After the chat area's own work queued by opening the chat (scrolling to the bottom).
  QTimer::singleShot(0, this, [this] {
    const auto& match = core_->search().currentMatch();
    const auto& all = core_->conversation().messages();
    if (!match || match->messageIndex >= all.size() || match->messageIndex >= rows_.size()) return;
    const std::size_t index = match->messageIndex;
    // The row may not be made yet (older messages are added in idle time), and rows
    // shown with an estimated height would move it once measured: settle both now.
    while (!pendingMeasure_.empty()) {
      QPointer<MarkdownView> view = pendingMeasure_.back();
      pendingMeasure_.pop_back();
      if (view) view->measureNow();
    }
    const base::Timestamp now = options_.core.clock();
    while (olderRowsLeft_ > index && olderRowsLeft_ <= all.size() && olderRowsLeft_ <= rows_.size())
      addOlderRow(now);
    MessageBubble* bubble = bubbles_[index];
    if (!bubble) return;
    // The new rows need their places before the match's place can be known: the content
    // lays out, then the scroll area follows its new size.
    for (int pass = 0; pass < 4; ++pass)
      QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A long message is drawn in several pieces: the match is in the piece whose
    // occurrences reach its number.
    const QString needle = core_->search().queryText().trimmed();
    MarkdownView* text = nullptr;
    QRect at;
    int left = static_cast<int>(match->ordinal);
    for (MarkdownView* piece : bubble->markdownPieces()) {
      if (piece->isHidden()) continue;
      const int here = piece->countOccurrences(needle);
      if (left < here) {
        text = piece;
        at = piece->selectOccurrence(needle, left);
        break;
      }
      left -= here;
    }
    if (text) {
      markedView_ = text;
      revealMark(text, at);
      return;
    }
    // Past the Markdown limit the message is plain text: the match's own bytes are marked
    // when they lie in the part that is shown.
    LongTextView* plain = bubble->longText();
    const chat::TextMatch& m = match->match;
    const std::string& content = all[index].content;
    if (plain && plain->isVisible() && m.offset + m.length <= plain->text().size() &&
        m.offset + m.length <= content.size() &&
        plain->text().compare(m.offset, m.length, content, m.offset, m.length) == 0) {
      markedLong_ = plain;
      revealMark(plain, plain->selectRange(m.offset, m.offset + m.length));
      return;
    }
    if (bubble->longText() && bubble->longText()->isVisible()) {
      scrollToWidget(bubble);
      return;
    }
    markedView_ = bubble->messageText();
    revealMark(bubble->messageText(), {});
  });
}

void ChatGUI::revealMark(QWidget* view, const QRect& at) {
  scrollToMark(view, at);
  // Rows measured a moment later may still move it: look once more.
  QTimer::singleShot(50, this, [this, view = QPointer<QWidget>(view), at] {
    if (view) scrollToMark(view, at);
  });
}

void ChatGUI::scrollToMark(QWidget* view, const QRect& at) {
  if (!view || (view != markedView_.data() && view != markedLong_.data())) return;
  const QPoint top = at.isEmpty() ? view->mapTo(chatContent_, QPoint(0, 0))
                                  : view->mapTo(chatContent_, at.topLeft());
  auto* bar = chatContainer_->verticalScrollBar();
  growingAbove_ = false;
  // The match a third of the way down the view, with what leads to it above.
  bar->setValue(std::clamp(top.y() - chatContainer_->viewport()->height() / 3, 0, bar->maximum()));
  follow_.viewMoved(bar->value() >= bar->maximum() - 2);
  updateJumpButton();
}

void ChatGUI::clearSearchMark() {
  if (markedView_) markedView_->clearSelection();
  if (markedLong_) markedLong_->clearSelection();
  markedView_ = nullptr;
  markedLong_ = nullptr;
}

void ChatGUI::scrollToWidget(QWidget* widget) {
  const QPoint top = widget->mapTo(chatContent_, QPoint(0, 0));
  auto* bar = chatContainer_->verticalScrollBar();
  growingAbove_ = false;
  bar->setValue(std::clamp(top.y() - chatContainer_->viewport()->height() / 3, 0, bar->maximum()));
  follow_.viewMoved(bar->value() >= bar->maximum() - 2);
  updateJumpButton();
}

bool ChatGUI::endSearchOnEscape(bool onlyFromSearchField) {
  auto& search = core_->search();
  if (!sidebar_ || (!search.isActive() && !sidebar_->showsSearch())) return false;
  QWidget* focus = QApplication::focusWidget();
  const bool inSidebar = focus && sidebar_->isAncestorOf(focus);
  if (onlyFromSearchField && !inSidebar) return false;
  sidebar_->clearSearchField();
  search.clear();
  sidebar_->showChatList();
  clearSearchMark();
  if (inSidebar) inputEntry_->setFocus();
  return true;
}

}  // namespace parlenza::ui
