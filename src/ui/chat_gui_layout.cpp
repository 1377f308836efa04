// The main window_: header, update bar, chat area, input bar, download bar, footer.

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/monitor_controller.h"
#include "appcore/updates_controller.h"
#include "base/app_info.h"
#include "base/log.h"
#include "documents/attachments.h"
#include "ui/chat_gui.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/theme/icons.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/elided_text.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/system_monitor_strip.h"
#include "ui/widgets/themed_menu_entry.h"
#include "ui/widgets/tooltip_icon.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {

namespace {
constexpr int kPad = 4;  // the theme's padding

using detail::filledPanel;

QBoxLayout* hbox(QWidget* parent = nullptr, int margin = 0) {
  auto* l = new QHBoxLayout(parent);
  l->setContentsMargins(margin, margin, margin, margin);
  l->setSpacing(kPad);
  return l;
}

QBoxLayout* vbox(QWidget* parent = nullptr, int margin = 0) {
  auto* l = new QVBoxLayout(parent);
  l->setContentsMargins(margin, margin, margin, margin);
  l->setSpacing(kPad);
  return l;
}

QPushButton* iconButton(const QString& icon, const QString& tooltip, const char* importance) {
  auto* b = new QPushButton();
  b->setIcon(themeIcon(icon));
  b->setIconSize(QSize(20, 20));
  setImportance(b, importance);
  withTooltip(b, tooltip);
  b->setAccessibleName(tooltip.isEmpty() ? icon : tooltip);
  return b;
}

CustomIconButton* toolButton(const QString& icon, const QString& tooltip,
                             std::function<void()> action) {
  auto* b = NewCustomIconButton(themeIcon(icon), std::move(action));
  b->SetToolTip(tooltip);
  b->setFixedSize(36, 36);
  return b;
}
}  // namespace

void ChatGUI::createUI() {
  // --- header bar ---
  auto* header = filledPanel("headerBar");
  auto* headerLayout = hbox(header, kPad);
  toggleHistoryBtn_ = iconButton("history", "Show/hide chat history", "medium");
  toggleHistoryBtn_->setObjectName("toggleHistoryButton");
  connect(toggleHistoryBtn_, &QPushButton::clicked, this, [this] { toggleHistory(); });
  auto* computerIcon = new QLabel();
  computerIcon->setPixmap(themeIcon("computer").pixmap(24, 24));
  computerIcon->setAccessibleName("Computer");
  computerIcon->setContentsMargins(2 * kPad, 0, 2 * kPad, 0);
  headerLayout->addWidget(toggleHistoryBtn_);
  headerLayout->addWidget(computerIcon);

  auto* modelButton = new ElidedButton("Select a model...");
  // A model's name stays readable however many figures the resource strip shows: with
  // all of them at a small width the button was squeezed to its icon and "…".
  modelButton->setLeastShownText(QStringLiteral("Select a model..."));
  modelSelectButton_ = modelButton;
  modelSelectButton_->setObjectName("modelSelectButton");
  setImportance(modelSelectButton_, "medium");
  withTooltip(modelSelectButton_, "Select a model");
  modelSelectButton_->setAccessibleName("Select a model");
  modelSelectButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(modelSelectButton_, &QPushButton::clicked, this, [this] { showModelSelectionDialog(); });
  headerLayout->addWidget(modelSelectButton_, 1);

  // The resource strip, or an empty box when the monitor is switched off.
  auto* monitorBox = new QWidget();
  monitorBox->setObjectName("systemMonitorBox");
  auto* monitorLayout = hbox(monitorBox);
  if (core_->monitor().config().Enabled)
    monitorLayout->addWidget(new SystemMonitorStrip(core_->monitor()));
  headerLayout->addWidget(monitorBox);
  streamToggleBtn_ = iconButton("mediaPlay", "Toggle streaming mode", "medium");
  streamToggleBtn_->setObjectName("streamToggleButton");
  // Checked while replies stream: the icon alone told assistive technology nothing.
  streamToggleBtn_->setCheckable(true);
  streamToggleBtn_->setChecked(core_->conversation().streamingEnabled());
  // Toggled also by assistive technology, which checks it without a click.
  connect(streamToggleBtn_, &QPushButton::toggled, this, [this](bool on) {
    core_->conversation().setStreamingEnabled(on);
    streamToggleBtn_->setIcon(themeIcon(on ? "mediaPlay" : "mediaPause"));
    streamToggleBtn_->update();
  });
  headerLayout->addWidget(streamToggleBtn_);

  // --- update bar (hidden until a newer release is announced) ---
  updateNotificationBar_ = filledPanel("updateBar");
  auto* updateLayout = hbox(updateNotificationBar_, kPad);
  auto* accent = filledPanel("updateAccent");
  accent->setFixedWidth(4);
  updateLabel_ = new QLabel("New version available!");
  updateLabel_->setObjectName("updateLabel");
  updateLabel_->setTextFormat(Qt::PlainText);
  updateLabel_->setAccessibleDescription("Update");
  auto* updateNow = new QPushButton("Update Now");
  updateNow->setObjectName("updateNowButton");
  setImportance(updateNow, "high");
  updateNow->setAccessibleName("Update Now");
  auto* dismissButton = iconButton("cancel", "", "medium");
  dismissButton->setObjectName("updateDismissButton");
  dismissButton->setAccessibleName("Dismiss update");
  dismissButton->setToolTip("Dismiss update");
  updateLayout->addWidget(accent);
  updateLayout->addWidget(updateLabel_);
  updateLayout->addStretch(1);
  updateLayout->addWidget(updateNow);
  updateLayout->addWidget(dismissButton);
  connect(updateNow, &QPushButton::clicked, this, [this] { openUpdateDownload(); });
  connect(dismissButton, &QPushButton::clicked, this, [this] { dismissUpdate(); });
  updateNotificationBar_->hide();

  // --- chat area ---
  chatContent_ = new QWidget();
  chatContent_->setObjectName("chatContent");
  chatContent_->setLayout(NewFullWidthLayout(60));
  auto* chatArea = filledPanel("chatArea");
  auto* chatAreaLayout = vbox(chatArea, 2 * kPad);
  chatAreaLayout->addWidget(chatContent_);
  chatAreaLayout->addStretch(1);
  chatContainer_ = new QScrollArea();
  chatContainer_->setObjectName("chatContainer");
  chatContainer_->setWidgetResizable(true);
  chatContainer_->setFrameShape(QFrame::NoFrame);
  chatContainer_->setWidget(chatArea);
  chatContainer_->setAccessibleName("Conversation");
  keepChatAtBottomWhileThere();

  // --- input bar ---
  auto* inputBar = filledPanel("inputBar");
  auto* inputLayout = hbox(inputBar, 2 * kPad);
  auto* tools = new QWidget();
  auto* toolsLayout = hbox(tools, 2 * kPad);
  auto* attachButton =
      toolButton("file", "Attach file to conversation", [this] { showAttachDialog(); });
  auto* attachmentsBtn =
      toolButton("storage", "Manage attachments", [this] { showAttachmentsManager(); });
  auto* promptButton =
      toolButton("document", "Select prompt from library", [this] { showPromptSelector(); });
  auto* knowledgeBtn =
      toolButton("folderOpen", "Manage knowledge base", [this] { showKnowledgeManager(); });
  ragToggleBtn_ = toolButton("confirm", "Toggle RAG (Retrieval Augmented Generation)", {});
  ragToggleBtn_->setObjectName("ragToggleButton");
  ragToggleBtn_->setCheckable(true);
  ragToggleBtn_->setChecked(core_->knowledge().ragEnabled());
  connect(ragToggleBtn_, &QAbstractButton::toggled, this, [this](bool on) {
    if (on != core_->knowledge().ragEnabled()) core_->knowledge().toggleRAG();
  });
  for (auto* b : {attachButton, attachmentsBtn, promptButton, knowledgeBtn, ragToggleBtn_})
    toolsLayout->addWidget(b);
  inputLayout->addWidget(tools, 0, Qt::AlignVCenter);

  inputEntry_ = NewThemedMenuEntry();
  inputEntry_->SetWindow(window_);
  inputEntry_->setObjectName("messageInput");
  inputEntry_->setPlaceholderText("Type your message here...");
  inputEntry_->setAccessibleName("Message");
  // Room to write in at the window's smallest, also with the chat list open (the input
  // was squeezed to a sliver showing three letters of the placeholder a line).
  inputEntry_->setMinimumWidth(
      inputEntry_->fontMetrics().horizontalAdvance(QStringLiteral("Type your message here...")) +
      4 * kPad);
  inputLayout->addWidget(inputEntry_, 1);
  connect(inputEntry_, &ThemedMenuEntry::textChanged, this, [this] { onInputTextChanged(); });

  auto* sendBox = new QWidget();
  auto* sendLayout = hbox(sendBox, 3 * kPad);
  sendButton_ = toolButton("arrowForward", "Send message", [this] { sendInput(); });
  cancelButton_ =
      toolButton("cancel", "Cancel request", [this] { core_->conversation().cancel(); });
  sendButton_->setObjectName("sendButton");
  cancelButton_->setObjectName("cancelButton");
  cancelButton_->hide();
  sendLayout->addWidget(sendButton_);
  sendLayout->addWidget(cancelButton_);
  inputLayout->addWidget(sendBox, 0, Qt::AlignVCenter);

  // --- download bar (shown while a model downloads) ---
  downloadContainer_ = new QWidget();
  downloadContainer_->setObjectName("downloadContainer");
  auto* downloadLayout = hbox(downloadContainer_, kPad);
  auto* downloadTexts = new QWidget();
  auto* downloadTextsLayout = vbox(downloadTexts);
  downloadLabel_ = new ElidedLabel();
  downloadLabel_->setObjectName("downloadLabel");
  downloadProgress_ = new QProgressBar();
  downloadProgress_->setObjectName("downloadProgress");
  downloadProgress_->setRange(0, 1000);
  downloadProgress_->setTextVisible(false);
  downloadProgress_->setAccessibleName("Download progress");
  downloadTextsLayout->addWidget(downloadLabel_);
  downloadTextsLayout->addWidget(downloadProgress_);
  auto* downloadCancelButton = iconButton("cancel", "", "warning");
  downloadCancelButton->setAccessibleName("Cancel download");
  downloadCancelButton->setObjectName("downloadCancelButton");
  connect(downloadCancelButton, &QPushButton::clicked, this,
          [this] { core_->models().cancelDownload(); });
  downloadLayout->addWidget(downloadTexts, 1);
  downloadLayout->addWidget(downloadCancelButton);
  downloadContainer_->hide();

  // --- footer ---
  auto* footer = filledPanel("footerBar");
  auto* footerLayout = hbox(footer, kPad);
  auto* info = NewTooltipIconWithAction(
      themeIcon("info"), [this] { (void)core_->openURL(base::addresses().makerWebsite); });
  info->SetToolTip(QString("Visit %1").arg(base::addresses().makerWebsite));
  // Status texts carry file names and server errors: shown as plain text, never markup.
  // Both give way when the row is short of room, rather than widening the window.
  statusLabel_ = new ElidedLabel();
  statusLabel_->setObjectName("statusLabel");
  // A reader hears the label's current text as its name; what it is for, as its description.
  statusLabel_->setAccessibleDescription("Status");
  attachmentsLabel_ = new ElidedLabel();
  attachmentsLabel_->setObjectName("attachmentsLabel");
  attachmentsLabel_->setAccessibleDescription("Attachments");
  // The status comes first: the attachments take what it leaves (a long file name cut
  // the status down to "…", hiding every message and progress), but never less than
  // what "No attachments" needs.
  attachmentsLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  attachmentsLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  attachmentsLabel_->setText(QString::fromStdString(documents::attachmentsLabelText({})));
  attachmentsLabel_->setMinimumWidth(attachmentsLabel_->sizeHint().width());
  footerLayout->addWidget(info);
  footerLayout->addWidget(statusLabel_);
  footerLayout->addWidget(attachmentsLabel_, 1);
  updateAttachmentsLabel();

  // --- chat pane ---
  auto* chatPane = new QWidget();
  auto* paneLayout = vbox(chatPane);
  paneLayout->setSpacing(0);
  paneLayout->addWidget(header);
  paneLayout->addWidget(updateNotificationBar_);
  paneLayout->addWidget(chatContainer_, 1);
  paneLayout->addWidget(buildEditBar());
  paneLayout->addWidget(inputBar);
  paneLayout->addWidget(downloadContainer_);
  paneLayout->addWidget(footer);

  // --- the chat list's place (the list itself is made when it is first opened) and split ---
  historyContainer_ = new QWidget();
  historyContainer_->setObjectName("historyContainer");
  historyLayout_ = vbox(historyContainer_);

  // The widgets exist: the stylesheet now. Had it been there while they were put into
  // one another, each move would have re-resolved the style of everything below.
  applyThemeStyleSheet(*static_cast<QApplication*>(QCoreApplication::instance()));
  // The split goes into the window before the panes go into it: the split sizes its
  // panes as they are added, which polishes every widget in them, and widgets polished
  // outside the window would all be polished again when moved into it.
  auto* root = filledPanel("windowRoot");
  auto* rootLayout = vbox(root);
  mainSplit_ = new QSplitter(Qt::Horizontal);
  mainSplit_->setObjectName("mainSplit");
  mainSplit_->setChildrenCollapsible(true);
  rootLayout->addWidget(mainSplit_);
  window_->setCentralWidget(root);
  mainSplit_->addWidget(historyContainer_);
  mainSplit_->addWidget(chatPane);
  mainSplit_->setStretchFactor(1, 1);
  historyContainer_->hide();
  setSplitOffset(0.0001);

  setupKeyboardShortcuts();
  installFileDrop();
}

void ChatGUI::setProcessing(bool processing) {
  // While a reply is awaited the cancel button takes the send button's place.
  sendButton_->setVisible(!processing);
  cancelButton_->setVisible(processing);
}

void ChatGUI::setSplitOffset(double offset) {
  int total = std::max(mainSplit_->width(), window_->width());
  int left = static_cast<int>(offset * total);
  mainSplit_->setSizes({left, std::max(1, total - left)});
}

void ChatGUI::toggleStreaming() {
  streamToggleBtn_->toggle();
}

void ChatGUI::openUpdateDownload() {
  // Without update information, or with an address that is no web address, nothing opens.
  core_->updates().openDownload();
}

void ChatGUI::dismissUpdate() {
  core_->updates().dismiss();
  updateNotificationBar_->hide();
}

}  // namespace parlenza::ui
