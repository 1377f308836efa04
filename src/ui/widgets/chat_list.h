#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace parlenza::ui {

class ThemedPopupMenu;

/** What the sidebar's rows share: the list of chats and the list of search hits. */
namespace sidebar_rows {
inline const QColor kRowNormal(40, 55, 75);
inline const QColor kRowHover(50, 70, 95);
inline const QColor kTimeText(140, 155, 170);
/** Titles are cut to this many bytes. */
inline constexpr int kTitleLimit = 28;

/** Runs a row's action through a copy: the action may replace the list that holds it. */
inline void runCopy(const std::function<void()>& action) {
  if (auto copy = action) copy();
}
}  // namespace sidebar_rows

/** What a chat row does; each action is already bound to its session. Absent actions
 *  are skipped. */
struct ChatItemCallbacks {
  std::function<void()> OnTapped;
  std::function<void()> OnDuplicate;
  std::function<void()> OnDelete;
  std::function<void()> OnExport;
  std::function<void()> OnRename;
};

/** One chat of the list. */
struct ChatRow {
  std::string id;
  std::string title;
  base::Timestamp time;
  ChatItemCallbacks callbacks;
};

/**
 * The chats of the sidebar as an item model. A row holds the chat, its title as shown
 * (cut to 28 bytes) and its time in the chat-list format; assistive technology reads
 * "<title>, <time>" for each row.
 */
class ChatListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    TimeTextRole,
    ActiveRole,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  /**
   * Shows exactly these chats, in this order, with the one of `activeID` marked. When
   * the same chats stay in the same order only the rows that changed are announced;
   * otherwise the model is reset. Returns whether it was reset.
   */
  bool setChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                const base::Timestamp& now);

  const ChatRow& chat(int row) const { return rows_[static_cast<std::size_t>(row)].chat; }
  QString shownTitle(int row) const { return rows_[static_cast<std::size_t>(row)].shownTitle; }
  QString timeText(int row) const { return rows_[static_cast<std::size_t>(row)].timeText; }
  /** The row of the open chat, or -1. */
  int activeRow() const { return active_; }
  /** The row of the chat `id`, or -1. */
  int rowOf(std::string_view id) const;

 private:
  struct Entry {
    ChatRow chat;
    QString shownTitle;
    QString timeText;
  };
  static Entry makeEntry(const ChatRow& chat, const base::Timestamp& now);

  std::vector<Entry> rows_;
  int active_ = -1;
};

/**
 * The list of chats: one view drawing every row (the title over its time, on a rounded
 * background of 40, 55, 75; 50, 70, 95 under the pointer; 60, 90, 130 for the open
 * chat, and an options button), so that thousands of chats cost a few bytes each. A
 * click on a row opens its chat and a click on its options button opens the row menu
 * (Duplicate Chat, Rename Chat, Export as Markdown, Delete Chat) below the button; from
 * the keyboard, Up/Down move between rows, Return or Space opens the chat and the Menu
 * key (or Shift+F10) the menu. A right-click is left to the panel.
 */
class ChatListView : public QListView {
  Q_OBJECT
 public:
  explicit ChatListView(QWidget* parent = nullptr);

  ChatListModel* chatModel() const { return model_; }
  /** The window the row menus open over. */
  void SetWindow(QWidget* window) { window_ = window; }

  /** Shows these chats, keeping the row under the keyboard and the scroll position when
   *  the list is rebuilt. */
  void setChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                const base::Timestamp& now);

  /** The row under the pointer, or -1. */
  int hoveredRow() const { return hovered_; }
  /** The background of a row right now. */
  QColor rowBackground(int row) const;
  /** Where a row and its options button are drawn, in the viewport's coordinates. */
  QRect rowRect(int row) const;
  QRect menuButtonRect(int row) const;

  /** Opens a row's chat, as a click on it does. */
  void open(int row);
  /** Opens a row's menu below its options button, as a click on the button does. */
  ThemedPopupMenu* showMenu(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void setHovered(int row);

  ChatListModel* model_;
  QPointer<QWidget> window_;
  QPointer<ThemedPopupMenu> rowMenu_;  // the row menu last opened
  int hovered_ = -1;
  int pressed_ = -1;
};

}  // namespace parlenza::ui
