/*
 * Builds the chat history panel: a header with the new-chat button, a search field, the chat list
 * or the search results, and a footer with product name and version. The panel does not search by
 * itself; it passes the field's text on and is handed hits or a summary to show. The chat list and
 * the search area share one place, and the show methods switch between them by hiding one. Each
 * hit is a row that runs its own callback when clicked or activated by key. That callback may lead
 * to the rows being dropped, so they are deleted only later.
 */
#include "ui/widgets/sidebar.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/app_info.h"
#include "chat/time_format.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/themed_menu.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

using namespace sidebar_rows;

const QColor kPanelBackground(35, 50, 70);
const QColor kProductName(100, 150, 200);
const QColor kExcerptText(200, 210, 220);
constexpr int kRowGap = 5;

}  // namespace

// A search result row with title and day above a one-line excerpt. The hit is taken by value so
// that its callback can be moved into the row.
SidebarSearchHit::SidebarSearchHit(SearchHitView hit, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(hit.onOpen)) {
  setObjectName(QStringLiteral("searchHit"));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  // The ignored width lets the row take whatever the panel offers, so a long title or excerpt
  // cannot widen the list, which has no horizontal scroll bar.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  const QString title =
      QString::fromStdString(chat::truncateTitle(hit.title.toStdString(), kTitleLimit));
  titleLabel_ = makeLabel(title, 13, true, false, theme().drawColor("foreground"));
  dayLabel_ = makeLabel(hit.day, 10, false, false, kTimeText);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(kPadding);
  top->addWidget(titleLabel_, 1);
  top->addWidget(dayLabel_, 0, Qt::AlignRight | Qt::AlignVCenter);
  // The title gives way when space is short, and the day keeps its full width.
  titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  // One line: the match in bold, the words around it as they are (never as markup).
  const QString rich = hit.before.toHtmlEscaped() + QStringLiteral("<b>") +
                       hit.match.toHtmlEscaped() + QStringLiteral("</b>") +
                       hit.after.toHtmlEscaped();
  excerptLabel_ = makeLabel(QString(), 11, false, false, kExcerptText);
  excerptLabel_->setObjectName(QStringLiteral("searchExcerpt"));
  // The format is fixed as rich text rather than guessed from the content. The three parts are
  // escaped above, so a message containing x < y shows those very characters and only the added
  // bold pair acts as markup.
  excerptLabel_->setTextFormat(Qt::RichText);
  excerptLabel_->setWordWrap(false);
  excerptLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  excerptLabel_->setText(rich);
  const QString plain = hit.before + hit.match + hit.after;
  // Read as words, not as the markup that draws the bold.
  excerptLabel_->setAccessibleName(plain);

  auto* texts = new QVBoxLayout(this);
  texts->setContentsMargins(kInnerPadding, kPadding + 2, kInnerPadding, kPadding + 2);
  texts->setSpacing(2);
  texts->addLayout(top);
  texts->addWidget(excerptLabel_);
  // The row's name joins title, day and excerpt, so a reader landing on it with Tab hears the
  // whole hit at once.
  setAccessibleName(title + QStringLiteral(", ") + hit.day + QStringLiteral(": ") + plain);
}

void SidebarSearchHit::open() {
  runCopy(onOpen_);
}

void SidebarSearchHit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The hover flag picks the fill. The focus ring is drawn afterwards, on top of it, with the same
  // corner radius of 6.
  p.setBrush(hovered_ ? kRowHover : kRowNormal);
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  if (detail::showsFocusRing(this)) detail::drawFocusRing(p, QRectF(rect()), 6);
}

void SidebarSearchHit::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void SidebarSearchHit::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void SidebarSearchHit::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release inside the row opens it, so pressing and then dragging off the row cancels
  // the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    // The event is accepted before open(), and nothing is touched after it, because the callback
    // may replace the search results this row belongs to.
    event->accept();
    open();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SidebarSearchHit::keyPressEvent(QKeyEvent* event) {
  // Space counts only without modifiers. Returning early keeps a handled key from reaching the
  // base class, which would pass it on to the parent.
  if (detail::isActivationKey(event) ||
      (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
    open();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SidebarSearchHit::focusInEvent(QFocusEvent* event) {
  // paintEvent decides about the ring, so gaining or losing focus has to request a repaint.
  update();
  QWidget::focusInEvent(event);
}

void SidebarSearchHit::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

// Builds the widgets from top to bottom. The search summary and results start hidden, so the panel
// opens on the chat list.
Sidebar::Sidebar(std::function<void()> onNewChat, QWidget* parent)
    : QWidget(parent), onNewChat_(std::move(onNewChat)) {
  setAccessibleName(QStringLiteral("Chat History"));
  auto* panel = new QVBoxLayout(this);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(kPadding);

  // Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(kPadding * 2, kPadding, kPadding, kPadding);
  QLabel* heading =
      makeLabel(QStringLiteral("Chat History"), 16, true, false, theme().drawColor("foreground"));
  header->addWidget(heading, 1, Qt::AlignVCenter);
  newChatButton_ =
      NewCustomIconButton(themeIcon(QStringLiteral("contentAdd")), [this] { runCopy(onNewChat_); });
  newChatButton_->SetToolTip(QStringLiteral("Start new conversation"));
  newChatButton_->setFixedSize(32, 32);
  header->addWidget(newChatButton_, 0, Qt::AlignVCenter);
  panel->addLayout(header);

  // Search across the chats: the hits take the list's place while the field holds text.
  searchField_ = new QLineEdit;
  searchField_->setObjectName(QStringLiteral("chatSearchField"));
  searchField_->setPlaceholderText(QStringLiteral("Search chats (Ctrl+F)"));
  searchField_->setAccessibleName(QStringLiteral("Search chats"));
  // The field's own clear button would look its icon up in the desktop's icon theme,
  // which costs the window's start several milliseconds; this one is drawn.
  QAction* clearSearch = clearSearch_ =
      searchField_->addAction(themeIcon(QStringLiteral("cancel")), QLineEdit::TrailingPosition);
  clearSearch->setText(QStringLiteral("Clear search"));
  clearSearch->setToolTip(QStringLiteral("Clear search"));
  // The field starts empty, so there is nothing to clear yet; the textChanged connection below
  // shows the button once text is typed.
  clearSearch->setVisible(false);
  connect(clearSearch, &QAction::triggered, searchField_, &QLineEdit::clear);
  connect(searchField_, &QLineEdit::textChanged, clearSearch,
          [clearSearch](const QString& text) { clearSearch->setVisible(!text.isEmpty()); });
  // addAction created a button inside the field for the action. The reader meets that button and
  // not the action, so it is named too; this has to come after addAction.
  for (QAbstractButton* clear : searchField_->findChildren<QAbstractButton*>()) {
    clear->setAccessibleName(QStringLiteral("Clear search"));
    clear->setToolTip(QStringLiteral("Clear search"));
  }
  connect(searchField_, &QLineEdit::textChanged, this, &Sidebar::searchTextChanged);
  connect(searchField_, &QLineEdit::returnPressed, this, &Sidebar::searchSubmitted);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(kPadding, 0, kPadding, 0);
  searchRow->addWidget(searchField_);
  panel->addLayout(searchRow);

  // The list, scrolling vertically only.
  chatList_ = new ChatListView;
  // The list and the result area below have the same stretch, so whichever is visible takes the
  // height left between search field and footer.
  panel->addWidget(chatList_, 1);

  searchSummary_ = makeLabel(QString(), 11, false, false, kTimeText);
  searchSummary_->setObjectName(QStringLiteral("searchSummary"));
  searchSummary_->setAccessibleDescription(QStringLiteral("Search result count"));
  searchSummary_->setContentsMargins(kPadding * 2, 0, kPadding, 0);
  searchSummary_->hide();
  panel->addWidget(searchSummary_);
  searchList_ = new QWidget;
  searchList_->setAccessibleName(QStringLiteral("Found chats"));
  searchListLayout_ = new QVBoxLayout(searchList_);
  searchListLayout_->setContentsMargins(kPadding, 0, kPadding, 0);
  searchListLayout_->setSpacing(kPadding + kRowGap);
  // The trailing stretch pushes the rows to the top when they do not fill the area. Rows must be
  // inserted before it.
  searchListLayout_->addStretch(1);
  searchScroll_ = new QScrollArea;
  searchScroll_->setObjectName(QStringLiteral("searchResults"));
  searchScroll_->setWidget(searchList_);
  searchScroll_->setWidgetResizable(true);
  // Must follow setWidget, which switches the background fill on; the list would then paint its
  // own colour instead of leaving the background alone.
  searchList_->setAutoFillBackground(false);
  searchScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  searchScroll_->setFrameShape(QFrame::NoFrame);
  searchScroll_->setAccessibleName(QStringLiteral("Search results"));
  searchScroll_->hide();
  panel->addWidget(searchScroll_, 1);

  // Footer.
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(0, 0, 0, kPadding);
  footer->setSpacing(kPadding);
  QLabel* dots = makeLabel(QStringLiteral("• • •"), 10, false, false, mutedText());
  dots->setAlignment(Qt::AlignHCenter);
  footer->addWidget(dots);
  footer->addWidget(makeSeparator());
  auto* product = new QVBoxLayout;
  product->setContentsMargins(kPadding * 2, kPadding, kPadding * 2, kPadding);
  product->setSpacing(0);
  product->addWidget(
      makeLabel(QString::fromLatin1(base::appinfo::kProductName), 14, true, false, kProductName));
  // The release the user runs, as the About dialog and the update check know it.
  product->addWidget(
      makeLabel(QStringLiteral("v") + QString::fromLatin1(base::appinfo::kReleaseVersion), 10,
                false, false, mutedText()));
  footer->addLayout(product);
  panel->addLayout(footer);
}

void Sidebar::SetOnDeleteAllChats(std::function<void()> onDeleteAllChats) {
  onDeleteAllChats_ = std::move(onDeleteAllChats);
}

void Sidebar::SetChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                       QWidget* window) {
  chatList_->SetWindow(window);
  // The clock is now_ when one is set, otherwise the current time. It is read once, so the whole
  // list is given the same moment.
  chatList_->setChats(chats, activeID, now_ ? now_() : base::Timestamp::now());
}

// Takes the current rows off the screen at once, though their deletion waits for the event loop.
// Without removeWidget and hide, old rows would still stand among new ones until then. Entries
// that have become null are skipped.
void Sidebar::dropSearchHits() {
  for (const auto& hit : hits_)
    if (hit) {
      searchListLayout_->removeWidget(hit);
      hit->hide();
      hit->deleteLater();  // its own action may have asked for this
    }
  hits_.clear();
}

void Sidebar::showSearchHits(const std::vector<SearchHitView>& hits, const QString& summary) {
  // Comes first because it drops the old rows and hides the chat list and the result area; the
  // area is shown again at the end, once it is filled.
  showSearchSummary(summary);
  int at = 0;
  for (const SearchHitView& hit : hits) {
    auto* row = new SidebarSearchHit(hit, searchList_);
    // After the drop the layout holds only its stretch, so three hits go to places 0, 1 and 2 and
    // the stretch ends up at 3.
    searchListLayout_->insertWidget(at++, row);
    hits_.emplace_back(row);
  }
  // The scroll bar outlives a search, so without this a new result could open partway down.
  searchScroll_->verticalScrollBar()->setValue(0);
  searchScroll_->show();
}

// Shows the summary line alone, with neither rows nor chat list; showSearchHits builds on this
// state.
void Sidebar::showSearchSummary(const QString& summary) {
  // Hits of an earlier text never stay on screen beside a newer text.
  dropSearchHits();
  searchScroll_->hide();
  searchSummary_->setText(summary);
  searchSummary_->show();
  chatList_->hide();
}

// Returns to the chat list but leaves the search field's text alone; clearSearchField empties
// that.
void Sidebar::showChatList() {
  dropSearchHits();
  searchSummary_->hide();
  searchScroll_->hide();
  chatList_->show();
}

bool Sidebar::showsSearch() const {
  // isHidden reports only whether the list itself was hidden, which the show methods control.
  // isVisible would also be false while the whole window is not shown, and would then wrongly
  // suggest a search.
  return chatList_->isHidden();
}

std::vector<SidebarSearchHit*> Sidebar::searchHits() const {
  std::vector<SidebarSearchHit*> items;
  for (const auto& hit : hits_)
    if (hit) items.push_back(hit);
  return items;
}

ThemedPopupMenu* Sidebar::showPanelMenu(const QPoint& globalPos) {
  QWidget* w = window_ ? window_.data() : window();
  // The callback is read when the entry is chosen, not when the menu opens, so one set in between
  // is the one that runs.
  auto deleteAll = [this] { runCopy(onDeleteAllChats_); };
  return ShowThemedContextMenu(
      w,
      {{QStringLiteral("Delete All Chat History"), themeIcon(QStringLiteral("delete")), deleteAll}},
      globalPos);
}

void Sidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kPanelBackground);
}

void Sidebar::contextMenuEvent(QContextMenuEvent* event) {
  // Accepting keeps the event from going on to the parent, which might open a menu of its own.
  event->accept();
  showPanelMenu(event->globalPos());
}

// The sidebar is made without a parent, so the caller owns it until it is placed in a window or
// layout.
Sidebar* NewSidebar(std::function<void()> onNewChat) {
  return new Sidebar(std::move(onNewChat));
}

void Sidebar::clearSearchField() {
  // Holds back textChanged, so emptying the field here does not count as the user ending a search.
  // What the panel shows stays the same; showChatList changes that.
  QSignalBlocker block(searchField_);
  searchField_->clear();
  // Its button follows the text through the signal just held back.
  clearSearch_->setVisible(false);
}

}  // namespace parlenza::ui
