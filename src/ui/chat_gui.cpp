// Construction, start-up and the wiring between the window and the application core.

#include "ui/chat_gui.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "appcore/conversation_controller.h"
#include "appcore/gui_post.h"
#include "appcore/knowledge_controller.h"
#include "appcore/models_controller.h"
#include "appcore/monitor_controller.h"
#include "appcore/prompts_controller.h"
#include "appcore/runtime_controller.h"
#include "appcore/updates_controller.h"
#include "base/app_info.h"
#include "base/files.h"
#include "base/log.h"
#include "kb/knowledge_base.h"
#include "models/discovery.h"
#include "platform/platform.h"
#include "ui/crash_report.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/dialogs/knowledge_manager_dialog.h"
#include "ui/quit_on_signal.h"
#include "ui/theme/app_icon.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/theme/icons.h"
#include "ui/widgets/custom_icon_button.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/screen_fit.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

using base::logLine;

namespace {

// Runs an action a moment after a window was first painted: the window system still has
// to put the frame on the screen, and work begun at once would compete with it.
class AfterFirstPaint : public QObject {
 public:
  static constexpr std::chrono::milliseconds kSettle{100};

  AfterFirstPaint(QWidget* window, QObject* context, std::function<void()> action)
      : QObject(window), context_(context), action_(std::move(action)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && action_) {
      watched->removeEventFilter(this);
      if (context_) QTimer::singleShot(kSettle, context_, std::move(action_));
      action_ = nullptr;
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QObject> context_;
  std::function<void()> action_;
};

}  // namespace

ChatGUI::ChatGUI(ChatGUIOptions options) : options_(std::move(options)) {}

std::unique_ptr<ChatGUI> ChatGUI::NewChatGUI(ChatGUIOptions options) {
  std::unique_ptr<ChatGUI> gui(new ChatGUI(std::move(options)));
  gui->build();
  return gui;
}

void ChatGUI::build() {
  logLine("NewChatGUI: Creating app...");
  if (!QApplication::instance()) {
    static int fallbackArgc = 1;
    static char fallbackName[] = "Parlenza-main";
    static char* fallbackArgv[] = {fallbackName, nullptr};
    int* argc = options_.argc ? options_.argc : &fallbackArgc;
    char** argv = options_.argv ? options_.argv : fallbackArgv;
    ownedApp_ = std::make_unique<ParlenzaApplication>(*argc, argv);
  }
  QApplication::setApplicationName(base::appinfo::kAppName);
  QApplication::setApplicationVersion(base::appinfo::kVersion);
  QApplication::setOrganizationName("parlenza");
  QGuiApplication::setDesktopFileName(base::appinfo::kAppId);
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    sessionBus_ = platform::connectSessionBusEarly();
  logLine("NewChatGUI: App created, setting theme...");
  // The stylesheet follows once the window's widgets exist (createUI).
  applyThemeWithoutStyleSheet(*qApp);
  logLine("NewChatGUI: Theme set");

  window_ = new QMainWindow();
  window_->setWindowTitle("Parlenza");
  window_->setObjectName("mainWindow");
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect opening = centredWithin(QSize(1400, 900), screen->availableGeometry());
    window_->resize(opening.size());
    window_->move(opening.topLeft());
  } else {
    window_->resize(1400, 900);
  }

  const auto& p = options_.core.paths;
  // A save cut short by a crash or a kill leaves its temporary file beside the data file.
  for (const std::string& dataFile :
       {p.chatHistoryFile, p.promptsFile, base::joinPath(p.knowledgeBaseDir, kb::kMetadataFileName),
        base::joinPath(p.knowledgeBaseDir, kb::kIndexFileName)})
    base::removeLeftoverTempFiles(dataFile, options_.leftoverTempFileAge);

  core_ = std::make_unique<appcore::AppCore>(options_.core);
  appcore::AppCore& core = *core_;

  if (options_.startBackgroundTasks) core.monitor().start();
  logLine("NewChatGUI: System monitor initialized");
  core.models().prepareStore();
  core.models().loadDirectories();
  // A heavy user's history and knowledge base take seconds to read: they are read in the
  // background once the window's first frame is on the screen, and fill in the window
  // when they are ready.
  if (options_.loadInBackground) {
    core.conversation().holdHistoryRead(true);
    core.conversation().startLoadingHistory();
  } else {
    core.conversation().loadHistory();
  }
  logLine("NewChatGUI: Ollama installer created");

  createUI();
  // The menu bar after the window's widgets: made under the style sheet, it is spared
  // the style change that installing the sheet sends to every widget already there.
  createMenu();
  connectCore();
  statusLabel_->setText(QString::fromStdString(core.status()));
  core.prompts().load();
  if (options_.loadInBackground) {
    core.knowledge().holdLoading(true);
    core.knowledge().startLoading();
  } else {
    core.knowledge().load();
  }
  core.conversation().startNewChatIfEmpty();
}

void ChatGUI::connectCore() {
  appcore::AppCore& core = *core_;
  auto& conversation = core.conversation();
  connect(&core, &appcore::AppCore::statusChanged, this,
          [this](const QString& text) { statusLabel_->setText(text); });
  connect(&core, &appcore::AppCore::errorRaised, this,
          [this](const QString& text) { ui::showErrorDialog(window_, text); });
  connect(&core, &appcore::AppCore::notificationRaised, this,
          [this](int kind, const QString& title, const QString& text) {
            ui::showNotification(window_, kind, title, text, {});
          });
  connect(
      &core, &appcore::AppCore::informationRaised, this,
      [this](const QString& title, const QString& text) { showInformation(window_, title, text); });
  connect(&core, &appcore::AppCore::questionAsked, this,
          [this](const appcore::QuestionPtr& q) { showQuestion(q); });
  connectRuntime();

  connect(&conversation, &appcore::ConversationController::conversationReplaced, this,
          [this] { showOpenConversation(); });
  connect(&conversation, &appcore::ConversationController::messageAppended, this,
          [this](std::size_t index) { appendMessage(index); });
  connect(&conversation, &appcore::ConversationController::streamingStarted, this,
          [this](std::size_t index) { showStreamingMessage(index); });
  connect(&conversation, &appcore::ConversationController::messageTextChanged, this,
          [this](std::size_t index) { updateMessageText(index); });
  connect(&conversation, &appcore::ConversationController::streamingFinished, this,
          [this](std::size_t index) { finishStreamingMessage(index); });
  connect(&conversation, &appcore::ConversationController::replyThinking, this,
          [this](std::size_t index, bool thinking) {
            if (index >= bubbles_.size()) return;
            if (auto* s = qobject_cast<StreamingMessageBubble*>(bubbles_[index].data()))
              s->setThinking(thinking);
          });
  connect(&conversation, &appcore::ConversationController::replyMeasured, this,
          [this](std::size_t index, const QString& line) {
            if (index < bubbles_.size() && bubbles_[index]) bubbles_[index]->setFootnote(line);
          });
  connect(&conversation, &appcore::ConversationController::messageRemoved, this,
          [this](std::size_t index) { removeMessageRow(index); });
  connect(&conversation, &appcore::ConversationController::sessionsChanged, this,
          [this] { updateHistoryList(); });
  connect(&conversation, &appcore::ConversationController::processingChanged, this,
          [this](bool processing) { setProcessing(processing); });
  connect(&conversation, &appcore::ConversationController::processingChanged, this,
          [this](bool processing) {
            follow_.setReplyArriving(processing);
            updateJumpButton();
          });
  connect(&conversation, &appcore::ConversationController::showRepliesAsTheyStreamChanged, this,
          [this](bool on) { applyShowRepliesAsTheyStream(on); });
  connect(&conversation, &appcore::ConversationController::inputConsumed, this,
          [this](const QString& raw) {
            // Keep anything typed while the message was being prepared.
            if (inputEntry_->toPlainText() == raw) replaceInputText("");
          });
  connect(&conversation, &appcore::ConversationController::requestFinished, this,
          &ChatGUI::requestFinished);
  connect(&conversation, &appcore::ConversationController::historySaved, this,
          &ChatGUI::historySaved);

  auto& models = core.models();
  connect(&models, &appcore::ModelsController::selectionChanged, this,
          [this] { updateModelButton(); });
  connect(&models, &appcore::ModelsController::scanStarted, this, [this] {
    modelSelectButton_->setText(models::texts::kScanning);
    modelSelectButton_->setAccessibleName(models::texts::kScanning);
  });
  connect(&models, &appcore::ModelsController::downloadStarted, this, [this](const QString& label) {
    downloadLabel_->setText(label);
    downloadProgress_->setValue(0);
    downloadContainer_->show();
  });
  connect(&models, &appcore::ModelsController::downloadProgress, this,
          [this](int value, const QString& label) {
            downloadProgress_->setValue(value);
            downloadLabel_->setText(label);
          });
  connect(&models, &appcore::ModelsController::downloadEnded, this,
          [this] { downloadContainer_->hide(); });

  auto& knowledge = core.knowledge();
  connect(&knowledge, &appcore::KnowledgeController::attachmentsChanged, this,
          [this] { updateAttachmentsLabel(); });
  connect(&knowledge, &appcore::KnowledgeController::ragChanged, this, [this](bool on) {
    ragToggleBtn_->setChecked(on);
    ragToggleBtn_->SetIcon(themeIcon(on ? "confirm" : "cancel"));
  });
  connectFirstRunAndUpdates();
  setupSearch();
  connect(&knowledge, &appcore::KnowledgeController::documentsChanged, this, [this] {
    if (!managerView_ || !core_->knowledge().base()) return;
    std::vector<KnowledgeDocumentRow> rows;
    for (auto& doc : core_->knowledge().base()->documents())
      rows.push_back(
          {std::move(doc.id), std::move(doc.title), std::move(doc.source), doc.createdAt});
    managerView_->setDocuments(rows);
    // The counts follow the list: they said "Documents: 4" over an emptied one.
    const auto counts = core_->knowledge().base()->counts();
    managerView_->setCounts(counts.documents, counts.chunks);
  });
  connectReplies();
}

ChatGUI::~ChatGUI() {
  shutdown();
  delete window_;
  window_ = nullptr;
}

void ChatGUI::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (core_) core_->shutdown();
}

void ChatGUI::prepareRun() {
  updateHistoryList();
  showOpenConversation();
  // What the first frame does not need waits until it is on the screen (or for a second,
  // should the window not be painted, as when it starts minimised): on a machine of two
  // cores, work on other threads still slows the window's start.
  new AfterFirstPaint(window_, this, [this] { afterFirstFrame(); });
  QTimer::singleShot(std::chrono::seconds(1), this, [this] { afterFirstFrame(); });
  window_->show();
  inputEntry_->setFocus();
  // The server's start-up sequence begins once the event loop has run for a moment.
  if (options_.startBackgroundTasks) {
    core_->runtime().startInitialization();
    // The first-run check runs once the event loop does; it waits for the discovery pass.
    QTimer::singleShot(100, this, [this] {
      startNetworkTasks();
      checkFirstRun();
    });
  }
}

void ChatGUI::afterFirstFrame() {
  if (firstFrameDone_ || shutDown_) return;
  firstFrameDone_ = true;
  // The stored chats and the knowledge base: reading them beside the window's
  // construction slows it.
  core_->conversation().holdHistoryRead(false);
  core_->knowledge().holdLoading(false);
  // The window icon, decoded in the background and set at 256 pixels (the window system
  // gets every pixel of it; no panel or switcher shows a window's icon larger).
  core_->tasks().start([this](std::stop_token) {
    const QImage icon =
        appIconImage().scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    appcore::postToGui(this,
                       [icon] { QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon))); });
  });
  // The first request loads the HTTP library and its few dozen libraries.
  startNetworkTasks();
}

void ChatGUI::startNetworkTasks() {
  if (networkTasksStarted_ || shutDown_ || !options_.startBackgroundTasks) return;
  networkTasksStarted_ = true;
  core_->models().startDiscovery();
  core_->updates().checkForUpdates();
}

int ChatGUI::Run() {
  quitEventLoopOnTerminationSignals();
  prepareRun();
  int status = QApplication::exec();
  shutdown();
  return status;
}

void ChatGUI::setStatus(const std::string& text) {
  core_->setStatus(text);
}

FileDialogs& ChatGUI::fileDialogs() {
  if (!options_.fileDialogs) options_.fileDialogs = standardFileDialogs();
  return *options_.fileDialogs;
}

}  // namespace parlenza::ui
