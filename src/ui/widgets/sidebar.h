#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "ui/widgets/tooltip_icon.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace parlenza::ui {

class CustomIconButton;
class ThemedPopupMenu;

/** What a chat row does; each action is already bound to its session. Absent actions
 *  are skipped. */
struct ChatItemCallbacks {
  std::function<void()> OnTapped;
  std::function<void()> OnDuplicate;
  std::function<void()> OnDelete;
  std::function<void()> OnExport;
  std::function<void()> OnRename;
};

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

/** A bare icon that runs an action when tapped; at least 20 × 20. */
class TappableIcon : public TooltipIcon {
  Q_OBJECT
 public:
  TappableIcon(const QIcon& icon, std::function<void()> onTapped, QWidget* parent = nullptr);
};

/** A TappableIcon showing `icon` that runs `onTapped`. */
TappableIcon* NewTappableIcon(const QIcon& icon, std::function<void()> onTapped);

/**
 * One chat in the list: the title (cut to 28 bytes) over its time, on a rounded
 * background (40, 55, 75; 50, 70, 95 under the pointer; 60, 90, 130 when it is the open
 * chat), and a menu button (Duplicate Chat, Export as Markdown, Delete Chat). A click
 * elsewhere on the row, or Return/Space when it has the keyboard focus, opens the chat;
 * the Menu key opens its menu.
 */
class SidebarChatItem : public QWidget {
  Q_OBJECT
 public:
  SidebarChatItem(const std::string& id, const std::string& title, const base::Timestamp& timestamp,
                  ChatItemCallbacks callbacks, QWidget* window, const base::Timestamp& now,
                  QWidget* parent = nullptr);

  /** Marks or unmarks the row as the open chat. */
  void SetActive(bool active);
  /** Shows a new title and time and takes new actions (a row kept across a rebuild). */
  void update(const std::string& title, const base::Timestamp& timestamp,
              ChatItemCallbacks callbacks, const base::Timestamp& now);
  using QWidget::update;
  bool isActive() const { return active_; }
  void SetWindow(QWidget* window) { window_ = window; }

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const base::Timestamp& timestamp() const { return timestamp_; }
  bool isHovered() const { return hovered_; }
  /** The background colour right now. */
  QColor backgroundColor() const;

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* timeLabel() const { return timeLabel_; }
  TappableIcon* menuButton() const { return menuButton_; }

  /** Opens the row's menu below its menu button, as a tap on the button does. */
  ThemedPopupMenu* showMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void tap();

  std::string id_;
  std::string title_;
  base::Timestamp timestamp_;
  ChatItemCallbacks callbacks_;
  QPointer<QWidget> window_;
  bool active_ = false;
  bool hovered_ = false;
  QLabel* titleLabel_;
  QLabel* timeLabel_;
  TappableIcon* menuButton_;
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

  /** Appends a row (inactive) and returns it. */
  SidebarChatItem* AddChat(const std::string& id, const std::string& title,
                           const base::Timestamp& time, ChatItemCallbacks callbacks,
                           QWidget* window);
  /** Removes every row (they are deleted once control returns to the event loop, so a
   *  row's own action may clear the list). */
  void ClearChats();

  /** One chat of the list, for SetChats. */
  struct ChatRow {
    std::string id;
    std::string title;
    base::Timestamp time;
    ChatItemCallbacks callbacks;
  };
  /**
   * Shows exactly these chats, in this order, with the one of `activeID` marked. Rows of
   * chats already shown are kept and updated in place; only new chats get new rows and
   * only gone ones lose theirs, so a rebuild after every reply costs little with
   * thousands of chats.
   */
  void SetChats(const std::vector<ChatRow>& chats, const std::string& activeID, QWidget* window);

  std::vector<SidebarChatItem*> chatItems() const;
  CustomIconButton* newChatButton() const { return newChatButton_; }
  QScrollArea* chatScroll() const { return chatScroll_; }

  // --- search ---
  /** The search field at the top ("Search chats"). */
  QLineEdit* searchField() const { return searchField_; }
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
  void dropWidget(QWidget* w);

  std::function<void()> onNewChat_;
  std::function<void()> onDeleteAllChats_;
  std::function<base::Timestamp()> now_;
  QPointer<QWidget> window_;
  CustomIconButton* newChatButton_;
  QScrollArea* chatScroll_;
  QWidget* chatList_;
  QVBoxLayout* chatListLayout_;
  std::vector<QPointer<SidebarChatItem>> rows_;
  std::vector<QPointer<QWidget>> spacers_;
  QLineEdit* searchField_;
  QLabel* searchSummary_;
  QScrollArea* searchScroll_;
  QWidget* searchList_;
  QVBoxLayout* searchListLayout_;
  std::vector<QPointer<SidebarSearchHit>> hits_;
};

/** A new sidebar whose new-chat button runs `onNewChat`. */
Sidebar* NewSidebar(std::function<void()> onNewChat);

}  // namespace parlenza::ui
