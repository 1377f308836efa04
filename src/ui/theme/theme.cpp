/*
 * Builds plain labels and separator lines and combines them into the Theme Settings dialog.
 * showThemeDialog gets its body from themeDialogContent, which uses makeLabel and makeSeparator,
 * and passes it on to showCustomDialog.
 */
#include "ui/theme/theme.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_style.h"

namespace parlenza::ui {

QLabel* makeLabel(const QString& text, int pixelSize, bool bold, bool italic, const QColor& color,
                  QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Labels show program texts and user or server data (titles, paths, error texts):
  // never let Qt read them as markup, which could also make it load files they name.
  label->setTextFormat(Qt::PlainText);
  // Starts from the label's own font, so the family stays and just the size and style change.
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  f.setItalic(italic);
  label->setFont(f);
  if (color.isValid()) setTextColor(label, color);
  return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
  // Works on a copy of the current palette, which keeps the widget's other colours. Both text
  // roles are set because widgets differ in which one they draw with.
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  widget->setPalette(p);
}

QFrame* makeSeparator(Qt::Orientation orientation, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setProperty("separator", true);
  line->setFrameShape(QFrame::NoFrame);
  line->setAutoFillBackground(false);
  // The line is fixed at one pixel across and stretches along its length with the layout.
  if (orientation == Qt::Horizontal) {
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    line->setFixedWidth(1);
    line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  line->setAccessibleName(QStringLiteral("Separator"));
  return line;
}

QWidget* themeDialogContent() {
  // Created without a parent, so whoever receives it must take it over.
  auto* content = new QWidget;
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kPadding);
  QLabel* heading = makeLabel(QStringLiteral("Theme Settings"), kTextSize, true);
  heading->setAlignment(Qt::AlignHCenter);
  box->addWidget(heading);
  box->addWidget(makeSeparator());
  QLabel* note = makeLabel(QStringLiteral("Dark theme is always enabled for optimal contrast."));
  note->setWordWrap(true);
  box->addWidget(note);
  // Takes up spare height, keeping the texts together at the top.
  box->addStretch(1);
  return content;
}

QDialog* showThemeDialog(QWidget* window) {
  CustomDialogOptions options;
  options.title = QStringLiteral("Theme Settings");
  options.content = themeDialogContent();
  options.dismissText = QStringLiteral("Close");
  return showCustomDialog(window, std::move(options));
}

}  // namespace parlenza::ui
