#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace parlenza::ui {

class LongTextView;
class MarkdownView;
class StreamingIndicator;

/** The look of a bubble for a role. */
struct MessageStyle {
  QColor fill;
  QColor border;
  int borderWidth = 2;
  QColor nameColor;
  int cornerRadius = 12;
};

/** "user" gets the lighter fill 50, 70, 95; every other role 40, 55, 75. */
MessageStyle getMessageStyle(const std::string& role);

/**
 * One message: a rounded, outlined background holding a header (the name "You:" or
 * "Parlen:", the time, a copy button) above the message rendered as Markdown. The time
 * is formatted once, when the bubble is made (or given a clock). Links in the text are
 * reported through linkActivated, never opened here.
 */
class MessageBubble : public QWidget {
  Q_OBJECT
 public:
  MessageBubble(const std::string& role, const std::string& text, const base::Timestamp& timestamp,
                std::function<void()> onCopyTap, QWidget* parent = nullptr);

  /** Replaces the text and lays the bubble out again (only this bubble). */
  void SetText(const std::string& text);
  /** The message's text; for a message too long for Markdown (chat::exceedsMarkdownLimit)
   *  only the part that is drawn; the conversation holds the whole text. */
  const std::string& GetText() const { return text_; }
  /** The length of the whole message in bytes. */
  std::size_t textSize() const { return textSize_; }
  /** The message without its markup, as assistive technology reads it. */
  QString plainText() const;
  const std::string& role() const { return role_; }
  const base::Timestamp& timestamp() const { return timestamp_; }
  const MessageStyle& messageStyle() const { return style_; }

  /** The clock the time label is formatted against; formats the label again. */
  void setNowProvider(std::function<base::Timestamp()> now);
  /** Repaints the bubble; may be called from any thread. */
  void Refresh();

  QLabel* nameLabel() const { return nameLabel_; }
  /** The time label (null on a streaming bubble, which shows the dots instead). */
  QLabel* timeLabel() const { return timeLabel_; }
  QPushButton* copyButton() const { return copyButton_; }
  /** A quiet line under the message (the model's speed under a reply); empty hides it. */
  void setFootnote(const QString& text);
  /** The footnote line (null until one is set). */
  QLabel* footnoteLabel() const { return footnoteLabel_; }
  /** A collapsed "Reasoning" section under the message showing `text` when opened;
   *  empty removes nothing but hides it. */
  void setReasoning(const QString& text);
  /** The section's toggle and its text (null until reasoning is set). */
  QPushButton* reasoningToggle() const { return reasoningToggle_; }
  QLabel* reasoningLabel() const { return reasoningLabel_; }
  /** Header actions beside the copy button: "Edit" on the user's messages, "Regenerate"
   *  on the last reply. A null action hides the button. */
  void setEditAction(std::function<void()> action);
  void setRegenerateAction(std::function<void()> action);
  QPushButton* editButton() const { return editButton_; }
  QPushButton* regenerateButton() const { return regenerateButton_; }
  /** The message's Markdown view; a message over chat::kMarkdownPieceBytes is drawn in
   *  several, and this one holds its first piece. */
  MarkdownView* messageText() const { return messageText_; }
  /** Every Markdown view of the message in order, messageText() first. */
  std::vector<MarkdownView*> markdownPieces() const;
  /** The plain-text view of a message too long for Markdown (null until there is one). */
  LongTextView* longText() const { return longText_; }
  /** The line under such a message that says how much of it is drawn (null until then). */
  QLabel* longTextNote() const { return longTextNote_; }

 signals:
  /** A link in the message was clicked. */
  void linkActivated(const QString& url);
  /** The "Copy" button of a code block in the message was clicked. */
  void copyCodeRequested(const QString& code);

 protected:
  struct StreamingTag {};
  /** The streaming form: the header shows `indicator` instead of the time and the text
   *  is not placed until showText(). */
  MessageBubble(StreamingTag, const std::string& role, const std::string& text,
                std::function<void()> onCopyTap, StreamingIndicator* indicator, QWidget* parent);

  void paintEvent(QPaintEvent* event) override;
  /** Puts the message text under the header (the streaming form holds it back). */
  void showText();
  bool textShown() const { return textShown_; }
  QVBoxLayout* bodyLayout() const { return messageContainer_; }
  /** The text changed while it is held back (the streaming form may show it its own way). */
  virtual void heldTextChanged() {}

 private:
  void build(StreamingIndicator* indicator);
  void formatTime();
  void headerAction(QPushButton*& button, std::function<void()>& action, const QString& text,
                    const char* objectName);
  void keepText(const std::string& text);
  void renderText();
  /** The text the Markdown views are given. */
  std::string markdownSource() const;
  MarkdownView* newMarkdownView();

  std::string role_;
  std::string text_;
  std::size_t textSize_ = 0;
  mutable std::optional<QString> plainText_;
  base::Timestamp timestamp_;
  std::function<void()> onCopyTap_;
  std::function<base::Timestamp()> now_;
  MessageStyle style_;

  QVBoxLayout* messageContainer_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* timeLabel_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  MarkdownView* messageText_ = nullptr;
  std::vector<MarkdownView*> laterPieces_;
  LongTextView* longText_ = nullptr;
  QLabel* longTextNote_ = nullptr;
  QLabel* footnoteLabel_ = nullptr;
  QHBoxLayout* header_ = nullptr;
  QPushButton* editButton_ = nullptr;
  QPushButton* regenerateButton_ = nullptr;
  std::function<void()> editAction_;
  std::function<void()> regenerateAction_;
  QPushButton* reasoningToggle_ = nullptr;
  QLabel* reasoningLabel_ = nullptr;
  bool textShown_ = false;
};

/**
 * The bubble of a reply that is still arriving: three moving dots instead of the time,
 * and no text until StopStreaming, which shows the last text given to SetText.
 */
class StreamingMessageBubble : public MessageBubble {
  Q_OBJECT
 public:
  StreamingMessageBubble(const std::string& role, const std::string& text,
                         std::function<void()> onCopyTap, QWidget* parent = nullptr);

  /** Starts the dots. */
  void StartStreaming();
  /** Stops the dots and shows the text; later calls do nothing more. */
  void StopStreaming();
  /** True until StopStreaming: the text is held back. */
  bool isStreaming() const { return !textShown(); }
  StreamingIndicator* streamingIndicator() const { return indicator_; }

  /** While the model reasons, the bubble shows "Thinking…" and the whole seconds since it
   *  began to; off hides it (the count goes on from where it was if it starts again). */
  void setThinking(bool on);
  /** The "Thinking…" line (hidden unless the model is reasoning). */
  QLabel* thinkingLabel() const { return thinkingLabel_; }

  /** Shows the text as it arrives instead of holding it back until StopStreaming. Only the
   *  newest part is parsed again on each SetText: what lies before the last blank line outside
   *  a code block stays as it was drawn. */
  void setShowWhileStreaming(bool on);
  bool showsWhileStreaming() const { return live_ != nullptr; }
  /** The views the arriving text is drawn in, in order (the last one is redrawn on each
   *  SetText); empty while the text is held back. */
  std::vector<MarkdownView*> liveViews() const;
  /** The plain-text view of an arriving text too long for Markdown (null otherwise). */
  LongTextView* liveLongText() const { return liveLong_; }

 protected:
  void heldTextChanged() override;

 private:
  void showThinkingTime();
  void renderLive();
  void clearLive();
  MarkdownView* addLiveView();

  StreamingIndicator* indicator_;
  QLabel* thinkingLabel_ = nullptr;
  QTimer* thinkingTimer_ = nullptr;
  QElapsedTimer thinkingClock_;

  // Shown while streaming: the settled part in pieces that are never parsed again, the rest
  // in the last view.
  QWidget* live_ = nullptr;
  QVBoxLayout* liveLayout_ = nullptr;
  std::vector<MarkdownView*> liveSettled_;
  MarkdownView* liveTail_ = nullptr;
  LongTextView* liveLong_ = nullptr;
  std::string liveSettledText_;
};

/** A bubble stamped now. */
MessageBubble* NewMessageBubble(const std::string& role, const std::string& text,
                                std::function<void()> onCopyTap);
/** A bubble with the given time. */
MessageBubble* NewMessageBubbleWithTime(const std::string& role, const std::string& text,
                                        const base::Timestamp& time,
                                        std::function<void()> onCopyTap);
/** A streaming bubble (indicator stopped until StartStreaming). */
StreamingMessageBubble* NewStreamingMessageBubble(const std::string& role, const std::string& text,
                                                  std::function<void()> onCopyTap);

}  // namespace parlenza::ui
