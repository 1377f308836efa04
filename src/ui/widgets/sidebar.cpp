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
#include <QVBoxLayout>
#include <unordered_map>

#include "base/app_info.h"
#include "chat/time_format.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/themed_menu.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

const QColor kPanelBackground(35, 50, 70);
const QColor kRowNormal(40, 55, 75);
const QColor kRowHover(50, 70, 95);
const QColor kRowActive(60, 90, 130);
const QColor kTimeText(140, 155, 170);
const QColor kProductName(100, 150, 200);
const QColor kExcerptText(200, 210, 220);
constexpr int kTitleLimit = 28;
constexpr int kRowGap = 5;

void run(const std::function<void()>& action) {
  // Copied first: the action may clear the list that owns it.
  if (auto copy = action) copy();
}

}  // namespace

TappableIcon::TappableIcon(const QIcon& icon, std::function<void()> onTapped, QWidget* parent)
    : TooltipIcon(icon, std::move(onTapped), parent) {
  minimumSide_ = 20;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(20, 20);
}

TappableIcon* NewTappableIcon(const QIcon& icon, std::function<void()> onTapped) {
  return new TappableIcon(icon, std::move(onTapped));
}

SidebarChatItem::SidebarChatItem(const std::string& id, const std::string& title,
                                 const base::Timestamp& timestamp, ChatItemCallbacks callbacks,
                                 QWidget* window, const base::Timestamp& now, QWidget* parent)
    : QWidget(parent),
      id_(id),
      title_(title),
      timestamp_(timestamp),
      callbacks_(std::move(callbacks)),
      window_(window) {
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  const QString shown = QString::fromStdString(chat::truncateTitle(title_, kTitleLimit));
  titleLabel_ = makeLabel(shown, 13, true, false, theme().drawColor("foreground"));
  const QString time = QString::fromStdString(chat::formatChatTimestamp(timestamp_, now));
  timeLabel_ = makeLabel(time, 10, false, false, kTimeText);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(kPadding);
  texts->addWidget(titleLabel_);
  texts->addWidget(timeLabel_);

  menuButton_ = NewTappableIcon(themeIcon(QStringLiteral("moreVertical")), [this] { showMenu(); });
  menuButton_->SetToolTip(QStringLiteral("Chat options"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kInnerPadding, kPadding + 2, kPadding, kPadding + 2);
  row->setSpacing(kPadding);
  row->addLayout(texts, 1);
  row->addWidget(menuButton_, 0, Qt::AlignVCenter);

  setAccessibleName(shown + QStringLiteral(", ") + time);
}

void SidebarChatItem::update(const std::string& title, const base::Timestamp& timestamp,
                             ChatItemCallbacks callbacks, const base::Timestamp& now) {
  callbacks_ = std::move(callbacks);
  const QString time = QString::fromStdString(chat::formatChatTimestamp(timestamp, now));
  if (title == title_ && timestamp == timestamp_ && time == timeLabel_->text()) return;
  title_ = title;
  timestamp_ = timestamp;
  const QString shown = QString::fromStdString(chat::truncateTitle(title_, kTitleLimit));
  titleLabel_->setText(shown);
  timeLabel_->setText(time);
  setAccessibleName(shown + QStringLiteral(", ") + time);
}

QColor SidebarChatItem::backgroundColor() const {
  if (active_) return kRowActive;
  return hovered_ ? kRowHover : kRowNormal;
}

void SidebarChatItem::SetActive(bool active) {
  active_ = active;
  setTextColor(titleLabel_, theme().drawColor("foreground"));
  update();
}

ThemedPopupMenu* SidebarChatItem::showMenu() {
  if (!window_) return nullptr;
  const QPoint below = menuButton_->mapToGlobal(QPoint(0, menuButton_->height()));
  return ShowThemedContextMenu(
      window_,
      {
          {QStringLiteral("Duplicate Chat"), themeIcon(QStringLiteral("contentCopy")),
           callbacks_.OnDuplicate},
          {QStringLiteral("Rename Chat"), themeIcon(QStringLiteral("documentCreate")),
           callbacks_.OnRename},
          {QStringLiteral("Export as Markdown"), themeIcon(QStringLiteral("documentSave")),
           callbacks_.OnExport},
          {QString(), QIcon(), {}},
          {QStringLiteral("Delete Chat"), themeIcon(QStringLiteral("delete")), callbacks_.OnDelete},
      },
      below);
}

void SidebarChatItem::tap() {
  run(callbacks_.OnTapped);
}

void SidebarChatItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  if (detail::showsFocusRing(this)) detail::drawFocusRing(p, QRectF(rect()), 6);
}

void SidebarChatItem::enterEvent(QEnterEvent* event) {
  // The open chat keeps its colour whatever the pointer does.
  if (!active_) {
    hovered_ = true;
    update();
  }
  QWidget::enterEvent(event);
}

void SidebarChatItem::leaveEvent(QEvent* event) {
  if (!active_) {
    hovered_ = false;
    update();
  }
  QWidget::leaveEvent(event);
}

void SidebarChatItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SidebarChatItem::keyPressEvent(QKeyEvent* event) {
  if (detail::isActivationKey(event) ||
      (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
    tap();
    return;
  }
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    showMenu();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SidebarChatItem::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void SidebarChatItem::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

SidebarSearchHit::SidebarSearchHit(SearchHitView hit, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(hit.onOpen)) {
  setObjectName(QStringLiteral("searchHit"));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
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
  titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  // One line: the match in bold, the words around it as they are (never as markup).
  const QString rich = hit.before.toHtmlEscaped() + QStringLiteral("<b>") +
                       hit.match.toHtmlEscaped() + QStringLiteral("</b>") +
                       hit.after.toHtmlEscaped();
  excerptLabel_ = makeLabel(QString(), 11, false, false, kExcerptText);
  excerptLabel_->setObjectName(QStringLiteral("searchExcerpt"));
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
  setAccessibleName(title + QStringLiteral(", ") + hit.day + QStringLiteral(": ") + plain);
}

void SidebarSearchHit::open() {
  run(onOpen_);
}

void SidebarSearchHit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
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
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    open();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SidebarSearchHit::keyPressEvent(QKeyEvent* event) {
  if (detail::isActivationKey(event) ||
      (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier)) {
    open();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SidebarSearchHit::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void SidebarSearchHit::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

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
      NewCustomIconButton(themeIcon(QStringLiteral("contentAdd")), [this] { run(onNewChat_); });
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
  QAction* clearSearch =
      searchField_->addAction(themeIcon(QStringLiteral("cancel")), QLineEdit::TrailingPosition);
  clearSearch->setText(QStringLiteral("Clear search"));
  clearSearch->setToolTip(QStringLiteral("Clear search"));
  clearSearch->setVisible(false);
  connect(clearSearch, &QAction::triggered, searchField_, &QLineEdit::clear);
  connect(searchField_, &QLineEdit::textChanged, clearSearch,
          [clearSearch](const QString& text) { clearSearch->setVisible(!text.isEmpty()); });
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
  chatList_ = new QWidget;
  chatList_->setAccessibleName(QStringLiteral("Chats"));
  chatListLayout_ = new QVBoxLayout(chatList_);
  chatListLayout_->setContentsMargins(kPadding, 0, kPadding, 0);
  chatListLayout_->setSpacing(kPadding);
  chatListLayout_->addStretch(1);
  chatScroll_ = new QScrollArea;
  chatScroll_->setWidget(chatList_);
  chatScroll_->setWidgetResizable(true);
  chatList_->setAutoFillBackground(false);  // setWidget turned it on; the panel paints
  chatScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chatScroll_->setFrameShape(QFrame::NoFrame);
  chatScroll_->setAccessibleName(QStringLiteral("Chat list"));
  panel->addWidget(chatScroll_, 1);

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
  searchListLayout_->addStretch(1);
  searchScroll_ = new QScrollArea;
  searchScroll_->setObjectName(QStringLiteral("searchResults"));
  searchScroll_->setWidget(searchList_);
  searchScroll_->setWidgetResizable(true);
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
  product->addWidget(makeLabel(QStringLiteral("v") + QString::fromLatin1(base::appinfo::kVersion),
                               10, false, false, mutedText()));
  footer->addLayout(product);
  panel->addLayout(footer);
}

void Sidebar::SetOnDeleteAllChats(std::function<void()> onDeleteAllChats) {
  onDeleteAllChats_ = std::move(onDeleteAllChats);
}

SidebarChatItem* Sidebar::AddChat(const std::string& id, const std::string& title,
                                  const base::Timestamp& time, ChatItemCallbacks callbacks,
                                  QWidget* window) {
  const base::Timestamp now = now_ ? now_() : base::Timestamp::now();
  // Rows go before the trailing stretch, with a 5-unit gap after the first.
  const int at = chatListLayout_->count() - 1;
  int insertAt = at;
  if (!rows_.empty()) {
    QWidget* gap = newVerticalSpacing(kRowGap);
    gap->setParent(chatList_);
    chatListLayout_->insertWidget(insertAt++, gap);
    spacers_.emplace_back(gap);
  }
  auto* row = new SidebarChatItem(id, title, time, std::move(callbacks), window, now, chatList_);
  chatListLayout_->insertWidget(insertAt, row);
  rows_.emplace_back(row);
  return row;
}

void Sidebar::dropWidget(QWidget* w) {
  if (!w) return;
  chatListLayout_->removeWidget(w);
  w->hide();
  w->deleteLater();
}

void Sidebar::ClearChats() {
  for (const auto& row : rows_) dropWidget(row);
  for (const auto& gap : spacers_) dropWidget(gap);
  rows_.clear();
  spacers_.clear();
}

void Sidebar::SetChats(const std::vector<ChatRow>& chats, const std::string& activeID,
                       QWidget* window) {
  const base::Timestamp now = now_ ? now_() : base::Timestamp::now();
  std::unordered_map<std::string, SidebarChatItem*> shown;
  for (const auto& row : rows_)
    if (row) shown.emplace(row->id(), row.data());
  std::vector<QPointer<SidebarChatItem>> next;
  next.reserve(chats.size());
  for (const ChatRow& chat : chats) {
    SidebarChatItem* row = nullptr;
    if (auto it = shown.find(chat.id); it != shown.end()) {
      row = it->second;
      shown.erase(it);
      row->update(chat.title, chat.time, chat.callbacks, now);
      row->SetWindow(window);
    } else {
      row = new SidebarChatItem(chat.id, chat.title, chat.time, chat.callbacks, window, now,
                                chatList_);
    }
    row->SetActive(chat.id == activeID);
    next.emplace_back(row);
  }
  for (const auto& [id, row] : shown) dropWidget(row);

  bool sameOrder = next.size() == rows_.size();
  for (std::size_t i = 0; sameOrder && i < next.size(); ++i) sameOrder = next[i] == rows_[i];
  rows_ = std::move(next);
  if (sameOrder) return;
  // Put the rows in order, a gap between each two, before the trailing stretch. The
  // widgets stay; only the layout's items move.
  while (chatListLayout_->count() > 1) delete chatListLayout_->takeAt(0);
  const std::size_t gaps = rows_.empty() ? 0 : rows_.size() - 1;
  while (spacers_.size() > gaps) {
    dropWidget(spacers_.back());
    spacers_.pop_back();
  }
  while (spacers_.size() < gaps) {
    QWidget* gap = newVerticalSpacing(kRowGap);
    gap->setParent(chatList_);
    spacers_.emplace_back(gap);
  }
  int at = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) chatListLayout_->insertWidget(at++, spacers_[i - 1]);
    chatListLayout_->insertWidget(at++, rows_[i]);
    rows_[i]->show();
  }
}

std::vector<SidebarChatItem*> Sidebar::chatItems() const {
  std::vector<SidebarChatItem*> items;
  for (const auto& row : rows_)
    if (row) items.push_back(row);
  return items;
}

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
  showSearchSummary(summary);
  int at = 0;
  for (const SearchHitView& hit : hits) {
    auto* row = new SidebarSearchHit(hit, searchList_);
    searchListLayout_->insertWidget(at++, row);
    hits_.emplace_back(row);
  }
  searchScroll_->verticalScrollBar()->setValue(0);
  searchScroll_->show();
}

void Sidebar::showSearchSummary(const QString& summary) {
  // Hits of an earlier text never stay on screen beside a newer text.
  dropSearchHits();
  searchScroll_->hide();
  searchSummary_->setText(summary);
  searchSummary_->show();
  chatScroll_->hide();
}

void Sidebar::showChatList() {
  dropSearchHits();
  searchSummary_->hide();
  searchScroll_->hide();
  chatScroll_->show();
}

bool Sidebar::showsSearch() const {
  return chatScroll_->isHidden();
}

std::vector<SidebarSearchHit*> Sidebar::searchHits() const {
  std::vector<SidebarSearchHit*> items;
  for (const auto& hit : hits_)
    if (hit) items.push_back(hit);
  return items;
}

ThemedPopupMenu* Sidebar::showPanelMenu(const QPoint& globalPos) {
  QWidget* w = window_ ? window_.data() : window();
  auto deleteAll = [this] { run(onDeleteAllChats_); };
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
  event->accept();
  showPanelMenu(event->globalPos());
}

Sidebar* NewSidebar(std::function<void()> onNewChat) {
  return new Sidebar(std::move(onNewChat));
}

}  // namespace parlenza::ui
