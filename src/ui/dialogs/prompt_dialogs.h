#pragma once

#include <QString>
#include <functional>
#include <string>

class QDialog;
class QPlainTextEdit;
class QWidget;

namespace parlenza::prompts {
class PromptLibrary;
struct Prompt;
}  // namespace parlenza::prompts

namespace parlenza::ui {

/**
 * What the prompt dialogs work on: the one library and how a change is kept. The
 * dialogs change the library on the GUI thread and then call `save`, which must
 * return at once (the program writes the file from a background task).
 */
struct PromptStore {
  prompts::PromptLibrary* library = nullptr;
  std::function<void()> save;
};

/**
 * The selector "Prompt Library" (700 × 500): one row per prompt with its title and
 * category and an insert button. The button closes the dialog and then calls
 * `onChoose` with the prompt's content. `onClosed` runs once when the dialog closes,
 * however it closes.
 */
QDialog* showPromptSelectorDialog(QWidget* parent, const prompts::PromptLibrary& library,
                                  std::function<void(const std::string& content)> onChoose,
                                  std::function<void()> onClosed);

/**
 * The manager "Prompt Manager" (800 × 600): every prompt with a shortened content,
 * edit and delete buttons (delete disabled for built-in prompts) and "Add New
 * Prompt". Each change is saved through the store and the list is redrawn.
 */
QDialog* showPromptManagerDialog(QWidget* parent, PromptStore store,
                                 std::function<void()> onClosed);

/**
 * The "Add Prompt" dialog (500 × 400). Save keeps the dialog open while the title or
 * the content is empty; otherwise it appends a user prompt ("General" when no category
 * was given), saves and calls `onAdded`.
 */
QDialog* showAddPromptDialog(QWidget* parent, PromptStore store, std::function<void()> onAdded);

/**
 * The "Edit Prompt" dialog (500 × 400) for the prompt at `index`, its fields filled
 * in. Save keeps the dialog open while the title or the content is empty; otherwise it
 * changes title, category and content (a built-in prompt stays built-in), saves and
 * calls `onChanged`. Returns null and shows nothing for an index outside the list.
 */
QDialog* showEditPromptDialog(QWidget* parent, PromptStore store, int index,
                              std::function<void()> onChanged);

/**
 * The "Prompts File Location" dialog (800 × 350): the current path and "Choose New
 * Location", which calls `onChooseNew` with a function that updates the shown path.
 */
QDialog* showPromptsFileLocationDialog(
    QWidget* parent, const QString& currentPath,
    std::function<void(QDialog* dialog, std::function<void(const QString&)> showPath)> onChooseNew);

/**
 * Appends a prompt's content to the text of `entry` (after a separating space unless the
 * text is empty or ends in a space or a line feed), gives the entry the focus and puts
 * the cursor at the very end. The change is one undo step.
 */
void insertPromptIntoEntry(QPlainTextEdit* entry, const std::string& content);

}  // namespace parlenza::ui
