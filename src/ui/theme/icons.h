#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace parlenza::ui {

/**
 * The program's icon of that name, drawn from vector paths in the foreground colour
 * on transparent (disabled: the theme's disabled colour), sharp at any size and pixel
 * ratio; rendered pixmaps are cached per name, size and mode. QIcon::name() returns
 * `name`, so code and tests can tell which icon a button shows. Unknown names give a
 * null icon. GUI thread only, like every pixmap.
 *
 * Names: history, viewRestore, mediaPlay, mediaPause, arrowForward, cancel, file,
 * storage, document, folderOpen, confirm, computer, info, contentCopy, contentAdd,
 * contentCut, contentPaste, checkButton, delete, documentCreate, documentSave,
 * chevronsRight, moreVertical, warning, error, search, menu, settings, download, mailSend, help.
 */
QIcon themeIcon(const QString& name);

/** Every name themeIcon knows. */
QStringList themeIconNames();

}  // namespace parlenza::ui
