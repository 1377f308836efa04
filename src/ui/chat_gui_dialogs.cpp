// The questions the application core asks the user.

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include "appcore/gui_post.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/dialog_style.h"

namespace parlenza::ui {

void ChatGUI::showQuestion(const appcore::QuestionPtr& question) {
  if (question->settled()) return;
  const QString title = QString::fromStdString(question->title());
  const QString text = QString::fromStdString(question->text());
  auto answer = [question](bool yes) { question->answer(yes); };
  // A "Yes" that destroys something is never the default: Return and Escape decline.
  QDialog* dialog = question->destructive() ? showConfirmation(window_, title, text, answer)
                                            : showConfirmDialog(window_, title, text, answer);
  // A question withdrawn elsewhere (the program quits, a waiting task gave up) takes its
  // dialog away; that may be told on any thread.
  QPointer<QDialog> guard(dialog);
  question->onSettled([this, guard] {
    appcore::postToGui(this, [guard] {
      if (guard && guard->isVisible()) guard->reject();
    });
  });
}

}  // namespace parlenza::ui
