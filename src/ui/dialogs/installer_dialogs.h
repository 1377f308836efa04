#pragma once

#include <QDialog>
#include <QString>

namespace parlenza::appcore {
class ProgressDialogModel;
}

namespace parlenza::ui {

/**
 * Shows an installer's progress dialog over `window` for as long as `model` lives: the
 * title, a separator, the steps line, the status and detail lines and the bar, with one
 * "Cancel"; 500 × 250. It appears while the model says it is visible and hides when the
 * installer hides it; the user's "Cancel" (or closing it) is handed to the model. The
 * dialog goes away with the model.
 */
void followProgressDialog(QWidget* window, appcore::ProgressDialogModel* model);

/** The installer's small message dialog: the title, a separator and the message centred
 *  and wrapped, with "OK"; 400 × 150. Returns at once. */
QDialog* showStyledInfo(QWidget* window, const QString& title, const QString& message);

}  // namespace parlenza::ui
