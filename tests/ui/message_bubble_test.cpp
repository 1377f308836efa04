// Message bubbles, the streaming indicator, the chat column's layouts and the Markdown
// text inside a bubble.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "ui/theme/theme.h"
#include "ui/widgets/layouts.h"
#include "ui/widgets/markdown_view.h"
#include "ui/widgets/message_bubble.h"
#include "ui/widgets/streaming_indicator.h"

namespace parlenza::ui {
namespace {

/** Counts the paint events a widget receives. */
class PaintCounter : public QObject {
 public:
  // The filter sees events sent to w itself, not those of its children, so a child that repaints
  // alone does not raise its parent's count.
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False lets the event go on to the widget, which still paints as usual.
    return false;
  }
};

class BubbleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { applyTheme(*qApp); }

  // A chat column as the window builds it: rows of an adaptive layout in a full-width
  // layout, inside a shown window `width` wide.
  struct Column {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    // The constructor hands this layout to the widget, which then owns it; the raw pointer is
    // valid as long as the widget is.
    FullWidthLayout* layout = NewFullWidthLayout(60);
    std::vector<QWidget*> holders;

    explicit Column(int width) {
      widget->setLayout(layout);
      widget->resize(width, 600);
    }
    // The holder's layout takes the bubble and the column's layout takes the holder, so destroying
    // the column's widget frees them all and tests do not delete their bubbles. The 0.85 is the
    // share the width test relies on: a 1000-wide column gives an 850-wide bubble.
    void add(QWidget* bubble, MessageAlignment alignment) {
      auto* holder = new QWidget;
      auto* adaptive = NewAdaptiveMessageLayout(0.55f, 0.85f, alignment);
      holder->setLayout(adaptive);
      adaptive->addWidget(bubble);
      layout->addWidget(holder);
      holders.push_back(holder);
    }
    void show() {
      widget->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
      settle();
    }
    // Several rounds are run because handling one layout request can post another, as a change
    // works its way from a bubble through its holder to the column.
    void settle() {
      // Layout requests are posted; deliver them.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
  };
};

TEST_F(BubbleTest, UserAndOtherRolesLookAsTheirRole) {
  struct Case {
    std::string role;
    QColor fill;
    QString name;
  };
  for (const Case& c : std::vector<Case>{{"user", {50, 70, 95}, "You:"},
                                         {"assistant", {40, 55, 75}, "Parlen:"},
                                         {"system", {40, 55, 75}, "Parlen:"}}) {
    SCOPED_TRACE(c.role);
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    // A black window behind the bubble gives the pixels outside its rounded corners a known
    // colour.
    pal.setColor(QPalette::Window, Qt::black);
    window.setPalette(pal);
    auto* bubble = new MessageBubble(c.role, "Hello", base::Timestamp::now(), {}, &window);
    EXPECT_EQ(bubble->nameLabel()->text(), c.name);
    EXPECT_EQ(bubble->nameLabel()->palette().color(QPalette::WindowText), QColor(150, 200, 160));
    EXPECT_EQ(bubble->nameLabel()->font().pixelSize(), 13);
    EXPECT_TRUE(bubble->nameLabel()->font().bold());
    EXPECT_EQ(bubble->timeLabel()->font().pixelSize(), 11);
    EXPECT_TRUE(bubble->timeLabel()->font().italic());
    // No layout manages the bubble here, so it gets its size by hand. The window is cut to the
    // same height, so image rows count from the bubble's own top and bottom.
    bubble->setGeometry(0, 0, 300, bubble->heightForWidth(300));
    window.resize(300, bubble->height());
    const QImage image = window.grab().toImage();
    // Three sample points tell the parts apart: near the bottom edge for the fill, the middle of
    // the top row for the outline, and the very corner, where the window's black must show
    // through.
    EXPECT_EQ(image.pixelColor(20, image.height() - 6), c.fill) << "the fill";
    EXPECT_EQ(image.pixelColor(150, 0), QColor(150, 200, 160)) << "the outline";
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0)) << "rounded corner";
  }
}

TEST_F(BubbleTest, TimeIsFormattedAgainstTheGivenClock) {
  const base::Timestamp now = base::Timestamp::fromUnix(1750000000);  // mid-June 2025
  struct Case {
    base::Timestamp time;
    const char* pattern;
  };
  // The same day gives the time alone, 60 days back (April) adds month and day, and 400 days back
  // (May 2024) adds the year. The patterns leave hours and days open, so the machine's time zone
  // does not matter.
  for (const Case& c : std::vector<Case>{
           {now, R"(^\d{1,2}:\d\d (AM|PM)$)"},
           {now.addDays(-60), R"(^[A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d\d (AM|PM)$)"},
           {now.addDays(-400), R"(^[A-Z][a-z]{2} \d{1,2}, 2024 \d{1,2}:\d\d (AM|PM)$)"}}) {
    MessageBubble bubble("assistant", "x", c.time, {});
    // The bubble is built before it gets this clock, so the label has to be formatted again when
    // the provider is set; it is read only afterwards.
    bubble.setNowProvider([now] { return now; });
    const QString text = bubble.timeLabel()->text();
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(text).hasMatch())
        << text.toStdString();
  }
}

TEST_F(BubbleTest, CopyButtonRunsTheCopyAction) {
  int copies = 0;
  MessageBubble bubble("assistant", "Some **text**", base::Timestamp::now(), [&] { ++copies; });
  QPushButton* copy = bubble.copyButton();
  EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy message"));
  EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy message"));
  EXPECT_EQ(copy->icon().name(), QStringLiteral("contentCopy"));
  EXPECT_EQ(copy->property("importance").toString(), QStringLiteral("low"));
  // The click is aimed at the middle of the button, so the bubble needs a real size and must be
  // shown first.
  bubble.resize(300, 100);
  bubble.show();
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(copies, 1);
  // The text handed back is the Markdown source with its asterisks, not the text as drawn.
  EXPECT_EQ(bubble.GetText(), "Some **text**");
}

TEST_F(BubbleTest, StreamingBubbleHoldsItsTextUntilStreamingStops) {
  StreamingMessageBubble bubble("assistant", "", {});
  EXPECT_EQ(bubble.timeLabel(), nullptr) << "the dots take the time's place";
  bubble.StartStreaming();
  EXPECT_TRUE(bubble.streamingIndicator()->IsStreaming());
  bubble.SetText("first part");
  // Each call carries the whole text so far and replaces the last one; appending would show "first
  // part" twice after the stop.
  bubble.SetText("first part and the rest");
  bubble.resize(300, 200);
  bubble.show();
  EXPECT_TRUE(bubble.isStreaming());
  EXPECT_FALSE(bubble.messageText()->isVisible());
  // Taken while the message text is hidden, so the larger height after the stop shows that the
  // text now gets room.
  const int heightWhileStreaming = bubble.heightForWidth(300);

  bubble.StopStreaming();
  EXPECT_FALSE(bubble.isStreaming());
  EXPECT_FALSE(bubble.streamingIndicator()->IsStreaming());
  EXPECT_TRUE(bubble.messageText()->isVisible());
  EXPECT_EQ(bubble.messageText()->markdown(), QStringLiteral("first part and the rest"));
  EXPECT_GT(bubble.heightForWidth(300), heightWhileStreaming);
  bubble.StopStreaming();  // a second stop changes nothing
  EXPECT_TRUE(bubble.messageText()->isVisible());
}

TEST_F(BubbleTest, IndicatorRunsOneTimerAndComesToRest) {
  StreamingIndicator indicator;
  EXPECT_EQ(indicator.sizeHint(), QSize(34, 18));
  indicator.Start();
  // The phase grows by 0.25 a tick, so passing 0.4 takes two ticks (0.25, then 0.5) and shows that
  // the timer repeats.
  ASSERT_TRUE(QTest::qWaitFor([&] { return indicator.phase() > 0.4; }, 2000));
  const double phase = indicator.phase();
  indicator.Start();  // already running: no restart, no second timer
  // A restart would set the phase back to zero; it may only stay or grow.
  EXPECT_GE(indicator.phase(), phase);
  EXPECT_EQ(indicator.findChildren<QTimer*>().size(), 1);
  // One tick adds 0.25: a second timer would double the pace.
  const double before = indicator.phase();
  QTest::qWait(250);
  // At 25 ms a tick, 250 ms holds ten ticks, and one more may fall at the edge, hence eleven. Two
  // timers would give about twenty. The tiny addend absorbs rounding in the division.
  const double ticks = (indicator.phase() - before) / 0.25;
  EXPECT_LE(ticks, 11.0 + 1e-9) << "at most one tick per 25 ms";

  indicator.Stop();
  indicator.Stop();
  EXPECT_FALSE(indicator.IsStreaming());
  EXPECT_EQ(indicator.phase(), 0.0);
  // At rest the three dots stand at different heights, not in a row. The values have two decimals,
  // which the tolerance of 0.01 allows for.
  const double restY[] = {5.0, 8.22, 9.93};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(indicator.dotPosition(k).x(), 13.0 * k);
    EXPECT_NEAR(indicator.dotPosition(k).y(), restY[k], 0.01);
  }
  const double phaseAfterStop = indicator.phase();
  // Long enough for two ticks of 25 ms, so a timer still running would have moved the phase.
  QTest::qWait(60);
  EXPECT_EQ(indicator.phase(), phaseAfterStop) << "stopped means stopped";
}

TEST_F(BubbleTest, DotsNeverRiseAboveTheTop) {
  StreamingIndicator indicator;
  indicator.Start();
  // The smallest y seen, which is the highest point on screen since y grows downwards. It starts
  // well above any real position so that the first sample replaces it.
  double lowest = 100;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The samples are taken inside the wait's condition, which is polled while the timer runs.
        // Passing phase 2.0 takes nine ticks, as eight reach exactly 2.0.
        for (int k = 0; k < 3; ++k) lowest = std::min(lowest, indicator.dotPosition(k).y());
        return indicator.phase() > 2.0;
      },
      3000));
  EXPECT_GE(lowest, 0.0);
  EXPECT_LT(lowest, 2.0) << "the dots do bob up";
}

TEST_F(BubbleTest, RunningIndicatorRepaintsOnlyItself) {
  Column column(600);
  auto* bubble = NewStreamingMessageBubble("assistant", "", {});
  column.add(bubble, MessageAlignment::Left);
  column.show();
  // Created only after the column is on screen, so the paints of the first showing are not
  // counted.
  PaintCounter bubblePaints(bubble), columnPaints(column.widget.get()),
      indicatorPaints(bubble->streamingIndicator());
  bubble->StartStreaming();
  // Six paints prove that the dots are moving; without them the zero counts below would say
  // nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return indicatorPaints.count >= 6; }, 3000));
  EXPECT_EQ(bubblePaints.count, 0);
  EXPECT_EQ(columnPaints.count, 0);
  bubble->StopStreaming();
}

TEST_F(BubbleTest, BubbleWidthIsAShareOfTheColumnButAtLeast200) {
  struct Case {
    int column;
    MessageAlignment alignment;
    int width;
    int x;
  };
  // The width is 0.85 of the column with a floor of 200: 1000 gives 850 and 300 gives 255, while
  // 200 would give 170 and so takes the floor. A right-aligned bubble starts at what is left over:
  // 1000 - 850 = 150 and 300 - 255 = 45.
  for (const Case& c : std::vector<Case>{{200, MessageAlignment::Left, 200, 0},
                                         {200, MessageAlignment::Right, 200, 0},
                                         {1000, MessageAlignment::Left, 850, 0},
                                         {1000, MessageAlignment::Right, 850, 150},
                                         {300, MessageAlignment::Right, 255, 45}}) {
    SCOPED_TRACE(c.column);
    Column column(c.column);
    auto* bubble = NewMessageBubble(c.alignment == MessageAlignment::Right ? "user" : "assistant",
                                    "A message with a few words in it", {});
    column.add(bubble, c.alignment);
    column.show();
    EXPECT_EQ(bubble->width(), c.width);
    EXPECT_EQ(bubble->x(), c.x);
    EXPECT_EQ(bubble->height(), bubble->heightForWidth(c.width)) << "as high as it needs";
  }
}

TEST_F(BubbleTest, FullWidthLayoutStacksRowsAndAddsItsPaddingBelow) {
  // With no rows the padding is all that remains, so both the minimum height and the height for a
  // width are 60.
  FullWidthLayout empty(60);
  EXPECT_EQ(empty.minimumSize(), QSize(0, 60));
  EXPECT_EQ(empty.heightForWidth(500), 60);

  QWidget column;
  auto* layout = NewFullWidthLayout(60);
  column.setLayout(layout);
  auto* first = newVerticalSpacing(30);
  auto* second = new QLabel(QStringLiteral("row"));
  layout->addWidget(first);
  layout->addWidget(second);
  const int secondHeight = second->minimumSizeHint().height();
  EXPECT_EQ(layout->minimumSize().height(), 30 + secondHeight + 60);
  // Given exactly the height it asks for, the column has no spare room, so the rows' positions
  // follow from their own heights: the first ends at 30, where the second begins.
  column.resize(400, layout->heightForWidth(400));
  column.show();
  QApplication::processEvents();
  EXPECT_EQ(first->geometry(), QRect(0, 0, 400, 30));
  EXPECT_EQ(second->geometry(), QRect(0, 30, 400, secondHeight));
  // This spacer joins no layout and has no parent, so the test has to free it itself.
  std::unique_ptr<QWidget> spacer(newVerticalSpacing(16));
  EXPECT_EQ(spacer->minimumSize(), QSize(1, 16));
}

TEST_F(BubbleTest, ChangingOneBubbleLaysOutNoOtherText) {
  Column column(700);
  std::vector<MessageBubble*> bubbles;
  for (int i = 0; i < 3; ++i) {
    bubbles.push_back(NewMessageBubble(i == 1 ? "user" : "assistant",
                                       std::string(400, 'a' + char(i)) + " end", {}));
    column.add(bubbles.back(), i == 1 ? MessageAlignment::Right : MessageAlignment::Left);
  }
  column.show();
  // Read after the column has settled: laying out the text for the first showing is expected, and
  // only passes after this point count against the change.
  const int firstPasses = bubbles[0]->messageText()->layoutPasses();
  const int lastPasses = bubbles[2]->messageText()->layoutPasses();
  const int oldHeight = bubbles[1]->height();

  // Longer text and two more paragraphs make sure that the middle bubble changes height, which
  // forces the row below to move. Moving must not cost that row a new text layout.
  bubbles[1]->SetText(std::string(2000, 'z') + "\n\nmore\n\nand more");
  column.settle();
  EXPECT_GT(bubbles[1]->height(), oldHeight) << "the changed bubble grew";
  EXPECT_GE(column.holders[2]->y(), column.holders[1]->y() + bubbles[1]->height())
      << "the row below moved down";
  EXPECT_EQ(bubbles[0]->messageText()->layoutPasses(), firstPasses);
  EXPECT_EQ(bubbles[2]->messageText()->layoutPasses(), lastPasses);
}

TEST_F(BubbleTest, LinksAreReportedNotOpened) {
  MarkdownView view;
  view.setMarkdown(QStringLiteral("[site](https://example.com/page)"));
  view.resize(300, view.heightForWidth(300));
  view.show();
  QString reported;
  QObject::connect(&view, &MarkdownView::linkActivated,
                   [&](const QString& url) { reported = url; });
  // Find a point on the link text.
  QPoint onLink(-1, -1);
  auto* layout = view.document()->documentLayout();
  // Steps along the middle line pixel by pixel until the layout names a link there; anchorAt gives
  // an empty string elsewhere. The view is as high as its single line needs, so half its height
  // falls on the text.
  for (int x = 0; x < 100 && onLink.x() < 0; ++x)
    if (!layout->anchorAt(QPointF(x, view.height() / 2.0)).isEmpty())
      onLink = QPoint(x, view.height() / 2);
  // Without a hit the point is still (-1, -1), and a click there would miss the view.
  ASSERT_GE(onLink.x(), 0);
  QTest::mouseClick(&view, Qt::LeftButton, {}, onLink);
  EXPECT_EQ(reported, QStringLiteral("https://example.com/page"));
}

TEST_F(BubbleTest, TextCanBeSelectedAndCopied) {
  MarkdownView view;
  view.setMarkdown(QStringLiteral("Copy **me** please"));
  view.resize(300, view.heightForWidth(300));
  view.show();
  const int y = view.height() / 2;
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(0, y));
  // Built by hand so that the event says the left button is held, which makes the move a drag. The
  // button that caused the event is none, as for any mouse move.
  QMouseEvent move(QEvent::MouseMove, QPointF(299, y), view.mapToGlobal(QPointF(299, y)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(299, y));
  // The selection holds the text as drawn, so the asterisks around "me" are gone.
  EXPECT_EQ(view.selectedText(), QStringLiteral("Copy me please"));
  // Key events go to the view, so it takes the focus before Ctrl+C.
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Copy me please"));
}

// What a message says is what its bubble shows: tags written in the text are text (a
// message about HTML or C++ lost everything after "<title>" or "<int>"), and the line
// breaks someone typed stay, outside and inside code, while a reply is Markdown as written.
TEST_F(BubbleTest, TheBubbleShowsTheTextAsWritten) {
  struct Case {
    const char* role;
    std::string text;
    std::string shown;
  };
  // The same two lines appear for both roles: the user's line break stays, while in the reply it
  // becomes a space, as Markdown has it. A paragraph break reads as one newline, because the plain
  // text puts one between blocks, and list items lose their dash, because the marker is not part
  // of the text.
  const std::vector<Case> cases = {
      {"assistant", "Put a <title> element inside <head> of the page.\n\nstd::vector<int> v;",
       "Put a <title> element inside <head> of the page.\nstd::vector<int> v;"},
      {"user", "Is 2 < 3 > 1? Show <b>bold</b> and <img src=\"file:///etc/hostname\"> then more",
       "Is 2 < 3 > 1? Show <b>bold</b> and <img src=\"file:///etc/hostname\"> then more"},
      {"user", "<div>\nblock\n</div>", "<div>\nblock\n</div>"},
      {"user", "first line\nsecond line\r\nthird", "first line\nsecond line\nthird"},
      {"user", "list:\n- a\n- b", "list:\na\nb"},
      {"user", "code:\n```\nx = 1\ny = 2\n```\nafter", "code:\nx = 1\ny = 2\nafter"},
      {"assistant", "first line\nsecond line", "first line second line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + (": " + c.text));
    MessageBubble bubble(c.role, c.text, base::Timestamp::now(), {});
    bubble.resize(500, bubble.heightForWidth(500));
    auto* view = bubble.findChild<MarkdownView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->document(), nullptr);
    QString drawn = view->document()->toPlainText();
    // A break inside a paragraph can be held as a Unicode line separator, so it is turned into a
    // newline and the cases need only one kind.
    drawn.replace(QChar::LineSeparator, u'\n');
    EXPECT_EQ(drawn.toStdString(), c.shown);
    // The bubble's own plain text must agree with what its view draws.
    EXPECT_EQ(bubble.plainText().replace(QChar::LineSeparator, u'\n').toStdString(), c.shown);
  }
}

TEST_F(BubbleTest, ImagesNamedInTheTextAreNotRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("big.png"));
  QImage big(300, 300, QImage::Format_RGB32);
  big.fill(Qt::red);
  ASSERT_TRUE(big.save(path));
  const QString markdown = QStringLiteral("before\n\n![pic](file://%1)\n\nafter").arg(path);

  // A plain document would read the file and make room for it...
  QTextDocument plain;
  plain.setMarkdown(markdown);
  plain.setTextWidth(400);
  // The counter-check: it proves that the picture exists and can be read from this path. Otherwise
  // the next check would also pass for a broken link.
  ASSERT_GT(plain.size().height(), 300);
  // ...the message text does not.
  MarkdownView view;
  view.setMarkdown(markdown);
  // The three short paragraphs fit well under 150 pixels, and a picture 300 high cannot.
  EXPECT_LT(view.heightForWidth(400), 150);
}

TEST_F(BubbleTest, CodeSitsOnADarkerPanelAndWraps) {
  MarkdownView view;
  // The run of 300 letters has no space in it, so it can only wrap by breaking inside the word.
  view.setMarkdown(QStringLiteral("```\n") + QString(300, 'x') + QStringLiteral("\n```"));
  const int height = view.heightForWidth(200);
  EXPECT_GT(height, 3 * view.fontMetrics().lineSpacing()) << "a long code line wraps";
  // Nothing comes before the code, so the document's first block is the code itself.
  const QTextBlock code = view.document()->begin();
  EXPECT_TRUE(code.blockFormat().background().color().isValid());
  // The colour compared against is the fill of a reply's bubble, so the panel stands out darker
  // there.
  EXPECT_LT(code.blockFormat().background().color().lightness(), QColor(40, 55, 75).lightness());
}

}  // namespace
}  // namespace parlenza::ui
