#include "ui/widgets/sidebar.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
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

const QColor kPanelBackground(35, 50, 70);
const QColor kRowNormal(40, 55, 75);
const QColor kRowHover(50, 70, 95);
const QColor kRowActive(60, 90, 130);
const QColor kTimeText(140, 155, 170);
const QColor kProductName(100, 150, 200);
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

void Sidebar::ClearChats() {
  const auto drop = [this](QWidget* w) {
    if (!w) return;
    chatListLayout_->removeWidget(w);
    w->hide();
    w->deleteLater();
  };
  for (const auto& row : rows_) drop(row);
  for (const auto& gap : spacers_) drop(gap);
  rows_.clear();
  spacers_.clear();
}

std::vector<SidebarChatItem*> Sidebar::chatItems() const {
  std::vector<SidebarChatItem*> items;
  for (const auto& row : rows_)
    if (row) items.push_back(row);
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
