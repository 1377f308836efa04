#include "ui/widgets/readable_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocument>
#include <mutex>

#include "ui/widgets/long_text_view.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {

QString plainTextOfMarkdown(const QString& markdown) {
  QTextDocument doc;
  doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  return doc.toPlainText();
}

namespace {

// The text interface over a fixed plain text: enough for a reader to step through it.
class PlainTextInterface : public QAccessibleTextInterface {
 public:
  virtual QString plain() const = 0;

  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return plain().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(plain().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
};

/** A view that draws its text itself, read by assistive technology as its plain text. */
template <typename View>
class PlainViewAccessible : public QAccessibleWidget, public PlainTextInterface {
 public:
  explicit PlainViewAccessible(View* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

  QString plain() const override { return static_cast<View*>(widget())->plainText(); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Value) return plain();
    return QAccessibleWidget::text(t);
  }
  using PlainTextInterface::text;
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
};

class MessageBubbleAccessible : public QAccessibleWidget {
 public:
  explicit MessageBubbleAccessible(MessageBubble* bubble)
      : QAccessibleWidget(bubble, QAccessible::Grouping) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return static_cast<MessageBubble*>(widget())->plainText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* readableTextFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("parlenza::ui::MarkdownView"))
    return new PlainViewAccessible<MarkdownView>(static_cast<MarkdownView*>(object));
  if (className == QLatin1String("parlenza::ui::LongTextView"))
    return new PlainViewAccessible<LongTextView>(static_cast<LongTextView*>(object));
  if (className == QLatin1String("parlenza::ui::MessageBubble") ||
      className == QLatin1String("parlenza::ui::StreamingMessageBubble"))
    return new MessageBubbleAccessible(static_cast<MessageBubble*>(object));
  return nullptr;
}

}  // namespace

void installReadableTextAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(readableTextFactory); });
}

}  // namespace parlenza::ui
