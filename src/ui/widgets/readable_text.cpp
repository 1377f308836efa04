/*
 * Lets a screen reader read widgets that draw their own text. A factory picks an accessible
 * interface by class name: Markdown and long-text views get a static text element with a text
 * interface, and message bubbles get a group with a description. The template asks its view for
 * the text, selection and character positions on each call and keeps no copy, so answers follow
 * the view's current state. The factory takes effect once installReadableTextAccessibility has
 * run.
 */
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
  // Parsing uses kMarkdownFeatures, so a tag typed in a message is heard as text instead of being
  // dropped as HTML.
  doc.setMarkdown(markdown, kMarkdownFeatures);
  return doc.toPlainText();
}

namespace {

// The text interface over a plain text with one selection: a reader steps through the
// text, hears what is selected and can select.
template <typename View>
class PlainTextInterface : public QAccessibleTextInterface {
 public:
  // Supplied by the subclass; everything below goes through it, so this class holds no state that
  // could go stale.
  virtual View* view() const = 0;
  QString plain() const { return view()->plainText(); }

  void selection(int index, int* start, int* end) const override {
    const detail::TextSelection s = view()->accessibleSelection();
    // There is at most one selection, so only index 0 can have a range. Equal ends mean a bare
    // cursor, reported as 0 to 0 here and as a count of 0 below.
    const bool any = index == 0 && s.start != s.end;
    *start = any ? s.start : 0;
    *end = any ? s.end : 0;
  }
  int selectionCount() const override {
    const detail::TextSelection s = view()->accessibleSelection();
    return s.start != s.end ? 1 : 0;
  }
  // Adding replaces the current selection, since the view holds a single one.
  void addSelection(int start, int end) override { view()->setAccessibleSelection(start, end); }
  void removeSelection(int index) override {
    if (index == 0) view()->clearSelection();
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) view()->setAccessibleSelection(start, end);
  }
  int cursorPosition() const override { return view()->accessibleSelection().cursor; }
  void setCursorPosition(int position) override {
    // An empty range at the position moves the cursor and drops what was selected.
    view()->setAccessibleSelection(position, position);
  }
  // The end is exclusive: start 3 and end 7 give the four characters 3 to 6.
  QString text(int start, int end) const override { return plain().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(plain().size()); }
  // The reader speaks in screen coordinates.
  QRect characterRect(int offset) const override {
    const QRect box = view()->accessibleCharacterRect(offset);
    // A null box is passed on as null; mapping it would turn it into a real-looking place on the
    // screen.
    return box.isNull() ? QRect() : QRect(view()->mapToGlobal(box.topLeft()), box.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = view()->mapFromGlobal(point);
    // Points outside the view give -1, meaning no character.
    return view()->rect().contains(local) ? view()->accessibleOffsetAt(local) : -1;
  }
  void scrollToSubstring(int, int) override {}
  // The whole text is reported as one run without attributes, so a reader asking at any offset
  // gets the range from 0 to the end.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }
};

/** A view that draws its text itself, read by assistive technology as its plain text. */
template <typename View>
class PlainViewAccessible : public QAccessibleWidget, public PlainTextInterface<View> {
 public:
  explicit PlainViewAccessible(View* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

  // The cast relies on the factory, which creates this class only for an object whose class name
  // matches View.
  View* view() const override { return static_cast<View*>(widget()); }
  // This override hides the two-argument text() of the other base; the using line below brings it
  // back into scope.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Value) return this->plain();
    return QAccessibleWidget::text(t);
  }
  using PlainTextInterface<View>::text;
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: with two base classes the text interface lies at its own address within
    // the object, and a plain this returned as void* would point to the wrong part.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
};

class MessageBubbleAccessible : public QAccessibleWidget {
 public:
  explicit MessageBubbleAccessible(MessageBubble* bubble)
      : QAccessibleWidget(bubble, QAccessible::Grouping) {}

  QString text(QAccessible::Text t) const override {
    // Only the description is answered here; name, value and the rest stay with QAccessibleWidget.
    if (t == QAccessible::Description) return static_cast<MessageBubble*>(widget())->plainText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* readableTextFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("parlenza::ui::MarkdownView"))
    return new PlainViewAccessible<MarkdownView>(static_cast<MarkdownView*>(object));
  if (className == QLatin1String("parlenza::ui::LongTextView"))
    return new PlainViewAccessible<LongTextView>(static_cast<LongTextView*>(object));
  // Both bubble classes share one interface, as a streaming bubble is a MessageBubble too.
  if (className == QLatin1String("parlenza::ui::MessageBubble") ||
      className == QLatin1String("parlenza::ui::StreamingMessageBubble"))
    return new MessageBubbleAccessible(static_cast<MessageBubble*>(object));
  // Null tells Qt that this factory does not handle the class, so it goes on looking elsewhere.
  return nullptr;
}

}  // namespace

void installReadableTextAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(readableTextFactory); });
}

}  // namespace parlenza::ui
