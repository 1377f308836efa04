// Construction, start-up and the stream poller of the main controller.

#include "ui/chat_gui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include "base/app_info.h"
#include "base/files.h"
#include "base/log.h"
#include "chat/history_store.h"
#include "chat/session_store.h"
#include "documents/attachments.h"
#include "kb/knowledge_base.h"
#include "models/model_registry.h"
#include "platform/platform.h"
#include "prompts/prompt_library.h"
#include "ui/crash_report.h"
#include "ui/gui_thread.h"
#include "ui/quit_on_signal.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::ui {

using base::logLine;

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
  QApplication::setWindowIcon(QIcon(":/Icon-512.png"));
  logLine("NewChatGUI: App created, setting theme...");
  applyTheme(*qApp);
  logLine("NewChatGUI: Theme set");

  window = new QMainWindow();
  window->setWindowTitle("Parlenza");
  window->setObjectName("mainWindow");
  window->resize(1400, 900);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(1400 / 2, 900 / 2));
  }

  const auto& p = options_.paths;
  promptsFilePath = p.promptsFile;
  knowledgeBasePath = p.knowledgeBaseDir;
  chatHistoryPath = p.chatHistoryFile;
  (void)base::makeDirectories(knowledgeBasePath);
  // A save cut short by a crash or a kill leaves its temporary file beside the data file.
  for (const std::string& dataFile :
       {chatHistoryPath, promptsFilePath, base::joinPath(knowledgeBasePath, kb::kMetadataFileName),
        base::joinPath(knowledgeBasePath, kb::kIndexFileName)})
    base::removeLeftoverTempFiles(dataFile);

  prefs_ = options_.prefs ? options_.prefs
                          : std::shared_ptr<base::Preferences>(base::openUserPreferences());
  client_ = std::make_unique<ollama::Client>(
      options_.endpoint ? *options_.endpoint : ollama::Endpoint::fromEnvironment());
  historyStore_ = std::make_unique<chat::HistoryStore>(chatHistoryPath);
  sessionStore_ = std::make_unique<chat::SessionStore>(
      [this](chat::HistorySnapshot snapshot) {
        historyStore_->save(std::move(snapshot));
        emit historySaved();
      },
      options_.clock);
  modelRegistry = models::NewModelRegistry();

  // The resource strip has no sampler of its own yet; the header keeps its empty box.
  logLine("NewChatGUI: System monitor initialized");

  modelsDir = base::joinPath(p.exeDir, "resources/models");
  (void)base::makeDirectories(base::joinPath(modelsDir, ".ollama"));
  if (options_.setModelsEnvironment) platform::setEnv("OLLAMA_MODELS", modelsDir);
  logLine("OLLAMA_MODELS set to: " + modelsDir);

  loadModelDirectories();
  loadChatHistory();
  logLine("NewChatGUI: Ollama installer created");

  if (!base::isDirectory(modelsDir)) {
    std::string alt = base::joinPath(p.exeDir, "../Resources/models");
    if (base::isDirectory(alt)) modelsDir = alt;
  }

  createMenu();
  createUI();
  initializePromptLibrary();
  initializeKnowledgeBase();
  if (messages().empty()) startNewChat();
  if (options_.startBackgroundTasks) loadModels();
}

ChatGUI::~ChatGUI() {
  shutdown();
  delete window;
  window = nullptr;
}

void ChatGUI::shutdown() {
  if (shutDown_.exchange(true)) return;
  guiShuttingDown().store(true);
  {
    std::lock_guard lock(requestMutex);
    if (currentRequest) currentRequest->cancel();
  }
  if (streamPoller_) streamPoller_->stop();
  tasks_.stopAll();
  if (historyStore_) historyStore_->flush();
  guiShuttingDown().store(false);
}

void ChatGUI::prepareRun() {
  startUIUpdater();
  updateHistoryList();
  if (!messages().empty()) showOpenConversation();
  window->show();
  inputEntry->setFocus();
  // Ollama start-up, the first-run check and the update check are started here
  // once they exist; model discovery was started by the constructor.
}

int ChatGUI::Run() {
  quitEventLoopOnTerminationSignals();
  prepareRun();
  int status = QApplication::exec();
  shutdown();
  return status;
}

void ChatGUI::startUIUpdater() {
  if (streamPoller_) return;
  // Fires every 100 ms on the GUI thread and hands at most one accumulated text to
  // the streaming display, so the display changes at most ten times a second.
  streamPoller_ = new QTimer(this);
  streamPoller_->setInterval(100);
  connect(streamPoller_, &QTimer::timeout, this, [this] {
    if (!isStreaming) return;
    std::string text;
    {
      std::lock_guard lock(streamBufferMutex);
      if (!pendingStreamText) return;
      text = std::move(*pendingStreamText);
      pendingStreamText.reset();
    }
    updateStreamingMessage(text);
  });
  streamPoller_->start();
}

void ChatGUI::setStatus(const std::string& text) {
  // Direct on the GUI thread, so a text set there is never overtaken by an older queued one.
  if (onGuiThread()) {
    if (statusLabel) statusLabel->setText(QString::fromStdString(text));
    return;
  }
  postToGui(this, [this, text] {
    if (statusLabel) statusLabel->setText(QString::fromStdString(text));
  });
}

bool ChatGUI::isProcessingNow() const {
  std::lock_guard lock(requestMutex);
  return isProcessing;
}

}  // namespace parlenza::ui
