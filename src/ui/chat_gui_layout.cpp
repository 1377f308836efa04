// The main window: header, update bar, chat area, input bar, download bar, footer.

#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedLayout>
#include <QToolButton>

#include "base/app_info.h"
#include "base/log.h"
#include "platform/platform.h"
#include "ui/chat_gui.h"
#include "ui/theme/colors.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/theme/icons.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/sidebar.h"
#include "ui/widgets/themed_menu_entry.h"
#include "ui/widgets/tooltip_icon.h"

namespace parlenza::ui {

namespace {
constexpr int kPad = 4;  // the theme's padding

// A widget filled with one colour, the Qt form of "a rectangle under the content".
QWidget* filledPanel(const QColor& color, const char* objectName) {
  auto* w = new QWidget();
  w->setObjectName(objectName);
  w->setAttribute(Qt::WA_StyledBackground, true);
  w->setStyleSheet(QString("#%1 { background-color: %2; }").arg(objectName, color.name()));
  return w;
}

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
  streamingEnabled = true;

  // --- header bar ---
  auto* header = filledPanel(barBackground(), "headerBar");
  auto* headerLayout = hbox(header, kPad);
  toggleHistoryBtn = iconButton("history", "Show/hide chat history", "medium");
  connect(toggleHistoryBtn, &QPushButton::clicked, this, [this] { toggleHistory(); });
  auto* computerIcon = new QLabel();
  computerIcon->setPixmap(themeIcon("computer").pixmap(24, 24));
  computerIcon->setAccessibleName("Computer");
  computerIcon->setContentsMargins(2 * kPad, 0, 2 * kPad, 0);
  headerLayout->addWidget(toggleHistoryBtn);
  headerLayout->addWidget(computerIcon);

  modelSelectButton = new QPushButton("Select a model...");
  modelSelectButton->setObjectName("modelSelectButton");
  setImportance(modelSelectButton, "medium");
  withTooltip(modelSelectButton, "Select a model");
  modelSelectButton->setAccessibleName("Select a model");
  modelSelectButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(modelSelectButton, &QPushButton::clicked, this, [this] { showModelSelectionDialog(); });
  headerLayout->addWidget(modelSelectButton, 1);

  // The resource strip's place; it stays an empty box until a monitor fills it.
  auto* monitorBox = new QWidget();
  monitorBox->setObjectName("systemMonitorBox");
  hbox(monitorBox);
  headerLayout->addWidget(monitorBox);
  streamToggleBtn = iconButton("mediaPlay", "Toggle streaming mode", "medium");
  connect(streamToggleBtn, &QPushButton::clicked, this, [this] { toggleStreaming(); });
  headerLayout->addWidget(streamToggleBtn);

  // --- update bar (hidden until a newer release is announced) ---
  updateNotificationBar = filledPanel(barBackground(), "updateBar");
  auto* updateLayout = hbox(updateNotificationBar, kPad);
  auto* accent = new QWidget();
  accent->setObjectName("updateAccent");
  accent->setAttribute(Qt::WA_StyledBackground, true);
  accent->setStyleSheet("#updateAccent { background-color: rgb(255, 179, 0); }");
  accent->setFixedWidth(4);
  auto* updateText = new QLabel("New version available!");
  updateText->setStyleSheet("font-weight: bold;");
  auto* updateNow = new QPushButton("Update Now");
  setImportance(updateNow, "high");
  updateNow->setAccessibleName("Update Now");
  auto* dismissButton = iconButton("cancel", "", "medium");
  dismissButton->setAccessibleName("Dismiss update");
  updateLayout->addWidget(accent);
  updateLayout->addWidget(updateText);
  updateLayout->addStretch(1);
  updateLayout->addWidget(updateNow);
  updateLayout->addWidget(dismissButton);
  connect(updateNow, &QPushButton::clicked, this, [this] { openUpdateDownload(); });
  connect(dismissButton, &QPushButton::clicked, this, [this] { dismissUpdate(); });
  updateNotificationBar->hide();

  // --- chat area ---
  chatContent = new QWidget();
  chatContent->setObjectName("chatContent");
  chatContent->setLayout(NewFullWidthLayout(60));
  auto* chatArea = filledPanel(chatAreaBackground(), "chatArea");
  auto* chatAreaLayout = vbox(chatArea, 2 * kPad);
  chatAreaLayout->addWidget(chatContent);
  chatAreaLayout->addStretch(1);
  chatContainer = new QScrollArea();
  chatContainer->setObjectName("chatContainer");
  chatContainer->setWidgetResizable(true);
  chatContainer->setFrameShape(QFrame::NoFrame);
  chatContainer->setWidget(chatArea);
  chatContainer->setAccessibleName("Conversation");
  keepChatAtBottomWhileThere();

  // --- input bar ---
  auto* inputBar = filledPanel(barBackground(), "inputBar");
  auto* inputLayout = hbox(inputBar, 2 * kPad);
  auto* tools = new QWidget();
  auto* toolsLayout = hbox(tools, 2 * kPad);
  attachButton = toolButton("file", "Attach file to conversation", [this] { showAttachDialog(); });
  attachmentsBtn =
      toolButton("storage", "Manage attachments", [this] { showAttachmentsManager(); });
  promptButton =
      toolButton("document", "Select prompt from library", [this] { showPromptSelector(); });
  knowledgeBtn =
      toolButton("folderOpen", "Manage knowledge base", [this] { showKnowledgeManager(); });
  ragToggleBtn =
      toolButton("confirm", "Toggle RAG (Retrieval Augmented Generation)", [this] { toggleRAG(); });
  for (auto* b : {attachButton, attachmentsBtn, promptButton, knowledgeBtn, ragToggleBtn})
    toolsLayout->addWidget(b);
  inputLayout->addWidget(tools, 0, Qt::AlignVCenter);

  inputEntry = NewThemedMenuEntry();
  inputEntry->SetWindow(window);
  inputEntry->setPlaceholderText("Type your message here...");
  inputEntry->setAccessibleName("Message");
  inputLayout->addWidget(inputEntry, 1);
  connect(inputEntry, &ThemedMenuEntry::textChanged, this, [this] { onInputTextChanged(); });

  auto* sendBox = new QWidget();
  auto* sendLayout = hbox(sendBox, 3 * kPad);
  sendButton = toolButton("arrowForward", "Send message", [this] { requestSend(); });
  cancelButton = toolButton("cancel", "Cancel request", [this] { cancelRequest(); });
  cancelButton->hide();
  sendLayout->addWidget(sendButton);
  sendLayout->addWidget(cancelButton);
  inputLayout->addWidget(sendBox, 0, Qt::AlignVCenter);

  // --- download bar (shown while a model downloads) ---
  downloadContainer = new QWidget();
  downloadContainer->setObjectName("downloadContainer");
  auto* downloadLayout = hbox(downloadContainer, kPad);
  auto* downloadTexts = new QWidget();
  auto* downloadTextsLayout = vbox(downloadTexts);
  downloadLabel = new QLabel();
  downloadLabel->setTextFormat(Qt::PlainText);
  downloadLabel->setStyleSheet("font-style: italic;");
  downloadProgress = new QProgressBar();
  downloadProgress->setRange(0, 1000);
  downloadProgress->setTextVisible(false);
  downloadProgress->setAccessibleName("Download progress");
  downloadTextsLayout->addWidget(downloadLabel);
  downloadTextsLayout->addWidget(downloadProgress);
  downloadCancelButton = iconButton("cancel", "", "warning");
  downloadCancelButton->setAccessibleName("Cancel download");
  connect(downloadCancelButton, &QPushButton::clicked, this, [this] { cancelDownload(); });
  downloadLayout->addWidget(downloadTexts, 1);
  downloadLayout->addWidget(downloadCancelButton);
  downloadContainer->hide();

  // --- footer ---
  auto* footer = filledPanel(barBackground(), "footerBar");
  auto* footerLayout = hbox(footer, kPad);
  auto* info = NewTooltipIconWithAction(
      themeIcon("info"), [] { (void)platform::openURL(base::addresses().makerWebsite); });
  info->SetToolTip(QString("Visit %1").arg(base::addresses().makerWebsite));
  // Status texts carry file names and server errors: shown as plain text, never markup.
  statusLabel = new QLabel();
  statusLabel->setTextFormat(Qt::PlainText);
  statusLabel->setObjectName("statusLabel");
  statusLabel->setStyleSheet("font-style: italic;");
  statusLabel->setAccessibleName("Status");
  attachmentsLabel = new QLabel();
  attachmentsLabel->setTextFormat(Qt::PlainText);
  attachmentsLabel->setObjectName("attachmentsLabel");
  attachmentsLabel->setAccessibleName("Attachments");
  footerLayout->addWidget(info);
  footerLayout->addWidget(statusLabel);
  footerLayout->addStretch(1);
  footerLayout->addWidget(attachmentsLabel);
  updateAttachmentsLabel();

  // --- chat pane ---
  auto* chatPane = new QWidget();
  auto* paneLayout = vbox(chatPane);
  paneLayout->setSpacing(0);
  paneLayout->addWidget(header);
  paneLayout->addWidget(updateNotificationBar);
  paneLayout->addWidget(chatContainer, 1);
  paneLayout->addWidget(inputBar);
  paneLayout->addWidget(downloadContainer);
  paneLayout->addWidget(footer);

  // --- sidebar and split ---
  sidebar = NewSidebar([this] { startNewChat(); });
  sidebar->SetWindow(window);
  sidebar->SetOnDeleteAllChats([this] { deleteAllChatHistory(); });
  historyContainer = new QWidget();
  historyContainer->setObjectName("historyContainer");
  auto* historyLayout = vbox(historyContainer);
  historyLayout->addWidget(sidebar);

  mainSplit = new QSplitter(Qt::Horizontal);
  mainSplit->setObjectName("mainSplit");
  mainSplit->setChildrenCollapsible(true);
  mainSplit->addWidget(historyContainer);
  mainSplit->addWidget(chatPane);
  mainSplit->setStretchFactor(1, 1);
  historyContainer->hide();
  setSplitOffset(0.0001);

  auto* root = filledPanel(windowBackground(), "windowRoot");
  auto* rootLayout = vbox(root);
  rootLayout->addWidget(mainSplit);
  window->setCentralWidget(root);
  // The menu bar's overflow button appears on narrow windows; give it a name too.
  if (auto* more = window->menuBar()->findChild<QToolButton*>("qt_menubar_ext_button"))
    more->setAccessibleName("More menus");

  setupKeyboardShortcuts();
}

void ChatGUI::setSplitOffset(double offset) {
  int total = std::max(mainSplit->width(), window->width());
  int left = static_cast<int>(offset * total);
  mainSplit->setSizes({left, std::max(1, total - left)});
}

void ChatGUI::toggleStreaming() {
  streamingEnabled = !streamingEnabled;
  streamToggleBtn->setIcon(themeIcon(streamingEnabled ? "mediaPlay" : "mediaPause"));
  streamToggleBtn->update();
}

void ChatGUI::openUpdateDownload() {
  // Filled in by the update check once it exists; without update information
  // the button does nothing.
  if (!updateDownloadURL.empty()) (void)platform::openURL(updateDownloadURL);
}

void ChatGUI::dismissUpdate() {
  if (!updateLatestVersion.empty())
    prefs_->setString(base::prefkeys::kSkippedVersion, updateLatestVersion);
  updateNotificationBar->hide();
}

}  // namespace parlenza::ui
