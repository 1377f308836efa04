#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>

class QScrollArea;
class QVBoxLayout;

#include "ui/theme/theme.h"

class QPushButton;

namespace parlenza::ui {

/**
 * The program's dialogs. All of them are window-modal sheets over `window` that return
 * at once (QDialog::open, never exec): answers arrive through callbacks on the GUI
 * thread, and each dialog deletes itself when it closes. Call them on the GUI thread;
 * a background task hands the call over with appcore::postToGui.
 */

/** The requested size of a styled dialog. */
struct DialogStyle {
  int width = 400;
  int height = 150;
};

/** The style of the styled error box. */
inline constexpr DialogStyle kErrorDialogStyle{400, 150};

/** Wraps `content` for a styled dialog: at least style.width wide, with the standard
 *  padding around it. Takes ownership of `content`. */
QWidget* StyledDialogContent(QWidget* content, DialogStyle style = kErrorDialogStyle);

/** Everything showCustomDialog needs. */
struct CustomDialogOptions {
  QString title;
  /** The dialog's content; the dialog takes ownership. May be null. */
  QWidget* content = nullptr;
  /** Text of the button that closes the dialog with "no"; empty: no such button. */
  QString dismissText;
  /** Text of the button that closes it with "yes"; empty: no such button. */
  QString confirmText;
  Importance confirmImportance = Importance::High;
  /** Requested size; an empty size leaves it to the content. */
  QSize size;
  /** Asked before a "yes" closes the dialog; returning false keeps it open (for
   *  example while a required field is empty). */
  std::function<bool()> canConfirm;
  /** Called exactly once when the dialog closes, by a button, a key or the window's
   *  close button: true for the confirm button, false otherwise. Not called when the
   *  dialog is destroyed together with its window. */
  std::function<void(bool confirmed)> onClosed;
  /** Y answers yes, N answers no and Return answers yes while the dialog is open. */
  bool yesNoKeys = false;
};

/** Shows a custom dialog: `content` above a centred row of [dismiss][confirm]. */
QDialog* showCustomDialog(QWidget* window, CustomDialogOptions options);

/** The button of a dialog made here with that text (tests and callers that disable it). */
QPushButton* dialogButton(QDialog* dialog, const QString& text);

/** The styled error box: "Error", the text centred in the theme's error colour, "OK";
 *  400 × 150. */
QDialog* ShowStyledError(const QString& errorText, QWidget* window);

/** Notification kinds; other values show no icon and no marker. */
enum NotificationKind : int {
  kNotifySuccess = 0,
  kNotifyInfo = 1,
  kNotifyWarning = 2,
  kNotifyError = 3,
};

/**
 * A notification: a coloured marker bar and a 48 × 48 icon for the kind, the title in
 * bold, the wrapped message and one "OK" of high importance; 400 × 200. It stays until
 * OK (or the window's close button); then `onClosed` runs.
 */
QDialog* showNotification(QWidget* window, int kind, const QString& title, const QString& message,
                          std::function<void()> onClosed = {});

/** showNotification of kind error titled "Error". */
QDialog* showErrorDialog(QWidget* window, const QString& errorText);

/**
 * The yes/no question: the wrapped message, "No" and "Yes"; Y, N and Return answer it
 * while it is open. `callback` gets the answer exactly once (closing it otherwise
 * counts as no).
 */
QDialog* showConfirmDialog(QWidget* window, const QString& title, const QString& message,
                           std::function<void(bool)> callback);

/** A plain yes/no question ("No" first and focused, so Return does not confirm a
 *  destructive action by accident). `callback` gets the answer exactly once. */
QDialog* showConfirmation(QWidget* window, const QString& title, const QString& message,
                          std::function<void(bool)> callback);

/** A plain information box with the wrapped message and "OK". */
QDialog* showInformation(QWidget* window, const QString& title, const QString& message,
                         std::function<void()> onClosed = {});

/** A plain error box: error icon, the wrapped text and "OK", titled "Error". */
QDialog* showError(QWidget* window, const QString& errorText, std::function<void()> onClosed = {});

/**
 * The scrolling list of the program's dialogs: a scroll area whose content is a column
 * the caller fills through `*rows`. A stretch stays last, so rows stack at the top;
 * add them with appendRow.
 */
QScrollArea* scrollingColumn(QVBoxLayout** rows, const QString& accessibleName, int margin = 0);
/** Puts a row at the end of a scrollingColumn (above its stretch). */
void appendRow(QVBoxLayout* rows, QWidget* row);

}  // namespace parlenza::ui
