#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace parlenza::ui {

/**
 * Shows the "About Parlenza" dialog over `window` and returns at once: name,
 * version and the folder that holds the user's data above a scroll area (at least
 * 650 × 450) with the product's story, its features, the maker's contact address and
 * web sites, and one "Close" button.
 */
QDialog* showAboutDialog(QWidget* window, const QString& dataFolder);

/**
 * Opens a link of the About dialog: http(s) addresses in the browser, mailto
 * addresses in the mail program; anything else is refused. False when nothing
 * was opened.
 */
bool openAboutLink(const QString& link);

}  // namespace parlenza::ui
