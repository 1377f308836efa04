#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/app_core.h"
#include "appcore/follow_latest.h"
#include "appcore/prompt_history.h"
#include "base/time.h"

class QApplication;
class QMainWindow;
class QScrollArea;
class QWidget;
class QLabel;
class QBoxLayout;
class QPushButton;
class QSplitter;
class QProgressBar;
class QDialog;
class QRect;

namespace parlenza::ui {

class CustomIconButton;
class ThemedMenuEntry;
class Sidebar;
class MarkdownView;
class LongTextView;
class MessageBubble;
class StreamingMessageBubble;
class FileDialogs;
class KnowledgeManagerView;
class AttachmentsManagerView;
class ModelSelectorView;

/** What a test or the program entry chooses when it builds the window. */
struct ChatGUIOptions {
  /** Command line for the application object, when the window has to create it. */
  int* argc = nullptr;
  char** argv = nullptr;
  /** The application core's paths, preferences, server and limits. */
  appcore::AppCoreOptions core;
  /** Delay between the Enter key and the send. */
  std::chrono::milliseconds enterSendDelay{10};
  /** Start-up background work (model discovery, the server's start-up sequence, the system
   *  monitor, the first-run and the update checks). Tests switch it off. */
  bool startBackgroundTasks = true;
  /** Read the history and the knowledge base after the window shows, on background
   *  tasks; off, they are read before the constructor returns. */
  bool loadInBackground = true;
  /** File dialogs; null means the standard ones. */
  std::shared_ptr<FileDialogs> fileDialogs;
  /** How old a temporary file left by an interrupted save must be before the start
   *  removes it. The program sets zero once it holds the data folder's lock: no other
   *  copy can be writing one then. */
  std::chrono::seconds leftoverTempFileAge = std::chrono::hours(1);
};

/**
 * The main window's controller. The work lives in the application core's
 * controllers; this class builds the window, shows what the controllers report,
 * and turns the user's clicks and keys into calls on them. Everything here runs on
 * the GUI thread.
 */
class ChatGUI : public QObject {
  Q_OBJECT

 public:
  /** Builds the core, the menu and the window; does not show the window. */
  static std::unique_ptr<ChatGUI> NewChatGUI(ChatGUIOptions options = {});
  ~ChatGUI() override;

  /** Shows the window and runs the event loop until it closes. */
  int Run();
  /** The part of Run before the event loop (tests call this instead of Run). */
  void prepareRun();
  /** Stops every background task and finishes queued writes (called by the destructor). */
  void shutdown();

  appcore::AppCore& core() { return *core_; }
  QMainWindow* window() const { return window_; }
  const ChatGUIOptions& options() const { return options_; }
  /** The file pickers (standard ones unless a test injected its own). */
  FileDialogs& fileDialogs();
  /** Sets the status line. */
  void setStatus(const std::string& text);

  // --- what the menu, the buttons and the keyboard open ---
  void toggleHistory();
  void toggleStreaming();
  void toggleRAG();
  void startNewChat();
  void exportChatAsMarkdown(const std::string& id);
  void showModelSelectionDialog();
  void showModelDownloadDialog();
  void showModelDirectoriesDialog();
  void showKnowledgeManager();
  void showAddDocumentDialog();
  void showImportDocumentsDialog();
  void showAttachDialog();
  void showAttachmentsManager();
  void showPromptSelector();
  void showPromptManager();
  void showPromptsFileDialog();
  void showThemeDialog();
  void showAboutDialog();
  /** The welcome wizard (Help menu, and the first start). */
  void showOnboardingWizard();
  /** The first-run check: opens the wizard on the first start. */
  void checkFirstRun();
  /** What waits for the window's first frame (once). */
  void afterFirstFrame();
  /** Model discovery and the update check (once; not when background tasks are off). */
  void startNetworkTasks();
  /** The prompt dialog that is open, if any (one at a time). */
  QDialog* currentPromptDialog() const { return currentPromptDialog_; }
  /** The prompts sent with the Enter key in this run. */
  const appcore::PromptHistory& promptHistory() const { return promptHistory_; }
  /** The chat list panel. It is hidden at start and made the first time it is needed,
   *  so that the first frame does not wait for it. */
  Sidebar* sidebar();
  /** Sets the input's text as the program does: no Enter from the user, nothing sent. */
  void setInputText(const std::string& text) { replaceInputText(text); }

 signals:
  /** A request has fully ended (tests wait on it). */
  void requestFinished();
  /** The history was handed to the writer. */
  void historySaved();

 private:
  explicit ChatGUI(ChatGUIOptions options);
  void build();
  void connectCore();
  void connectFirstRunAndUpdates();
  void connectRuntime();
  void createMenu();
  void createUI();
  void setupKeyboardShortcuts();

  // The conversation view.
  void showOpenConversation();
  void appendMessage(std::size_t index);
  void showStreamingMessage(std::size_t index);
  void finishStreamingMessage(std::size_t index);
  void updateMessageText(std::size_t index);
  void removeMessageRow(std::size_t index);
  MessageBubble* makeBubble(const std::string& role, const std::string& content,
                            const base::Timestamp& time, bool streaming = false);
  QWidget* insertMessageRow(MessageBubble* bubble, const std::string& role, int position);
  void clearChatArea();
  void scheduleChatAreaWork();
  void keepChatAtBottomWhileThere();
  /** Back to the end of the chat, following new text again ("Jump to latest"). */
  void jumpToLatest();
  /** Scrolls to the end after `delayMs` if the view is still following then. */
  void followLater(int delayMs);
  void updateJumpButton();
  /** Shows the text of streaming replies as it arrives, or holds it back. */
  void applyShowRepliesAsTheyStream(bool on);
  void copyToClipboard(const std::string& text);
  void copyMessage(std::size_t index);

  // Regenerating and editing, the reasoning section, dropped files (chat_gui_replies.cpp).
  void connectReplies();
  /** Gives a bubble its message's actions and reasoning. */
  void decorateBubble(MessageBubble* bubble, std::size_t index);
  /** Moves "Regenerate" to the reply it now applies to; enables the actions when idle. */
  void updateMessageActions();
  std::optional<std::size_t> indexOfBubble(const MessageBubble* bubble) const;
  void showRegeneration(std::size_t index);
  void dropRegeneration(std::size_t index);
  void removeRowsFrom(std::size_t index);
  QWidget* buildEditBar();
  /** Leaves editing a sent message; the text typed before the edit comes back. */
  void cancelEditing();
  void installFileDrop();

  // The sidebar, the header and the footer.
  void updateHistoryList();
  void showRenameDialog(const std::string& id);
  // Search across the chats.
  void setupSearch();
  /** The search field's signals, once the chat list exists. */
  void connectSidebarSearch();
  void focusSearch();
  void showSearchResults();
  void revealSearchMatch();
  /** Scrolls the chat so that `at` (in `view`'s coordinates; its top when empty) is a third
   *  of the way down, if `view` still holds the search's mark. */
  void scrollToMark(QWidget* view, const QRect& at);
  void clearSearchMark();
  void revealMark(QWidget* view, const QRect& at);
  void scrollToWidget(QWidget* widget);
  /** Makes the row of the newest message not yet shown above the others. */
  void addOlderRow(base::Timestamp now);
  /** Escape: ends the search (with `onlyFromSearchField`, only when the focus is in the
   *  sidebar); true when it did. */
  bool endSearchOnEscape(bool onlyFromSearchField);
  void updateModelButton();
  void updateAttachmentsLabel();
  void setProcessing(bool processing);
  void setSplitOffset(double offset);
  void openUpdateDownload();
  void dismissUpdate();

  // Dialogs the core asks for.
  void showQuestion(const appcore::QuestionPtr& question);

  // The input and the keyboard.
  void replaceInputText(const std::string& text);
  void onInputTextChanged();
  bool handleWindowKey(int key);
  /** Enter or Shift+Enter in the input; true when the key was handled here. */
  bool handleInputEnter(bool shift);
  void sendInput();

  ChatGUIOptions options_;
  // Destroyed after every Qt member declared below it.
  std::unique_ptr<QApplication> ownedApp_;
  // Connects to the desktop's message bus while the window is built; joined before
  // the application object goes.
  std::jthread sessionBus_;
  std::unique_ptr<appcore::AppCore> core_;
  appcore::PromptHistory promptHistory_;
  bool updatingText_ = false;
  // The input ends in a line break typed with Shift+Enter: a break that does not send.
  bool softBreakAtEnd_ = false;
  bool historyVisible_ = false;
  bool shutDown_ = false;
  bool networkTasksStarted_ = false;
  bool firstFrameDone_ = false;

  // Widgets (built by createUI).
  QMainWindow* window_ = nullptr;
  QScrollArea* chatContainer_ = nullptr;
  QWidget* chatContent_ = nullptr;
  ThemedMenuEntry* inputEntry_ = nullptr;
  CustomIconButton* sendButton_ = nullptr;
  CustomIconButton* cancelButton_ = nullptr;
  QPushButton* modelSelectButton_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* streamToggleBtn_ = nullptr;
  QWidget* historyContainer_ = nullptr;
  QBoxLayout* historyLayout_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  QSplitter* mainSplit_ = nullptr;
  QPushButton* toggleHistoryBtn_ = nullptr;
  QLabel* attachmentsLabel_ = nullptr;
  CustomIconButton* ragToggleBtn_ = nullptr;
  QProgressBar* downloadProgress_ = nullptr;
  QLabel* downloadLabel_ = nullptr;
  QWidget* downloadContainer_ = nullptr;
  QWidget* updateNotificationBar_ = nullptr;
  QLabel* updateLabel_ = nullptr;
  QPointer<QDialog> currentPromptDialog_;
  QPointer<QDialog> welcomeWizard_;
  QPointer<QDialog> selectorDialog_;
  QPointer<ModelSelectorView> selectorView_;
  QPointer<KnowledgeManagerView> managerView_;
  QPointer<AttachmentsManagerView> attachmentsView_;
  // The message text whose search match is marked.
  // The view that shows the search's current match selected (one of the two kinds).
  QPointer<MarkdownView> markedView_;
  QPointer<LongTextView> markedLong_;

  // The rows of the open conversation, one per message (null while not built yet).
  std::vector<QPointer<QWidget>> rows_;
  std::vector<QPointer<MessageBubble>> bubbles_;
  // Work on the chat area done in short idle slices after a chat is opened: texts still
  // shown with an estimated height, older messages that have no row yet
  // (messages [0, olderRowsLeft_)), and rows of the previous chat waiting for deletion.
  static constexpr std::size_t kFirstRows = 20;
  std::vector<QPointer<MarkdownView>> pendingMeasure_;
  std::size_t olderRowsLeft_ = 0;
  std::vector<QPointer<QWidget>> retiredRows_;
  bool chatAreaWorkQueued_ = false;
  // The chat view follows new text while it is scrolled to the bottom (else it offers
  // "Jump to latest"), and keeps its place while older rows are added above.
  appcore::FollowLatest follow_;
  QPushButton* jumpToLatestBtn_ = nullptr;
  // While a reply is regenerated, its old row waits hidden beside the streaming one.
  QPointer<QWidget> keptRow_;
  QPointer<MessageBubble> keptBubble_;
  std::size_t keptIndex_ = 0;
  // "Regenerate" is shown on this bubble.
  QPointer<MessageBubble> regenerateOn_;
  // The bar above the input while a sent message is edited, and what the input held before.
  QWidget* editBar_ = nullptr;
  QString draftBeforeEdit_;
  bool growingAbove_ = false;
  int lastScrollMax_ = 0;
};

}  // namespace parlenza::ui
