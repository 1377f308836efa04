#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/preferences.h"
#include "base/result.h"
#include "base/time.h"
#include "chat/message.h"
#include "ollama/client.h"
#include "platform/app_paths.h"
#include "ui/task_runner.h"

class QApplication;
class QMainWindow;
class QScrollArea;
class QWidget;
class QLabel;
class QPushButton;
class QSplitter;
class QProgressBar;
class QTimer;
class QDialog;

namespace parlenza::models {
class ModelRegistry;
}
namespace parlenza::kb {
class KnowledgeBase;
}
namespace parlenza::prompts {
class PromptLibrary;
}
namespace parlenza::chat {
class HistoryStore;
class SessionStore;
}  // namespace parlenza::chat
namespace parlenza::documents {
struct Attachment;
}

namespace parlenza::ui {

// State of the model, knowledge-base/attachment and prompt features, each owned by
// its own source files (chat_gui_models.cpp, chat_gui_knowledge.cpp, chat_gui_prompts.cpp).
struct ModelUiState;
struct KnowledgeUiState;
struct PromptUiState;

class CustomIconButton;
class ThemedMenuEntry;
class Sidebar;
class MarkdownView;
class MessageBubble;
class StreamingMessageBubble;
class FileDialogs;

/** What a test or the program entry chooses when it builds the controller. */
struct ChatGUIOptions {
  /** Command line for the application object, when the controller has to create it. */
  int* argc = nullptr;
  char** argv = nullptr;
  platform::AppPaths paths = platform::AppPaths::fromRunningProgram();
  /** Preference store; null means the user's store. */
  std::shared_ptr<base::Preferences> prefs;
  /** Server address; unset means OLLAMA_HOST or the default. */
  std::optional<ollama::Endpoint> endpoint;
  /** Whole-request limit of a chat request. */
  std::chrono::milliseconds requestDeadline{std::chrono::minutes(2)};
  /** Limits of the requests made while preparing a message. */
  std::chrono::milliseconds retrievalTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds contextLengthTimeout{std::chrono::seconds(30)};
  /** Delay between the Enter key and the send. */
  std::chrono::milliseconds enterSendDelay{10};
  /** Start-up background work (server start-up, model discovery). Tests switch it off. */
  bool startBackgroundTasks = true;
  /** Set OLLAMA_MODELS in the process environment. */
  bool setModelsEnvironment = true;
  /** The current time; injectable for tests. */
  std::function<base::Timestamp()> clock = [] { return base::Timestamp::now(); };
  /** File dialogs; null means the standard ones. */
  std::shared_ptr<FileDialogs> fileDialogs;
};

/**
 * The main controller: owns the window, the open conversation, the stored
 * sessions and every long-lived service. All of its state is touched on the GUI
 * thread only; background tasks hand their work over with postToGui /
 * runOnGuiAndWait (ui/gui_thread.h).
 */
class ChatGUI : public QObject {
  Q_OBJECT

 public:
  /** Builds the controller, the menu and the window; does not show the window. */
  static std::unique_ptr<ChatGUI> NewChatGUI(ChatGUIOptions options = {});
  ~ChatGUI() override;

  /** Shows the window and runs the event loop until it closes. */
  int Run();
  /** The part of Run before the event loop (tests call this instead of Run). */
  void prepareRun();
  /** Stops every background task and waits for them (called by the destructor). */
  void shutdown();

  // --- start-up and the stream poller ---
  void startUIUpdater();

  // --- the chat exchange ---
  /** The model's context length in tokens, 0 when it cannot be learned. Blocks. */
  int64_t fetchModelContextLength(const std::string& model, const base::CancelToken& token);

  // --- sending ---
  /** Starts a send from a short background task (the button and the Enter key). */
  void requestSend();
  /** Reads the input and sends it; runs on a background task. */
  void sendMessage(std::stop_token stop = {});
  void cancelRequest();
  void handleConnectionError(const base::Error& error);

  // --- the conversation display ---
  void addMessage(const std::string& role, const std::string& content);
  void addMessageToUI(const std::string& role, const std::string& content);
  void addMessageToUIWithTime(const std::string& role, const std::string& content,
                              const base::Timestamp& time);
  void updateStreamingMessage(const std::string& accumulated);

  // --- window ---
  void createUI();
  void setupKeyboardShortcuts();
  void toggleStreaming();

  // --- sessions ---
  void loadChatHistory();
  void saveChatHistory();
  void startNewChat();
  void saveCurrentChat();
  void loadChat(const std::string& id);
  void updateHistoryList();
  void duplicateChat(const std::string& id);
  void deleteChat(const std::string& id);
  void deleteAllChatHistory();
  void toggleHistory();
  void exportChatAsMarkdown(const std::string& id);

  // --- models ---
  void loadModels();
  void loadModelsSynchronously(const base::CancelToken& token);
  void updateModelButton();
  void saveSelectedModel();
  std::string loadSelectedModel() const;
  void saveModelDirectories();
  void loadModelDirectories();
  void showModelSelectionDialog();
  void showModelDownloadDialog();
  void downloadModelWithProgress(const std::string& model);
  void cancelDownload();
  void showModelDirectoriesDialog();
  bool hasLocalModel(const std::string& name) const;

  // --- knowledge base ---
  void initializeKnowledgeBase();
  std::string retrieveRAGContext(const std::string& question, const base::CancelToken& token);
  void rebuildKnowledgeIndex();
  void toggleRAG();
  void showKnowledgeManager();
  void showAddDocumentDialog();
  void showImportDocumentsDialog();

  // --- attachments ---
  void showAttachDialog();
  void showAttachmentsManager();
  void updateAttachmentsLabel();
  std::string buildAttachmentContext(const base::CancelToken& token);

  // --- prompts ---
  void initializePromptLibrary();
  void showPromptSelector();
  void showPromptManager();
  void showPromptsFileDialog();

  // --- menu and small dialogs ---
  void createMenu();
  void showThemeDialog();
  void showAboutDialog();
  void showNotification(int kind, const std::string& title, const std::string& message);
  void showErrorDialog(const std::string& errorText);
  void showConfirmDialog(const std::string& title, const std::string& message,
                         std::function<void(bool)> callback);

  /** Sets the status line (any thread). */
  void setStatus(const std::string& text);

  // --- state other parts and tests read ---
  QMainWindow* window = nullptr;
  const platform::AppPaths& paths() const { return options_.paths; }
  const ChatGUIOptions& options() const { return options_; }
  base::Preferences& prefs() { return *prefs_; }
  const ollama::Client& client() const { return *client_; }
  TaskRunner& tasks() { return tasks_; }
  /** The file pickers (standard ones unless a test injected its own). */
  FileDialogs& fileDialogs();
  bool isProcessingNow() const;

  // The stored sessions and the open conversation (GUI thread only).
  chat::SessionStore& sessions() { return *sessionStore_; }
  const std::vector<chat::Message>& messages() const;
  const std::string& currentSessionID() const;
  bool historyVisible = false;

  std::string selectedModel;
  bool streamingEnabled = true;
  bool ragEnabled = true;
  std::string embeddingModel = "nomic-embed-text";
  std::string promptsFilePath;
  std::string knowledgeBasePath;
  std::string chatHistoryPath;
  std::string modelsDir;
  std::vector<std::string> modelDirectories;

  std::vector<std::string> promptHistory;
  int historyIndex = -1;
  bool updatingText = false;

  std::unique_ptr<models::ModelRegistry> modelRegistry;
  std::unique_ptr<kb::KnowledgeBase> knowledgeBase;
  std::unique_ptr<prompts::PromptLibrary> promptLibrary;
  /** Files attached to every following message until removed or a new chat starts. */
  std::vector<documents::Attachment> attachments;

  // Widgets (built by createUI).
  QScrollArea* chatContainer = nullptr;
  QWidget* chatContent = nullptr;
  ThemedMenuEntry* inputEntry = nullptr;
  CustomIconButton* sendButton = nullptr;
  CustomIconButton* cancelButton = nullptr;
  QPushButton* modelSelectButton = nullptr;
  QLabel* statusLabel = nullptr;
  QPushButton* streamToggleBtn = nullptr;
  QWidget* historyContainer = nullptr;
  Sidebar* sidebar = nullptr;
  QSplitter* mainSplit = nullptr;
  QPushButton* toggleHistoryBtn = nullptr;
  CustomIconButton* promptButton = nullptr;
  CustomIconButton* attachButton = nullptr;
  CustomIconButton* attachmentsBtn = nullptr;
  QLabel* attachmentsLabel = nullptr;
  CustomIconButton* knowledgeBtn = nullptr;
  CustomIconButton* ragToggleBtn = nullptr;
  QProgressBar* downloadProgress = nullptr;
  QLabel* downloadLabel = nullptr;
  QWidget* downloadContainer = nullptr;
  QPushButton* downloadCancelButton = nullptr;
  QWidget* updateNotificationBar = nullptr;
  QPointer<QDialog> currentPromptDialog;
  /** Set by the update check: where the newer release is and its version. */
  std::string updateDownloadURL;
  std::string updateLatestVersion;

  /** The streaming bubble of the reply in progress (none otherwise). */
  QPointer<StreamingMessageBubble> currentMsgWidget;
  bool isStreaming = false;
  std::string lastStreamedContent;

 signals:
  /** Emitted on the GUI thread when a request task has fully ended (tests wait on it). */
  void requestFinished();
  /** Emitted after the history file was handed to the writer. */
  void historySaved();

 private:
  explicit ChatGUI(ChatGUIOptions options);
  void build();

  // One accepted request and the streaming reply that belongs to it.
  struct StreamHandle;
  void runRequest(uint64_t requestId, std::string model, std::string prompt,
                  base::CancelToken token, std::stop_token stop);
  std::shared_ptr<StreamHandle> startStreamingMessage(const std::string& role);
  void finishStreamingMessage(const std::shared_ptr<StreamHandle>& handle, const std::string& text);
  void cancelStreamingMessage(const std::shared_ptr<StreamHandle>& handle);
  void endRequest(uint64_t requestId);
  void releaseStream(const std::shared_ptr<StreamHandle>& handle);
  void addSystemMessage(const std::string& text);
  /** Adds a message row at the end of the chat area, or above all others. */
  MessageBubble* appendMessageRow(const std::string& role, const std::string& content,
                                  const base::Timestamp& time, bool atTop = false);
  void keepChatAtBottomWhileThere();
  void scheduleChatAreaWork();
  MessageBubble* makeBubble(const std::string& role, const std::string& content,
                            const base::Timestamp& time);
  void clearChatArea();
  void scrollChatToBottomLater(int delayMs);
  void copyToClipboard(const std::string& text);
  void replaceInputText(const std::string& text);
  void onInputTextChanged();
  bool handleWindowKey(int key);
  void showOpenConversation();
  void startOllamaFromPrompt();
  void setSplitOffset(double offset);
  void openUpdateDownload();
  void dismissUpdate();

  // Destroyed after every Qt member declared below it.
  std::unique_ptr<QApplication> ownedApp_;
  std::shared_ptr<ModelUiState> modelUi_;  // shared_ptr: complete only in its own file
  std::shared_ptr<KnowledgeUiState> knowledgeUi_;
  std::shared_ptr<PromptUiState> promptUi_;
  ChatGUIOptions options_;
  std::shared_ptr<base::Preferences> prefs_;
  std::unique_ptr<ollama::Client> client_;
  std::unique_ptr<chat::HistoryStore> historyStore_;
  std::unique_ptr<chat::SessionStore> sessionStore_;
  TaskRunner tasks_;
  QTimer* streamPoller_ = nullptr;

  // Guards isProcessing, the cancel function and the accepted-request counter.
  mutable std::mutex requestMutex;
  bool isProcessing = false;
  std::optional<base::CancelToken> currentRequest;
  uint64_t latestRequestId = 0;

  // The newest accumulated reply text, from the request task to the stream poller.
  // Also guards StreamHandle::received and activeStream_ for the request task.
  std::mutex streamBufferMutex;
  std::optional<std::string> pendingStreamText;
  std::shared_ptr<StreamHandle> activeStream_;

  // Bumped whenever the open conversation is replaced (new chat, another chat opened).
  uint64_t conversationGeneration_ = 0;
  // Work on the chat area done in short idle slices after a chat is opened: texts still
  // shown with an estimated height (oldest first), older messages that have no row yet
  // (messages()[0, olderRowsLeft_)), and rows of the previous chat waiting for deletion.
  static constexpr std::size_t kFirstRows = 20;
  std::vector<QPointer<MarkdownView>> pendingMeasure_;
  std::size_t olderRowsLeft_ = 0;
  std::vector<QPointer<QWidget>> retiredRows_;
  bool chatAreaWorkQueued_ = false;
  // The chat view follows new text while it is scrolled to the bottom, and keeps its
  // place while older rows are added above.
  bool stickToBottom_ = true;
  bool growingAbove_ = false;
  int lastScrollMax_ = 0;
  std::atomic<bool> shutDown_{false};

  friend class ChatGUITestAccess;
};

}  // namespace parlenza::ui
