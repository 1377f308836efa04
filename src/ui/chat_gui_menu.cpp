// The application menu bar, the About dialog and the theme dialog.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "appcore/conversation_controller.h"
#include "appcore/knowledge_controller.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {

// The action belongs to the menu. The connection is bound to the context object, so it ends when
// that object is destroyed. The label doubles as the object name, so an entry can be looked up by
// the text it shows, and changing a label changes that name too.
QAction* addEntry(QMenu* menu, const QString& text, QObject* context,
                  std::function<void()> action) {
  QAction* entry = menu->addAction(text);
  entry->setObjectName(text);
  QObject::connect(entry, &QAction::triggered, context, [action = std::move(action)] { action(); });
  return entry;
}

}  // namespace

void ChatGUI::createMenu() {
  QMenuBar* bar = window_->menuBar();
  // Starting from an empty bar keeps a second call from adding the four menus twice.
  bar->clear();
  bar->setAccessibleName(QStringLiteral("Main menu"));

  QMenu* prompts = bar->addMenu(QStringLiteral("Prompts"));
  addEntry(prompts, "Open Prompt Library", this, [this] { showPromptSelector(); });
  addEntry(prompts, "Manage Prompts", this, [this] { showPromptManager(); });
  prompts->addSeparator();
  // The toolkit's standard Quit: closing every window ends the event loop.
  QAction* quit = addEntry(prompts, "Quit", this, [] { QApplication::closeAllWindows(); });
  // On macOS this role moves the entry to the application menu, whatever its label says.
  quit->setMenuRole(QAction::QuitRole);

  QMenu* knowledge = bar->addMenu(QStringLiteral("Knowledge Base"));
  addEntry(knowledge, "Manage Documents", this, [this] { showKnowledgeManager(); });
  addEntry(knowledge, "Add Document", this, [this] { showAddDocumentDialog(); });
  addEntry(knowledge, "Import Documents", this, [this] { showImportDocumentsDialog(); });
  knowledge->addSeparator();
  addEntry(knowledge, "Rebuild Index", this, [this] { core_->knowledge().rebuildIndex(); });

  QMenu* settings = bar->addMenu(QStringLiteral("Settings"));
  addEntry(settings, "Theme", this, [this] { showThemeDialog(); });
  addEntry(settings, "Prompts File Location", this, [this] { showPromptsFileDialog(); });
  addEntry(settings, "Model Directories", this, [this] { showModelDirectoriesDialog(); });
  settings->addSeparator();
  // Off by default: the reply appears whole when it is complete.
  QAction* live = addEntry(settings, "Show replies as they stream", this, [] {});
  live->setCheckable(true);
  // Set before toggled is connected below, so taking over the stored setting does not write it
  // straight back to the controller.
  live->setChecked(core_->conversation().showRepliesAsTheyStream());
  connect(live, &QAction::toggled, this,
          [this](bool on) { core_->conversation().setShowRepliesAsTheyStream(on); });
  // Keeps the check mark right when the setting changes elsewhere. The two connections do not
  // chase each other: setChecked with the value the entry already has emits no toggled.
  connect(&core_->conversation(), &appcore::ConversationController::showRepliesAsTheyStreamChanged,
          live, [live](bool on) { live->setChecked(on); });

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  addEntry(help, "Show Welcome Wizard", this, [this] { showOnboardingWizard(); });
  help->addSeparator();
  addEntry(help, "About", this, [this] { showAboutDialog(); });

  for (QMenu* menu : {prompts, knowledge, settings, help}) menu->setAccessibleName(menu->title());
  // The menu bar's overflow button appears on narrow windows; give it a name too.
  if (auto* more = bar->findChild<QToolButton*>("qt_menubar_ext_button"))
    more->setAccessibleName("More menus");
}

void ChatGUI::showThemeDialog() {
  // The ui:: prefix is needed: inside the class the bare name finds this method, which takes no
  // arguments, and hides the free function.
  ui::showThemeDialog(window_);
}

void ChatGUI::showAboutDialog() {
  // As above, the prefix picks the free function over the method of the same name.
  ui::showAboutDialog(window_, QString::fromStdString(core_->paths().dataDir));
}

}  // namespace parlenza::ui
