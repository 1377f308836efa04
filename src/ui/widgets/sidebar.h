#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "ui/widgets/chat_list.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace parlenza::ui {

class CustomIconButton;
class ThemedPopupMenu;

/** One chat found by a search, as the sidebar shows it: the chat, the day and a line
 *  around the first match (`match` drawn in bold). */
struct SearchHitView {
  QString title;
  QString day;
  QString before;
  QString match;
  QString after;
  std::function<void()> onOpen;
};

/**
 * A chat found by a search: its title and day over a one-line excerpt with the match in
 * bold. A click, Return or Space opens it. Assistive technology reads title, day and
 * excerpt as the row's name, and the excerpt label's own text as plain words.
 */
class SidebarSearchHit : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarSearchHit(SearchHitView hit, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* dayLabel() const { return dayLabel_; }
  QLabel* excerptLabel() const { return excerptLabel_; }
  /** Opens the chat, as a click does. */
  void open();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::function<void()> onOpen_;
  bool hovered_ = false;
  QLabel* titleLabel_;
  QLabel* dayLabel_;
  QLabel* excerptLabel_;
};

/**
 * The chat-history panel: "Chat History" with a new-chat button, the scrolling list of
 * chats and the product footer; at least 280 × 400. A right-click anywhere on it offers
 * "Delete All Chat History".
 */
class Sidebar : public QWidget {
  Q_OBJECT
 public:
  explicit Sidebar(std::function<void()> onNewChat, QWidget* parent = nullptr);

  void SetWindow(QWidget* window) { window_ = window; }
  void SetOnDeleteAllChats(std::function<void()> onDeleteAllChats);
  /** The clock the rows' times are formatted against (default: the system clock). */
  void setNowProvider(std::function<base::Timestamp()> now) { now_ = std::move(now); }

  /** One chat of the list, for SetChats. */
  using ChatRow = ui::ChatRow;
  /**
   * Shows exactly these chats, in this order, with the one of `activeID` marked. With
   * the same chats in the same order only what changed is redrawn, so a rebuild after
   * every reply costs little with thousands of chats.
   */
  void SetChats(const std::vector<ChatRow>& chats, const std::string& activeID, QWidget* window);

  /** The list of chats. */
  ChatListView* chatList() const { return chatList_; }
  CustomIconButton* newChatButton() const { return newChatButton_; }

  // --- search ---
  /** The search field at the top ("Search chats"). */
  QLineEdit* searchField() const { return searchField_; }
  /** Empties the search field without announcing a new search. */
  void clearSearchField();
  /** Puts the found chats in place of the list, under a line that says how many. */
  void showSearchHits(const std::vector<SearchHitView>& hits, const QString& summary);
  /** Shows only the line, without hits (while a search runs: "Searching..."). */
  void showSearchSummary(const QString& summary);
  /** Puts the list of chats back (the field is left as it is). */
  void showChatList();
  /** Whether found chats are shown in place of the list. */
  bool showsSearch() const;
  std::vector<SidebarSearchHit*> searchHits() const;
  QLabel* searchSummaryLabel() const { return searchSummary_; }
  QScrollArea* searchScroll() const { return searchScroll_; }

  /** Shows the panel menu at a global position, as a right-click does. */
  ThemedPopupMenu* showPanelMenu(const QPoint& globalPos);

  QSize minimumSizeHint() const override { return {280, 400}; }
  QSize sizeHint() const override { return {280, 400}; }

 signals:
  /** The text of the search field changed (typed or cleared). */
  void searchTextChanged(const QString& text);
  /** Return in the search field. */
  void searchSubmitted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void dropSearchHits();

  std::function<void()> onNewChat_;
  std::function<void()> onDeleteAllChats_;
  std::function<base::Timestamp()> now_;
  QPointer<QWidget> window_;
  CustomIconButton* newChatButton_;
  ChatListView* chatList_;
  QLineEdit* searchField_;
  QAction* clearSearch_ = nullptr;
  QLabel* searchSummary_;
  QScrollArea* searchScroll_;
  QWidget* searchList_;
  QVBoxLayout* searchListLayout_;
  std::vector<QPointer<SidebarSearchHit>> hits_;
};

/** A new sidebar whose new-chat button runs `onNewChat`. */
Sidebar* NewSidebar(std::function<void()> onNewChat);

}  // namespace parlenza::ui
