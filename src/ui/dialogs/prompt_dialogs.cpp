/*
 * Builds the dialogs for choosing, managing, adding and editing prompts, the one that shows the
 * prompts file's path, and the insertion of a prompt into a text entry. Each dialog assembles a
 * content widget, describes itself in CustomDialogOptions and hands both to showCustomDialog().
 * Adding and editing share showPromptEditor(), whose apply callback changes the library, saves and
 * then reports back. The manager reacts to such a report by redrawing all its rows from the
 * library. Callbacks can run after a dialog has gone, so they hold widgets through QPointer and
 * test them first.
 */
#include "ui/dialogs/prompt_dialogs.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

#include "prompts/prompt_library.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

// Reads the string as UTF-8, the same encoding toStdString() writes, so texts survive the way into
// a field and back.
QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Given a widget, the layout installs itself on it. Given null, it stays free and has to be added
// to another layout, as selectorRow() does.
QVBoxLayout* column(QWidget* parent, int margin = 0) {
  auto* box = new QVBoxLayout(parent);
  box->setContentsMargins(margin, margin, margin, margin);
  box->setSpacing(kPadding);
  return box;
}

QLabel* heading(const QString& text) {
  QLabel* label = makeLabel(text, kTextSize, true);
  label->setAlignment(Qt::AlignHCenter);
  label->setAccessibleName(text);
  return label;
}

// The button has no text, so the tooltip also serves as its name for assistive tools.
QPushButton* iconOnlyButton(const QString& icon, const QString& tooltip) {
  auto* button = new QPushButton;
  button->setIcon(themeIcon(icon));
  button->setIconSize(QSize(18, 18));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

// ---- selector ----

QWidget* selectorRow(const prompts::Prompt& prompt, std::function<void()> choose) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("promptRow"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  line->setSpacing(kPadding);

  auto* texts = column(nullptr);
  QLabel* title = makeLabel(qs(prompt.title), kTextSize, true);
  title->setAccessibleName(qs(prompt.title));
  QLabel* category = makeLabel(qs(prompt.category), kTextSize, false, true);
  category->setAccessibleName(qs(prompt.category));
  texts->addWidget(title);
  texts->addWidget(category);
  line->addLayout(texts, 1);

  QPushButton* insert =
      iconOnlyButton(QStringLiteral("contentAdd"), "Insert prompt: " + qs(prompt.title));
  insert->setObjectName(QStringLiteral("insertPrompt"));
  // The connection keeps the callback, so it lives as long as the button does.
  QObject::connect(insert, &QPushButton::clicked, insert, std::move(choose));
  line->addWidget(insert, 0, Qt::AlignVCenter);
  return row;
}

// ---- add and edit ----

struct EditorFields {
  // Filled in by editorContent(). The widgets belong to the form, so these pointers are only
  // borrowed.
  QLineEdit* title = nullptr;
  QLineEdit* category = nullptr;
  QPlainTextEdit* content = nullptr;
};

// The fields are created without a parent and get one when they are added to the box, which is the
// layout of the content widget. The caller receives that widget and, through `fields`, the three
// inputs it has to read later.
QWidget* editorContent(const QString& headingText, const prompts::Prompt* existing,
                       EditorFields* fields) {
  auto* content = new QWidget;
  auto* box = column(content);
  box->addWidget(heading(headingText));
  box->addWidget(makeSeparator());

  auto addLabel = [box](const QString& text) {
    QLabel* label = makeLabel(text);
    label->setAccessibleName(text);
    box->addWidget(label);
    return label;
  };

  QLabel* titleLabel = addLabel(QStringLiteral("Title:"));
  fields->title = new QLineEdit;
  fields->title->setObjectName(QStringLiteral("promptTitle"));
  fields->title->setAccessibleName(QStringLiteral("Title"));
  titleLabel->setBuddy(fields->title);
  box->addWidget(fields->title);

  QLabel* categoryLabel = addLabel(QStringLiteral("Category:"));
  fields->category = new QLineEdit;
  fields->category->setObjectName(QStringLiteral("promptCategory"));
  fields->category->setAccessibleName(QStringLiteral("Category"));
  categoryLabel->setBuddy(fields->category);
  box->addWidget(fields->category);

  QLabel* contentLabel = addLabel(QStringLiteral("Prompt Content:"));
  fields->content = new QPlainTextEdit;
  fields->content->setObjectName(QStringLiteral("promptContent"));
  fields->content->setAccessibleName(QStringLiteral("Prompt Content"));
  // Tab moves the focus on instead of typing a tab character, so the keyboard can leave this
  // field.
  fields->content->setTabChangesFocus(true);
  const QFontMetrics metrics(fields->content->font());
  // Text margin and frame occur at the top and at the bottom, hence the factor 2. With a margin of
  // 4, a frame of 1 and a line spacing of 17, the minimum height is 5 * 17 + 2 * (4 + 1) = 95
  // pixels, enough for five lines.
  const int margins = 2 * (static_cast<int>(fields->content->document()->documentMargin()) +
                           fields->content->frameWidth());
  fields->content->setMinimumHeight(5 * metrics.lineSpacing() + margins);
  contentLabel->setBuddy(fields->content);
  box->addWidget(fields->content, 1);

  // The prompt is read only while the form is being built. The pointer that showEditPromptDialog()
  // takes into the library's list therefore need not stay valid while the form is open.
  if (existing) {
    fields->title->setText(qs(existing->title));
    fields->category->setText(qs(existing->category));
    fields->content->setPlainText(qs(existing->content));
  } else {
    fields->title->setPlaceholderText(QStringLiteral("Enter prompt title..."));
    fields->category->setPlaceholderText(
        QStringLiteral("Enter category (e.g., Writing, Development, Creative)..."));
    fields->content->setPlaceholderText(QStringLiteral("Enter prompt content..."));
  }
  return content;
}

/** Shows the add or edit form; `apply` gets the entered texts after a Save with a title
 *  and a content (white space counts as text). */
QDialog* showPromptEditor(QWidget* parent, const QString& title, const QString& headingText,
                          const prompts::Prompt* existing,
                          std::function<void(std::string, std::string, std::string)> apply) {
  EditorFields fields;
  QWidget* content = editorContent(headingText, existing, &fields);
  // These become null when the fields are destroyed, which lets the callbacks below, which may be
  // called at any later time, notice that there is nothing left to read.
  QPointer<QLineEdit> titleEdit = fields.title;
  QPointer<QLineEdit> categoryEdit = fields.category;
  QPointer<QPlainTextEdit> contentEdit = fields.content;

  CustomDialogOptions options;
  options.title = title;
  options.content = content;
  options.dismissText = QStringLiteral("Cancel");
  options.confirmText = QStringLiteral("Save");
  options.size = QSize(500, 400);
  // An incomplete form stays open, so what was typed is not thrown away.
  options.canConfirm = [titleEdit, contentEdit] {
    // The category is not tested and may be empty. The texts are not trimmed, so a title of one
    // space passes.
    return titleEdit && contentEdit && !titleEdit->text().isEmpty() &&
           !contentEdit->toPlainText().isEmpty();
  };
  options.onClosed = [titleEdit, categoryEdit, contentEdit, apply = std::move(apply)](bool saved) {
    // Cancel and any other way of closing without Save arrive as false and drop the entered texts.
    if (!saved || !titleEdit || !categoryEdit || !contentEdit) return;
    apply(titleEdit->text().toStdString(), categoryEdit->text().toStdString(),
          contentEdit->toPlainText().toStdString());
  };
  QDialog* dialog = showCustomDialog(parent, std::move(options));
  // The focus is set after showCustomDialog() has taken in the form, so typing starts in the
  // title.
  fields.title->setFocus();
  return dialog;
}

// ---- manager ----

/** The manager's list; redraws every row from the library after each change. */
class PromptManagerList : public QObject {
 public:
  // The owner is the QObject parent, so this object is deleted with the manager's content. It
  // keeps its own copy of the store, but the copy points to the same library.
  PromptManagerList(QWidget* owner, QScrollArea* area, QVBoxLayout* rows, PromptStore store)
      : QObject(owner), rows_(rows), store_(std::move(store)) {
    // After an add the list keeps its end in view while the new rows take their places
    // (which takes the toolkit several passes), until the user scrolls it.
    QScrollBar* bar = area->verticalScrollBar();
    // The range changes each time the layout grows. If the maximum goes from 300 to 420 while
    // following, the bar moves on to 420.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
      if (followEnd_) bar->setValue(max);
    });
    // setValue() does not emit actionTriggered, so the following above does not switch itself off;
    // a user's scroll action does.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { followEnd_ = false; });
  }

  /** The dialog that the add, edit and delete dialogs belong to. */
  void setDialog(QDialog* dialog) { dialog_ = dialog; }

  void refresh() {
    // A redraw after an edit or a deletion must not jump to the end, so following is off unless
    // add() turns it on afterwards.
    followEnd_ = false;
    // Everything but the trailing stretch is a row of the previous drawing. A row may
    // be inside its own button's handler, so it goes only once control is back.
    while (rows_->count() > 1) {
      // Taking from the front moves the rest up, so with three rows and the stretch the count goes
      // from 4 to 1 and the loop stops. takeAt() gives up the layout item, which is deleted below,
      // separately from its widget.
      QLayoutItem* item = rows_->takeAt(0);
      if (QWidget* w = item->widget()) {
        // The widget exists until the deferred deletion runs. The new name keeps it apart from the
        // fresh rows called promptRow, and hiding it takes it off the screen meanwhile.
        w->setObjectName(QStringLiteral("staleRow"));
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    const auto& list = store_.library->prompts;
    // Each row is drawn with its present index, which its buttons keep. After the prompt at 1 is
    // deleted, the one at 2 becomes 1, so all rows have to be drawn again.
    for (int i = 0; i < static_cast<int>(list.size()); ++i) appendRow(rows_, row(i, list[i]));
  }

  void add() {
    // The manager may be closed before the add dialog reports back, so the callback must not rely
    // on `this`.
    QPointer<PromptManagerList> self = this;
    showAddPromptDialog(dialog_, store_, [self] {
      if (!self) return;
      // The order matters: refresh() clears followEnd_, so the flag can only be set after it.
      self->refresh();
      self->followEnd_ = true;  // an added prompt goes to the end
    });
  }

 private:
  // Builds one prompt's row with the texts as they are now. The buttons remember only the index,
  // not the prompt, so a row is valid just until the library's list changes and refresh() replaces
  // it.
  QWidget* row(int index, const prompts::Prompt& prompt) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("promptRow"));
    auto* box = column(row, kPadding);

    QLabel* title = makeLabel(qs(prompt.title), kTextSize, true);
    title->setAccessibleName(qs(prompt.title));
    box->addWidget(title);
    const QString categoryText = "Category: " + qs(prompt.category);
    QLabel* category = makeLabel(categoryText, kTextSize, false, true);
    category->setAccessibleName(categoryText);
    box->addWidget(category);
    const QString preview = qs(prompts::contentPreview(prompt.content));
    QLabel* content = makeLabel(preview);
    content->setObjectName(QStringLiteral("promptPreview"));
    content->setWordWrap(true);
    // Prompt content may contain markup, and as plain text a tag such as <b> is shown literally
    // instead of being applied.
    content->setTextFormat(Qt::PlainText);
    content->setAccessibleName(preview);
    box->addWidget(content);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kPadding);
    QPushButton* edit =
        iconOnlyButton(QStringLiteral("documentCreate"), "Edit prompt: " + qs(prompt.title));
    edit->setObjectName(QStringLiteral("editPrompt"));
    QPushButton* remove =
        iconOnlyButton(QStringLiteral("delete"), "Delete prompt: " + qs(prompt.title));
    remove->setObjectName(QStringLiteral("deletePrompt"));
    // A disabled button emits no clicks, so confirmDelete() is not reached from a built-in
    // prompt's row.
    remove->setEnabled(!prompt.isDefault);
    if (prompt.isDefault) remove->setToolTip(QStringLiteral("Built-in prompts cannot be deleted"));
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    box->addLayout(buttons);
    box->addWidget(makeSeparator());

    QObject::connect(edit, &QPushButton::clicked, this, [this, index] {
      // The guard is for the inner callback, which runs when the form is saved, possibly after
      // this list is gone.
      QPointer<PromptManagerList> self = this;
      showEditPromptDialog(dialog_, store_, index, [self] {
        if (self) self->refresh();
      });
    });
    QObject::connect(remove, &QPushButton::clicked, this, [this, index] { confirmDelete(index); });
    return row;
  }

  // Asks first and deletes in the answer's callback. The library is saved only if deletePrompt()
  // reports success, but the list is redrawn after each yes, so the rows match the library even
  // when nothing was deleted.
  void confirmDelete(int index) {
    QPointer<PromptManagerList> self = this;
    showConfirmation(dialog_, QStringLiteral("Delete Prompt"),
                     QStringLiteral("Are you sure you want to delete this prompt?"),
                     [self, index](bool yes) {
                       if (!yes || !self) return;
                       if (self->store_.library->deletePrompt(index)) self->store_.save();
                       self->refresh();
                     });
  }

  // Null until setDialog() is called, because the list is built as part of the content before its
  // dialog exists.
  QPointer<QDialog> dialog_;
  // Borrowed from the scroll area. Its last item is the stretch that refresh() leaves in place.
  QVBoxLayout* rows_;
  // True from the redraw after an add until the user scrolls or the next refresh().
  bool followEnd_ = false;
  // The library it points to must outlive the manager, since each redraw and change goes through
  // it.
  PromptStore store_;
};

}  // namespace

// Each row's button needs the dialog in order to close it, yet the rows are made before the
// dialog. They share a holder that starts empty and is filled once showCustomDialog() has
// returned.
QDialog* showPromptSelectorDialog(QWidget* parent, const prompts::PromptLibrary& library,
                                  std::function<void(const std::string&)> onChoose,
                                  std::function<void()> onClosed) {
  auto* content = new QWidget;
  auto* box = column(content);
  box->addWidget(heading(QStringLiteral("Select a prompt to use:")));
  box->addWidget(makeSeparator());
  QVBoxLayout* rows = nullptr;
  QScrollArea* list = scrollingColumn(&rows, QStringLiteral("Prompts"), kPadding);
  box->addWidget(list, 1);

  // The rows exist before the dialog shows, so they show with it.
  auto choose = std::make_shared<std::function<void(const std::string&)>>(std::move(onChoose));
  // The rows copy the shared pointer, not the QPointer inside it, so a later assignment to the
  // inner one is seen by all of them.
  auto guard = std::make_shared<QPointer<QDialog>>();
  for (const prompts::Prompt& prompt : library.prompts) {
    // The content is copied: the row must not depend on the library staying unchanged.
    appendRow(rows, selectorRow(prompt, [guard, choose, text = prompt.content] {
                if (*guard) (*guard)->reject();
                if (*choose) (*choose)(text);
              }));
  }

  CustomDialogOptions options;
  options.title = QStringLiteral("Prompt Library");
  options.content = content;
  options.dismissText = QStringLiteral("Close");
  options.size = QSize(700, 500);
  // The wrapper drops the saved flag, which means nothing in a dialog that only closes. Without a
  // callback the option stays unset, so an empty function is never called.
  if (onClosed) options.onClosed = [cb = std::move(onClosed)](bool) { cb(); };
  QDialog* dialog = showCustomDialog(parent, std::move(options));
  *guard = dialog;
  return dialog;
}

QDialog* showPromptManagerDialog(QWidget* parent, PromptStore store,
                                 std::function<void()> onClosed) {
  auto* content = new QWidget;
  auto* box = column(content);
  box->addWidget(heading(QStringLiteral("Manage Prompts")));
  box->addWidget(makeSeparator());
  auto* addButton =
      new QPushButton(themeIcon(QStringLiteral("contentAdd")), QStringLiteral("Add New Prompt"));
  addButton->setObjectName(QStringLiteral("addPrompt"));
  addButton->setAccessibleName(addButton->text());
  addButton->setToolTip(QStringLiteral("Add new prompt to library"));
  setImportance(addButton, Importance::Low);
  box->addWidget(addButton);
  QVBoxLayout* rows = nullptr;
  QScrollArea* area = scrollingColumn(&rows, QStringLiteral("Prompts"), kPadding);
  box->addWidget(area, 1);
  // As a child of the content widget the list needs no deletion here, and it goes away together
  // with the rows it manages.
  auto* list = new PromptManagerList(content, area, rows, std::move(store));
  list->refresh();
  // With the list as context, the connection ends when the list is destroyed, so the captured
  // pointer is not used after that.
  QObject::connect(addButton, &QPushButton::clicked, list, [list] { list->add(); });

  CustomDialogOptions options;
  options.title = QStringLiteral("Prompt Manager");
  options.content = content;
  options.dismissText = QStringLiteral("Close");
  options.size = QSize(800, 600);
  if (onClosed) options.onClosed = [cb = std::move(onClosed)](bool) { cb(); };
  QDialog* dialog = showCustomDialog(parent, std::move(options));
  // The add, edit and delete dialogs take this one as their parent, and it is known only now that
  // showCustomDialog() has returned.
  list->setDialog(dialog);
  return dialog;
}

// The store is captured by value, so the form can be saved after this function has returned; the
// library behind the pointer still has to exist then.
QDialog* showAddPromptDialog(QWidget* parent, PromptStore store, std::function<void()> onAdded) {
  return showPromptEditor(
      parent, QStringLiteral("Add Prompt"), QStringLiteral("Add New Prompt"), nullptr,
      [store, onAdded = std::move(onAdded)](std::string title, std::string category,
                                            std::string content) {
        // The form delivers title, category, content, but the library takes title, content,
        // category. All three are strings, so the compiler would accept a wrong order.
        store.library->addPrompt(std::move(title), std::move(content), std::move(category));
        store.save();
        if (onAdded) onAdded();
      });
}

QDialog* showEditPromptDialog(QWidget* parent, PromptStore store, int index,
                              std::function<void()> onChanged) {
  const auto& list = store.library->prompts;
  // The check has to come before the address of the element is taken below. Callers must expect
  // null for a bad index.
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return showPromptEditor(parent, QStringLiteral("Edit Prompt"), QStringLiteral("Edit Prompt"),
                          &list[index],
                          [store, index, onChanged = std::move(onChanged)](
                              std::string title, std::string category, std::string content) {
                            // The list may have changed while the form was open; then the edit is
                            // void.
                            if (!store.library->editPrompt(index, std::move(title),
                                                           std::move(content), std::move(category)))
                              return;
                            // Reached only when editPrompt() accepted the change, so a void edit
                            // neither saves nor calls onChanged.
                            store.save();
                            if (onChanged) onChanged();
                          });
}

// The dialog itself changes no location: it passes the request on, and the shown path changes only
// if the caller uses the function it is given. `onChooseNew` is called without a test, so it must
// hold a function.
QDialog* showPromptsFileLocationDialog(
    QWidget* parent, const QString& currentPath,
    std::function<void(QDialog*, std::function<void(const QString&)>)> onChooseNew) {
  auto* content = new QWidget;
  auto* box = column(content);
  const QString caption = QStringLiteral("Current prompts file location:");
  QLabel* captionLabel = makeLabel(caption, kTextSize, true);
  captionLabel->setAccessibleName(caption);
  box->addWidget(captionLabel);
  box->addWidget(makeSeparator());

  auto* pathHolder = new QWidget;
  auto* pathBox = column(pathHolder, kPadding);
  QLabel* pathLabel = makeLabel(currentPath);
  pathLabel->setObjectName(QStringLiteral("promptsFilePath"));
  pathLabel->setWordWrap(true);
  // The path is shown character for character, even if it looks like markup.
  pathLabel->setTextFormat(Qt::PlainText);
  pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pathLabel->setAccessibleName(currentPath);
  pathBox->addWidget(pathLabel);
  // The stretch takes up the spare height and keeps a short path at the top.
  pathBox->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setMinimumSize(700, 150);
  // The holder follows the width of the scroll area, which gives the label a width to wrap a long
  // path at.
  scroll->setWidgetResizable(true);
  scroll->setWidget(pathHolder);
  scroll->setAccessibleName(QStringLiteral("Prompts file path"));
  box->addWidget(scroll, 1);

  box->addWidget(makeSeparator());
  auto* choose = new QPushButton(QStringLiteral("Choose New Location"));
  choose->setAccessibleName(choose->text());
  setImportance(choose, Importance::Low);
  box->addWidget(choose, 0, Qt::AlignLeft);

  CustomDialogOptions options;
  options.title = QStringLiteral("Prompts File Location");
  options.content = content;
  options.dismissText = QStringLiteral("Close");
  options.size = QSize(800, 350);
  QDialog* dialog = showCustomDialog(parent, std::move(options));

  QPointer<QLabel> shownPath = pathLabel;
  QPointer<QDialog> guard = dialog;
  QObject::connect(choose, &QPushButton::clicked, dialog, [guard, shownPath, onChooseNew] {
    // The caller may keep this function and call it after the dialog has closed; the label is then
    // gone and the call does nothing.
    onChooseNew(guard.data(), [shownPath](const QString& path) {
      if (!shownPath) return;
      shownPath->setText(path);
      shownPath->setAccessibleName(path);
    });
  });
  return dialog;
}

void insertPromptIntoEntry(QPlainTextEdit* entry, const std::string& content) {
  const std::string current = entry->toPlainText().toStdString();
  const std::string combined = prompts::insertPromptIntoText(current, content);
  // Tests whether the combined text starts with the present one. With "Hello" in the entry and the
  // prompt "World", the combined text is "Hello World", the first 5 bytes match and the tail is "
  // World". Sizes count UTF-8 bytes, and the cut falls between characters because the present text
  // ends there.
  if (combined.compare(0, current.size(), current) == 0) {
    // Only the tail is new: append it, so the user can undo the insertion alone.
    QTextCursor cursor(entry->document());
    // This is a separate cursor at the end of the document, so text the user has selected in the
    // entry is not replaced by the insertion.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qs(combined.substr(current.size())));
  } else {
    // Here the present text is not a prefix of the result, so there is no tail to append and the
    // whole text is set.
    entry->setPlainText(qs(combined));
  }
  entry->setFocus(Qt::OtherFocusReason);
  // The insertion used another cursor or replaced the text, so the entry's own cursor still has to
  // be moved to the end before the view can scroll to it.
  entry->moveCursor(QTextCursor::End);
  entry->ensureCursorVisible();
}

}  // namespace parlenza::ui
