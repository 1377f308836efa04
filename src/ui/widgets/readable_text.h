#pragma once

#include <QString>
#include <QTextDocument>

namespace parlenza::ui {

/**
 * How message text is read as Markdown: GitHub's dialect, with tags written in the text
 * shown as the text they are. A message about HTML or C++ templates ("<title>",
 * "std::vector<int>") would otherwise lose words to tags the view does not draw.
 */
inline constexpr QTextDocument::MarkdownFeatures kMarkdownFeatures{
    QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML};

/** The text a reader hears for Markdown: the rendered words without the markup. */
QString plainTextOfMarkdown(const QString& markdown);

/**
 * Makes the program's text widgets readable by assistive technology: a Markdown view
 * is exposed as static text whose name and value are its plain text (with the text
 * interface for reading it piece by piece), a long plain text likewise, a message
 * bubble as a group whose description is its message's plain text (also while a reply
 * is still arriving and its text is not drawn yet). Installed once; safe to call again.
 */
void installReadableTextAccessibility();

}  // namespace parlenza::ui
