/*
 * Shows the chats as a scrolling list in which a click opens a chat and a button at the row's
 * right opens its menu. ChatListModel keeps an Entry per chat with the title already cut and the
 * time already formatted; setChats either resets the model or updates entries in place.
 * ChatRowDelegate paints from those texts and from the view's active and hovered rows. Painting
 * and mouse handling share paintedRow and menuButtonIn, so what is drawn is also what reacts.
 * Mouse and keyboard both end in open or showMenu, which use the callbacks stored with the row.
 */
#include "ui/widgets/chat_list.h"

#include <QAbstractItemDelegate>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <utility>

#include "chat/time_format.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"
#include "ui/widgets/themed_menu.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

using namespace sidebar_rows;

const QColor kRowActive(60, 90, 130);
constexpr int kMenuButtonSide = 20;
// Below each row: the space the rows of the list always had between them.
constexpr int kRowGap = 2 * kPadding + 5;
// Inside a row: room above the title and below the time.
constexpr int kRowMargin = kPadding + 2;

QFont titleFont(QFont base) {
  base.setPixelSize(13);
  base.setBold(true);
  return base;
}

QFont timeFont(QFont base) {
  base.setPixelSize(10);
  base.setBold(false);
  return base;
}

/** The rounded row inside the item's cell: the list's side margins and the gap below. */
QRect paintedRow(const QRect& cell) {
  // kRowGap is 2 * 4 + 5 = 13, so a cell of 200 × 60 is painted as a row of 192 × 47, starting 4
  // pixels in.
  return cell.adjusted(kPadding, 0, -kPadding, -kRowGap);
}

QRect menuButtonIn(const QRect& row) {
  QRect button(0, 0, kMenuButtonSide, kMenuButtonSide);
  // Centring sets the vertical place; moveRight then changes just the horizontal one, so the order
  // of the two matters.
  button.moveCenter(row.center());
  button.moveRight(row.right() - kPadding);
  return button;
}

// The height of the painted row without the gap below it. The button sets a floor: however small
// the fonts, a row is at least 20 + 2 * 6 = 32 pixels high.
int rowHeight(const QFont& base) {
  const int texts =
      QFontMetrics(titleFont(base)).height() + kPadding + QFontMetrics(timeFont(base)).height();
  return std::max(texts, kMenuButtonSide) + 2 * kRowMargin;
}

/** Draws a chat row the way the list's rows always looked. */
class ChatRowDelegate : public QAbstractItemDelegate {
 public:
  explicit ChatRowDelegate(ChatListView* view)
      : QAbstractItemDelegate(view),
        view_(view),
        menuIcon_(themeIcon(QStringLiteral("moreVertical"))) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const int row = index.row();
    // Texts come straight from the view's model by row number, not through index.data(), so a
    // proxy model between the two would show the wrong rows.
    const ChatListModel* model = view_->chatModel();
    const QRect r = paintedRow(option.rect);
    // The view paints its rows with one painter, so pen, brush, font and render hint must be put
    // back before the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(view_->rowBackground(row));
    p->drawRoundedRect(QRectF(r), 6, 6);
    if (row == view_->currentIndex().row() && detail::showsFocusRing(view_))
      detail::drawFocusRing(*p, QRectF(r), 6);

    const QRect button = menuButtonIn(r);
    const int left = r.left() + kInnerPadding;
    // The text ends one padding before the button. In a cell 200 wide starting at 0, the text
    // starts at 12 and the button at 172, which leaves 172 - 4 - 12 = 156. In a very narrow list
    // the result would be negative, hence the floor of 0.
    const int width = std::max(0, button.left() - kPadding - left);
    const QFont title = titleFont(view_->font());
    const QFont time = timeFont(view_->font());
    const QFontMetrics titleMetrics(title);
    const QFontMetrics timeMetrics(time);
    const int textHeight = titleMetrics.height() + kPadding + timeMetrics.height();
    // Centres title, padding and time as one block, which matters when the button rather than the
    // text decides the row's height.
    int y = r.top() + (r.height() - textHeight) / 2;
    p->setFont(title);
    p->setPen(theme().drawColor(QStringLiteral("foreground")));
    p->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                titleMetrics.elidedText(model->shownTitle(row), Qt::ElideRight, width));
    y += titleMetrics.height() + kPadding;
    p->setFont(time);
    p->setPen(kTimeText);
    p->drawText(QRect(left, y, width, timeMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                timeMetrics.elidedText(model->timeText(row), Qt::ElideRight, width));
    menuIcon_.paint(p, button);
    p->restore();
  }

  // Adds the same gap that paintedRow takes off; if the two differed, the texts would no longer
  // fit the row as rowHeight planned.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {kMenuButtonSide * 4, rowHeight(view_->font()) + kRowGap};
  }

 private:
  ChatListView* view_;
  QIcon menuIcon_;
};

}  // namespace

int ChatListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent must answer 0.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Entry& e = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return e.shownTitle;
    case Qt::AccessibleTextRole:
      return e.shownTitle + QStringLiteral(", ") + e.timeText;
    case Qt::ToolTipRole:
      // A cut title shows whole under the pointer.
      if (e.shownTitle.toStdString() != e.chat.title) return QString::fromStdString(e.chat.title);
      return {};
    case IdRole:
      return QString::fromStdString(e.chat.id);
    case TimeTextRole:
      return e.timeText;
    case ActiveRole:
      return index.row() == active_;
    default:
      return {};
  }
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The time text depends on `now` as well as on the chat, so it goes out of date by itself;
// setChats formats it again on each call.
ChatListModel::Entry ChatListModel::makeEntry(const ChatRow& chat, const base::Timestamp& now) {
  return {chat, QString::fromStdString(chat::truncateTitle(chat.title, kTitleLimit)),
          QString::fromStdString(chat::formatChatTimestamp(chat.time, now))};
}

// Returns -1 for an empty or unknown id, which callers use as "no row". With duplicate ids the
// first row wins.
int ChatListModel::rowOf(std::string_view id) const {
  if (id.empty()) return -1;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].chat.id == id) return static_cast<int>(i);
  return -1;
}

// Returns true when the model was reset, which costs a view its current index, and false when the
// rows stayed in place.
bool ChatListModel::setChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                             const base::Timestamp& now) {
  // The same ids in the same order count as the same chats. An added, removed or moved chat (a, b
  // becoming b, a) takes the reset path.
  bool sameChats = chats.size() == rows_.size();
  for (std::size_t i = 0; sameChats && i < chats.size(); ++i)
    sameChats = chats[i].id == rows_[i].chat.id;
  if (!sameChats) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(chats.size());
    for (const ChatRow& chat : chats) rows_.push_back(makeEntry(chat, now));
    // Looked up in the new rows, and before endResetModel, because views may read the model as
    // soon as that signal goes out.
    active_ = rowOf(activeID);
    endResetModel();
    return true;
  }

  // The same chats: update what changed (a reply's new title, times passing midnight)
  // and take the new actions, and announce only the rows whose look changed.
  int first = -1;
  int last = -1;
  // Widens one range that covers all changes: rows 2 and 7 are announced as 2 to 7, with the rows
  // between them, in a single signal. A row of -1, meaning no active chat, is ignored.
  const auto changed = [&](int row) {
    if (row < 0) return;
    first = first < 0 ? row : std::min(first, row);
    last = std::max(last, row);
  };
  for (std::size_t i = 0; i < chats.size(); ++i) {
    Entry& e = rows_[i];
    // Done before the test for changes below, so that a row that looks the same still gets its new
    // actions.
    e.chat.callbacks = chats[i].callbacks;
    // Compared as text because an unchanged timestamp can read differently once `now` has moved
    // on.
    QString time = QString::fromStdString(chat::formatChatTimestamp(chats[i].time, now));
    if (chats[i].title == e.chat.title && chats[i].time == e.chat.time && time == e.timeText)
      continue;
    e.chat.title = chats[i].title;
    e.chat.time = chats[i].time;
    e.shownTitle = QString::fromStdString(chat::truncateTitle(e.chat.title, kTitleLimit));
    e.timeText = std::move(time);
    changed(static_cast<int>(i));
  }
  // The old active row is kept so that both rows are announced: one loses the highlight, the other
  // gains it.
  const int previous = std::exchange(active_, rowOf(activeID));
  if (previous != active_) {
    changed(previous);
    changed(active_);
  }
  // Emitted after all entries and active_ are up to date, since views may read them during the
  // signal.
  if (first >= 0) emit dataChanged(index(first), index(last));
  return false;
}

ChatListView::ChatListView(QWidget* parent) : QListView(parent), model_(new ChatListModel(this)) {
  setObjectName(QStringLiteral("chatList"));
  setAccessibleName(QStringLiteral("Chats"));
  setModel(model_);
  setItemDelegate(new ChatRowDelegate(this));
  // Every row has the same height: the view never asks thousands of rows for theirs.
  setUniformItemSizes(true);
  // Without a selection, the current index alone marks the keyboard's row, and the active chat is
  // shown through the model.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // A click opens a chat without taking the keyboard from the message field; Tab
  // reaches the list.
  setFocusPolicy(Qt::TabFocus);
  // Hover needs mouse moves while no button is held, which Qt delivers only with tracking on.
  setMouseTracking(true);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  // After a reset the hovered number could point at a different chat; the next mouse move sets it
  // again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { setHovered(-1); });
}

void ChatListView::setChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                            const base::Timestamp& now) {
  // The current chat's id and the scroll position are read before the model changes, because a
  // reset clears the current index. The id is kept rather than the row because the chat may have
  // moved.
  const QModelIndex current = currentIndex();
  const std::string currentID = current.isValid() ? model_->chat(current.row()).id : std::string();
  const int scroll = verticalScrollBar()->value();
  if (!model_->setChats(chats, activeID, now)) return;
  // Rebuilt: the same chat keeps the keyboard and the list stays where it was.
  executeDelayedItemsLayout();
  // NoUpdate moves the keyboard's row without touching the selection. A chat that is gone gives
  // -1, and the list is left with no current row.
  if (const int row = model_->rowOf(currentID); row >= 0)
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
  // Restored last: making a row current can scroll to it, and before the layout above has run, the
  // scroll bar's range would not yet fit the new rows.
  verticalScrollBar()->setValue(scroll);
}

// The active colour wins over hover, so the open chat does not change under the pointer.
QColor ChatListView::rowBackground(int row) const {
  if (row >= 0 && row == model_->activeRow()) return kRowActive;
  return row >= 0 && row == hovered_ ? kRowHover : kRowNormal;
}

// In viewport coordinates, like mouse positions. It leaves out the side margins and the gap, so a
// click between two rows hits neither; a row out of range gives a null rectangle.
QRect ChatListView::rowRect(int row) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  return paintedRow(visualRect(model_->index(row)));
}

QRect ChatListView::menuButtonRect(int row) const {
  const QRect r = rowRect(row);
  return r.isNull() ? QRect() : menuButtonIn(r);
}

void ChatListView::open(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  runCopy(model_->chat(row).callbacks.OnTapped);
}

// Returns nullptr when there is no window or no such row.
ThemedPopupMenu* ChatListView::showMenu(int row) {
  if (!window_ || row < 0 || row >= model_->rowCount()) return nullptr;
  scrollTo(model_->index(row));
  // The menu keeps its own copies: the list may be rebuilt while it is open.
  const ChatItemCallbacks callbacks = model_->chat(row).callbacks;
  // Measured after scrollTo, which can move the row; an earlier rectangle would place the menu
  // beside the wrong spot.
  const QRect button = menuButtonRect(row);
  // QRect's bottom() is the last pixel row inside the button, so + 1 is the first one below it.
  const QPoint below = viewport()->mapToGlobal(QPoint(button.left(), button.bottom() + 1));
  rowMenu_ = ShowThemedContextMenu(
      window_,
      {
          {QStringLiteral("Duplicate Chat"), themeIcon(QStringLiteral("contentCopy")),
           callbacks.OnDuplicate},
          {QStringLiteral("Rename Chat"), themeIcon(QStringLiteral("documentCreate")),
           callbacks.OnRename},
          {QStringLiteral("Export as Markdown"), themeIcon(QStringLiteral("documentSave")),
           callbacks.OnExport},
          {QString(), QIcon(), {}},
          {QStringLiteral("Delete Chat"), themeIcon(QStringLiteral("delete")), callbacks.OnDelete},
      },
      below);
  return rowMenu_;
}

void ChatListView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  // Remembers the row of a left press on its painted part, or -1, for the release to compare with.
  pressed_ = event->button() == Qt::LeftButton && row >= 0 && rowRect(row).contains(pos) ? row : -1;
  QListView::mousePressEvent(event);
}

// Qt sends this event in place of the second press; without it pressed_ would still be -1 and the
// second release would do nothing.
void ChatListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click is a click like the first.
  mousePressEvent(event);
}

void ChatListView::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before any return, so that a press is used once. A click counts when press and release
  // hit the same row: pressing row 3 and releasing on row 4 does nothing.
  const int pressed = std::exchange(pressed_, -1);
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  if (row < 0 || row != pressed || !rowRect(row).contains(pos)) return;
  // The place of the release decides between menu and chat; where in the row the press was makes
  // no difference.
  if (menuButtonRect(row).contains(pos))
    showMenu(row);
  else
    open(row);
}

void ChatListView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  setHovered(row >= 0 && rowRect(row).contains(pos) ? row : -1);
  QListView::mouseMoveEvent(event);
}

bool ChatListView::viewportEvent(QEvent* event) {
  // No mouse move follows once the pointer has left, so without this the last row would stay
  // highlighted.
  if (event->type() == QEvent::Leave) setHovered(-1);
  return QListView::viewportEvent(event);
}

void ChatListView::setHovered(int row) {
  if (row == hovered_) return;
  const int previous = std::exchange(hovered_, row);
  // Repaints the row that loses the highlight and the one that gains it. The upper bound matters
  // after a reset, when the previous row may lie beyond a shorter list.
  for (int r : {previous, row})
    if (r >= 0 && r < model_->rowCount()) viewport()->update(visualRect(model_->index(r)));
  viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ChatListView::keyPressEvent(QKeyEvent* event) {
  const int row = currentIndex().row();
  if (row >= 0) {
    if (detail::isActivationKey(event) ||
        (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
      open(row);
      return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
      // One press of the Menu key can arrive both here and in contextMenuEvent; the check keeps it
      // from opening a second menu over the first.
      if (!rowMenu_ || !rowMenu_->isVisible()) showMenu(row);
      return;
    }
  }
  QListView::keyPressEvent(event);
}

void ChatListView::contextMenuEvent(QContextMenuEvent* event) {
  // The Menu key arrives here too, before its key press: it is the row's menu, not the
  // panel's (which offered only Delete All Chat History).
  const int row = currentIndex().row();
  // Without a current row, a keyboard request falls through to ignore() and goes to the parent
  // like a right click.
  if (event->reason() == QContextMenuEvent::Keyboard && row >= 0) {
    event->accept();
    if (!rowMenu_ || !rowMenu_->isVisible()) showMenu(row);
    return;
  }
  // The panel offers its own menu wherever it is right-clicked.
  event->ignore();
}

}  // namespace parlenza::ui
