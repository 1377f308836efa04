/*
 * Builds the program's message boxes, questions and notifications on one shared path. Each show
 * function fills a CustomDialogOptions and hands it to showCustomDialog, which makes a
 * ThemedDialog, lays out content and buttons, sizes it and opens it. Buttons and answer keys go
 * through accept or reject into ThemedDialog::done, where an answer is checked and reported. The
 * two yes/no questions set the focus afterwards, because their buttons exist only once
 * showCustomDialog has returned. scrollingColumn and appendRow stand apart: they build lists and
 * depend on a stretch that stays last in the column.
 */
#include "ui/dialogs/dialog_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme/icons.h"
#include "ui/widgets/screen_fit.h"

namespace parlenza::ui {
namespace {

// Questions and notes without a size of their own open this large (they grow for long
// texts).
const QSize kPlainDialogSize(400, 150);

/** A dialog that reports its answer once, however it is closed. */
class ThemedDialog : public QDialog {
 public:
  ThemedDialog(QWidget* parent, CustomDialogOptions options)
      : QDialog(parent), options_(std::move(options)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(options_.title);
    setAccessibleName(options_.title);
  }

  // QDialog's accept and reject both end here, so this covers the buttons, the answer keys and
  // Escape. A refused yes leaves finished_ false and the dialog open, so the user can correct the
  // input and answer again; a no is not put to canConfirm.
  void done(int result) override {
    if (finished_) return;
    if (result == Accepted && options_.canConfirm && !options_.canConfirm()) return;
    // Set before the base class closes the window, so a second call made while closing returns at
    // once and the answer is not reported twice.
    finished_ = true;
    // Taken out of the options first and run last: the callback finds the dialog already closed
    // and can open another one over the same window.
    auto onClosed = std::move(options_.onClosed);
    QDialog::done(result);
    if (onClosed) onClosed(result == Accepted);
  }

 protected:
  // Keys arrive here only when the focused widget leaves them alone, so a letter typed into a text
  // field of the content does not answer the question.
  void keyPressEvent(QKeyEvent* event) override {
    if (options_.yesNoKeys && !finished_) {
      // The keypad flag is dropped so that Enter on the number pad counts as unmodified; Shift+Y
      // or Ctrl+N keep their modifier and fall through to QDialog.
      const auto mods = event->modifiers() & ~Qt::KeypadModifier;
      if (mods == Qt::NoModifier) {
        switch (event->key()) {
          case Qt::Key_Y:
          case Qt::Key_Return:
          case Qt::Key_Enter:
            accept();
            return;
          case Qt::Key_N:
            reject();
            return;
          default:
            break;
        }
      }
    }
    QDialog::keyPressEvent(event);
  }

 private:
  CustomDialogOptions options_;
  bool finished_ = false;
};

QPushButton* makeDialogButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAccessibleName(text);
  button->setMinimumWidth(80);
  return button;
}

// Gives the button the focus and shows its ring at once, as if the keyboard had moved it
// there: in a question, what Return and Space answer must be visible before any key.
void showFocusOn(QDialog* dialog, QPushButton* button) {
  if (!dialog || !button) return;
  button->setFocus(Qt::TabFocusReason);
  dialog->setAttribute(Qt::WA_KeyboardFocusChange);
}

// Word wrap makes the label's height depend on its width, which showCustomDialog relies on when it
// works out how tall a dialog must be.
QLabel* wrappedLabel(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
  QLabel* label = makeLabel(text);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAccessibleName(text);
  return label;
}

// Icon on the left, message on the right; used by the plain error box.
QWidget* iconMessage(const QString& iconName, const QString& message) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kInnerPadding);
  auto* icon = new QLabel;
  icon->setPixmap(themeIcon(iconName).pixmap(QSize(32, 32), icon->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  row->addWidget(icon);
  row->addWidget(wrappedLabel(message), 1);
  return content;
}

struct KindLook {
  const char* icon;
  QColor marker;
};

// Returns true for a known kind; for another value, such as 7, it returns false and leaves look
// untouched, and showNotification then draws the texts alone.
bool lookForKind(int kind, KindLook* look) {
  switch (kind) {
    case kNotifySuccess:
      *look = {"confirm", QColor(76, 175, 80)};
      return true;
    case kNotifyInfo:
      *look = {"info", QColor(33, 150, 243)};
      return true;
    case kNotifyWarning:
      *look = {"warning", QColor(255, 152, 0)};
      return true;
    case kNotifyError:
      *look = {"error", QColor(244, 67, 54)};
      return true;
    default:
      return false;
  }
}

}  // namespace

// Applies only style.width; a height has to go into CustomDialogOptions::size, as ShowStyledError
// does. A null content gives an empty padded box.
QWidget* StyledDialogContent(QWidget* content, DialogStyle style) {
  auto* wrapper = new QWidget;
  wrapper->setMinimumWidth(style.width);
  auto* box = new QVBoxLayout(wrapper);
  box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  box->setSpacing(0);
  if (content) box->addWidget(content);
  return wrapper;
}

QDialog* showCustomDialog(QWidget* window, CustomDialogOptions options) {
  // Copied first, because options is moved into the dialog below and its strings can no longer be
  // relied on afterwards.
  const QString dismissText = options.dismissText;
  const QString confirmText = options.confirmText;
  const Importance confirmImportance = options.confirmImportance;
  const bool yesNoKeys = options.yesNoKeys;
  const QSize size = options.size;
  QWidget* content = options.content;

  auto* dialog = new ThemedDialog(window, std::move(options));
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(kInnerPadding * 2, kInnerPadding * 2, kInnerPadding * 2, kInnerPadding);
  box->setSpacing(kInnerPadding);
  if (content) box->addWidget(content, 1);

  if (!dismissText.isEmpty() || !confirmText.isEmpty()) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kInnerPadding);
    buttons->addStretch(1);
    if (!dismissText.isEmpty()) {
      QPushButton* dismiss = makeDialogButton(dismissText, dialog);
      QObject::connect(dismiss, &QPushButton::clicked, dialog, &QDialog::reject);
      // An auto-default button with the focus would take Return as its own click, so No would
      // answer before keyPressEvent could see the key.
      if (yesNoKeys) dismiss->setAutoDefault(false);
      buttons->addWidget(dismiss);
    }
    if (!confirmText.isEmpty()) {
      QPushButton* confirm = makeDialogButton(confirmText, dialog);
      setImportance(confirm, confirmImportance);
      QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
      // With the answer keys Return always means yes, whichever button has the focus.
      // Otherwise Return in a field of the dialog confirms what was typed there (left to
      // the toolkit, the first button, the dismiss button, would take it and drop it).
      if (yesNoKeys)
        confirm->setAutoDefault(false);
      else
        confirm->setDefault(true);
      buttons->addWidget(confirm);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);
  }

  if (size.isValid() && !size.isEmpty()) {
    // A size is where a dialog starts: a long message (a failed save names two paths and
    // the reason) makes it taller, or its last lines were cut off.
    QSize wanted = size;
    // The layout is complete by now and can tell the height its text needs at the wanted width.
    // For a wanted 400 × 150, a text that needs 230 gives 400 × 230, while one that needs 120
    // keeps 150.
    if (QLayout* layout = dialog->layout(); layout && layout->hasHeightForWidth())
      wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    dialog->resize(fittedToScreen(wanted, window));
  }
  dialog->open();
  return dialog;
}

// Looks through the whole dialog, the content included, for an exact match, so the text should be
// unique there; null if no button has it.
QPushButton* dialogButton(QDialog* dialog, const QString& text) {
  if (!dialog) return nullptr;
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

QDialog* ShowStyledError(const QString& errorText, QWidget* window) {
  auto* inner = new QWidget;
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kPadding);
  box->addStretch(1);
  QLabel* label = wrappedLabel(errorText, Qt::AlignCenter);
  label->setObjectName(QStringLiteral("styledErrorText"));
  setImportance(label, Importance::Danger);
  setTextColor(label, theme().drawColor("error"));
  box->addWidget(label);
  box->addStretch(1);

  CustomDialogOptions options;
  options.title = QStringLiteral("Error");
  options.content = StyledDialogContent(inner, kErrorDialogStyle);
  options.dismissText = QStringLiteral("OK");
  options.size = QSize(kErrorDialogStyle.width, kErrorDialogStyle.height);
  return showCustomDialog(window, std::move(options));
}

QDialog* showNotification(QWidget* window, int kind, const QString& title, const QString& message,
                          std::function<void()> onClosed) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kPadding);

  KindLook look{};
  if (lookForKind(kind, &look)) {
    auto* marker = new QWidget;
    marker->setObjectName(QStringLiteral("notificationMarker"));
    marker->setFixedWidth(4);
    marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // A plain child widget does not fill its background by itself; without this the colour set in
    // the palette would not show.
    marker->setAutoFillBackground(true);
    QPalette pal = marker->palette();
    pal.setColor(QPalette::Window, look.marker);
    marker->setPalette(pal);
    row->addWidget(marker);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("notificationIcon"));
    icon->setFixedSize(48, 48);
    icon->setPixmap(
        themeIcon(QString::fromLatin1(look.icon)).pixmap(QSize(48, 48), icon->devicePixelRatioF()));
    icon->setAccessibleName(QString::fromLatin1(look.icon));
    row->addWidget(icon, 0, Qt::AlignTop);
  }

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  texts->setSpacing(kPadding);
  QLabel* titleLabel = makeLabel(title, kTextSize, true);
  titleLabel->setObjectName(QStringLiteral("notificationTitle"));
  titleLabel->setWordWrap(true);
  titleLabel->setAccessibleName(title);
  texts->addWidget(titleLabel);
  QLabel* messageLabel = wrappedLabel(message);
  messageLabel->setObjectName(QStringLiteral("notificationMessage"));
  texts->addWidget(messageLabel);
  texts->addStretch(1);
  row->addLayout(texts, 1);

  CustomDialogOptions options;
  options.title = title;
  options.content = content;
  options.confirmText = QStringLiteral("OK");
  options.confirmImportance = Importance::High;
  options.size = QSize(400, 200);
  // Wrapped only if callable: a lambda around an empty function would look set to
  // ThemedDialog::done and throw when called. The answer is dropped, since OK and the window's
  // close button mean the same here.
  if (onClosed) options.onClosed = [cb = std::move(onClosed)](bool) { cb(); };
  return showCustomDialog(window, std::move(options));
}

QDialog* showErrorDialog(QWidget* window, const QString& errorText) {
  return showNotification(window, kNotifyError, QStringLiteral("Error"), errorText);
}

QDialog* showConfirmDialog(QWidget* window, const QString& title, const QString& message,
                           std::function<void(bool)> callback) {
  auto* content = new QWidget;
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kPadding);
  box->addWidget(wrappedLabel(message));
  box->addStretch(1);

  CustomDialogOptions options;
  options.title = title;
  options.content = content;
  options.dismissText = QStringLiteral("No");
  options.confirmText = QStringLiteral("Yes");
  // Keeps both buttons from taking Return, so it reaches keyPressEvent and means yes even with the
  // focus on No; Space still presses the focused button.
  options.yesNoKeys = true;
  options.size = kPlainDialogSize;
  options.onClosed = std::move(callback);
  QDialog* dialog = showCustomDialog(window, std::move(options));
  // Return means yes here, and so does the focused button.
  showFocusOn(dialog, dialogButton(dialog, QStringLiteral("Yes")));
  return dialog;
}

QDialog* showConfirmation(QWidget* window, const QString& title, const QString& message,
                          std::function<void(bool)> callback) {
  CustomDialogOptions options;
  options.title = title;
  options.content = wrappedLabel(message);
  options.dismissText = QStringLiteral("No");
  options.confirmText = QStringLiteral("Yes");
  options.size = kPlainDialogSize;
  options.onClosed = std::move(callback);
  QDialog* dialog = showCustomDialog(window, std::move(options));
  // showCustomDialog has made Yes the default button. Making No the default takes that role away,
  // so Return answers no until the user moves the focus to Yes.
  if (QPushButton* no = dialogButton(dialog, QStringLiteral("No"))) {
    no->setDefault(true);
    showFocusOn(dialog, no);
  }
  return dialog;
}

QDialog* showInformation(QWidget* window, const QString& title, const QString& message,
                         std::function<void()> onClosed) {
  CustomDialogOptions options;
  options.title = title;
  options.content = wrappedLabel(message);
  options.dismissText = QStringLiteral("OK");
  options.size = kPlainDialogSize;
  if (onClosed) options.onClosed = [cb = std::move(onClosed)](bool) { cb(); };
  return showCustomDialog(window, std::move(options));
}

QDialog* showError(QWidget* window, const QString& errorText, std::function<void()> onClosed) {
  CustomDialogOptions options;
  options.title = QStringLiteral("Error");
  options.content = iconMessage(QStringLiteral("error"), errorText);
  options.dismissText = QStringLiteral("OK");
  options.size = kPlainDialogSize;
  if (onClosed) options.onClosed = [cb = std::move(onClosed)](bool) { cb(); };
  return showCustomDialog(window, std::move(options));
}

// The stretch goes in first, so appendRow finds it from the start. The scroll area owns the
// column, so *rows is valid only while that area lives.
QScrollArea* scrollingColumn(QVBoxLayout** rows, const QString& accessibleName, int margin) {
  auto* inner = new QWidget;
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(margin, margin, margin, margin);
  box->setSpacing(kPadding);
  box->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Done only after the inner widget has its layout; a scroll area needs that order to show the
  // content.
  scroll->setWidget(inner);
  scroll->setAccessibleName(accessibleName);
  *rows = box;
  return scroll;
}

// With three rows and the stretch, count is 4 and the new row goes in at index 3, which moves the
// stretch to 4. The layout's last item must be that stretch.
void appendRow(QVBoxLayout* rows, QWidget* row) {
  rows->insertWidget(rows->count() - 1, row);
}

}  // namespace parlenza::ui
