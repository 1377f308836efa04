/*
 * Builds the installer's progress dialog and its small message box on top of showCustomDialog.
 * followProgressDialog ties a dialog to a model: every `changed` signal runs one function that
 * reads the model's state, creates the dialog when it is first needed, writes the texts and the
 * bar, and then hides or reopens it. The closures share one View holding the dialog, its widgets
 * and whether the user has dismissed it. A cancel travels the other way, from the dialog's
 * onClosed to the model.
 */
#include "ui/dialogs/installer_dialogs.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "appcore/runtime_controller.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

// Fine enough that a bar 450 pixels wide moves smoothly.
constexpr int kBarSteps = 1000;

/** A centred line whose text changes: a reader hears the text, and what it is for as its
 *  description. */
QLabel* changingLine(const QString& objectName, const QString& what, bool muted = false,
                     bool italic = false) {
  QLabel* label = makeLabel(QString(), kTextSize, false, italic, muted ? mutedText() : QColor());
  label->setObjectName(objectName);
  // The text comes from outside this function, so it is shown literally and never parsed as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setAccessibleDescription(what);
  return label;
}

// Adds an empty padded column to `parent`, which owns it; the caller only fills the one returned.
QVBoxLayout* paddedColumn(QVBoxLayout* parent) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(kInnerPadding, kInnerPadding, kInnerPadding, kInnerPadding);
  box->setSpacing(kInnerPadding);
  parent->addLayout(box);
  return box;
}

// Pointers into the tree progressContent builds. They own nothing and are valid only as long as
// the dialog that holds that content.
struct ProgressWidgets {
  QLabel* steps = nullptr;
  QLabel* status = nullptr;
  QLabel* detail = nullptr;
  QProgressBar* bar = nullptr;
};

// Returns a widget without a parent, so the caller must hand it on, and fills `w` with the parts
// apply() updates later.
QWidget* progressContent(const QString& title, ProgressWidgets& w) {
  auto* content = new QWidget;
  // Keeps the lines from reflowing as their texts change length.
  content->setMinimumWidth(450);
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(kInnerPadding, kInnerPadding, kInnerPadding, kInnerPadding);
  box->setSpacing(kInnerPadding);

  QLabel* heading = makeLabel(title, kTextSize, /*bold=*/true);
  heading->setAlignment(Qt::AlignCenter);
  heading->setAccessibleName(title);
  box->addWidget(heading);
  box->addWidget(makeSeparator());
  w.steps = changingLine("installerSteps", "Steps", /*muted=*/true, /*italic=*/true);
  box->addWidget(w.steps);

  QVBoxLayout* lines = paddedColumn(box);
  w.status = changingLine("installerStatus", "Status");
  w.detail = changingLine("installerDetail", "Detail", /*muted=*/true);
  lines->addWidget(w.status);
  lines->addWidget(w.detail);

  QVBoxLayout* barBox = paddedColumn(box);
  w.bar = new QProgressBar;
  w.bar->setObjectName("installerProgress");
  w.bar->setRange(0, kBarSteps);
  w.bar->setValue(0);
  w.bar->setAccessibleName(QStringLiteral("Progress"));
  barBox->addWidget(w.bar);
  // Takes up spare height below the bar, so the lines above are not pulled apart.
  box->addStretch(1);
  return content;
}

void apply(const appcore::ProgressDialogModel::State& s, const ProgressWidgets& w) {
  w.steps->setText(QString::fromStdString(s.steps));
  w.status->setText(QString::fromStdString(s.status));
  w.detail->setText(QString::fromStdString(s.detail));
  // An empty detail line is hidden so that it leaves no gap above the bar.
  w.detail->setVisible(!s.detail.empty());
  // Out-of-range progress is pinned to the ends and fractions of a step are dropped: 0.3337 gives
  // 333, and 1.2 gives 1000.
  w.bar->setValue(static_cast<int>(std::clamp(s.progress, 0.0, 1.0) * kBarSteps));
}

}  // namespace

void followProgressDialog(QWidget* window, appcore::ProgressDialogModel* model) {
  // Made when the installer first shows it; after the user's cancel it is gone for good.
  struct View {
    QPointer<QDialog> dialog;
    ProgressWidgets widgets;
    bool dismissed = false;
  };
  auto view = std::make_shared<View>();
  // Becomes null when the model is destroyed, so a dialog that closes afterwards does not call
  // into it.
  QPointer<appcore::ProgressDialogModel> guard(model);

  auto sync = [window, guard, view] {
    if (!guard) return;
    const auto& s = guard->state();
    // Builds the dialog only on the first visible state; once dismissed is set, no other is
    // created.
    if (!view->dialog && s.visible && !view->dismissed) {
      CustomDialogOptions options;
      options.title = QString::fromStdString(s.title);
      options.content = progressContent(options.title, view->widgets);
      options.dismissText = QStringLiteral("Cancel");
      options.size = QSize(500, 250);
      options.onClosed = [guard, view](bool) {
        // Only the user closes it this way; the installer hides it.
        view->dismissed = true;
        if (guard) guard->cancel();
      };
      view->dialog = showCustomDialog(window, std::move(options));
      view->dialog->setObjectName("installerProgressDialog");
    }
    // Without a dialog the pointers in view->widgets are unset or belong to deleted widgets, so
    // apply() must not be reached.
    if (!view->dialog) return;
    apply(s, view->widgets);
    if (!s.visible && view->dialog->isVisible()) view->dialog->hide();
    // open(), not show(): hiding it gave up its hold on the window.
    if (s.visible && !view->dialog->isVisible()) view->dialog->open();
  };
  // The model is also the context object, so the connection ends with it.
  QObject::connect(model, &appcore::ProgressDialogModel::changed, model, sync);
  QObject::connect(model, &QObject::destroyed, [view] {
    if (view->dialog) view->dialog->deleteLater();
  });
  // The model may already be visible before this call, and no further change might come to
  // announce it.
  sync();
}

// The outer column has no margins, so the separator spans the content's full width; only the text
// sits in a padded inner column.
QDialog* showStyledInfo(QWidget* window, const QString& title, const QString& message) {
  auto* content = new QWidget;
  content->setMinimumWidth(350);
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kInnerPadding);
  box->addWidget(makeSeparator());
  QLabel* text = makeLabel(message);
  text->setObjectName("styledInfoText");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAccessibleName(message);
  auto* padded = new QVBoxLayout;
  padded->setContentsMargins(kInnerPadding, kInnerPadding, kInnerPadding, kInnerPadding);
  padded->addWidget(text);
  box->addLayout(padded);
  box->addStretch(1);

  CustomDialogOptions options;
  options.title = title;
  options.content = content;
  // The only button is the dismissing one, and with no onClosed set the answer is not reported to
  // anyone.
  options.dismissText = QStringLiteral("OK");
  options.size = QSize(400, 150);
  return showCustomDialog(window, std::move(options));
}

}  // namespace parlenza::ui
