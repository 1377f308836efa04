/*
 * Shows a Markdown text as selectable rich text with clickable links and, above its fenced code, a
 * strip with the language and a "Copy" button. setMarkdown() just stores the text and drops the
 * old document; ensureParsed() builds, styles and scans a new one on first need, and layoutAt()
 * wraps it to a width before painting, measuring or hit testing. Until the first paint a view can
 * answer with an estimated height instead. The strip's widgets are made later from the event loop
 * and match codeGroups_ by index. The cursor, groups, widgets and cached heights belong to one
 * document, so dropDocument() discards them together.
 */
#include "ui/widgets/markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <vector>

#include "chat/code_blocks.h"
#include "ui/theme/custom_dark_theme.h"
#include "ui/widgets/readable_text.h"
#include "ui/widgets/widget_helpers.h"

namespace parlenza::ui {
namespace {

const QColor kCodeBackground(22, 30, 42);
// The strip above a code block that holds its language and the "Copy" button.
const QColor kCodeHeaderBackground(36, 48, 64);
const QColor kCodeLanguageColor(175, 190, 205);
constexpr int kCodeHeaderPadding = 6;

/** A document that never loads what the text names: message text comes from a model
 *  or a file, and an image reference such as ![](/dev/zero) must not read the disk. */
class TextOnlyDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Pixels left after a paragraph, list, code block or table. The height estimate counts the same
// gap between blocks, so a change here moves both the estimate and the real layout.
constexpr int kParagraphGap = 6;

// The importer sometimes leaves an empty bold paragraph at the top of the first cell
// and the header text unbold (a table right after a code block); put both right.
void repairHeaderRow(QTextTable* table) {
  for (int column = table->columns() - 1; column >= 0; --column) {
    const QTextTableCell cell = table->cellAt(0, column);
    QTextCursor cursor = cell.firstCursorPosition();
    // An empty first paragraph counts as a leftover only when the cell has more after it. In a
    // cell that is really empty the first and last positions are equal, and it stays as it is.
    // Deleting one character here removes the paragraph break and pulls the header text up.
    if (cursor.block().text().isEmpty() && cell.lastPosition() > cursor.position()) {
      cursor.deleteChar();
      QTextBlockFormat plain = cursor.blockFormat();
      plain.setTopMargin(0);
      plain.setBottomMargin(0);
      cursor.setBlockFormat(plain);
    }
    // The deletion may have moved the end of the cell, so both ends are asked for again. Merging
    // sets only the weight and keeps other formatting, such as links, in the header text.
    cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
  }
}

// Walks the frames recursively, so a table inside another frame or another table's cell is styled
// too. The row check comes first because repairHeaderRow() reads cells of row 0.
void styleTables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      if (table->rows() > 0) repairHeaderRow(table);
      QTextTableFormat format = table->format();
      format.setBorder(1);
      format.setBorderBrush(QColor(80, 100, 120));
      format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      format.setBorderCollapse(true);
      format.setCellSpacing(0);
      format.setCellPadding(4);
      format.setBottomMargin(kParagraphGap);
      table->setFormat(format);
    }
    styleTables(child);
  }
}

// The document keeps each line of code as a text block of its own, so a code block is a run of
// blocks that pass this test. Either property is enough.
bool isCodeBlock(const QTextBlockFormat& format) {
  return format.hasProperty(QTextFormat::BlockCodeFence) ||
         format.hasProperty(QTextFormat::BlockCodeLanguage);
}

}  // namespace

// The size policy has to announce height-for-width, or a layout would not ask heightForWidth().
// Mouse tracking delivers moves with no button held, which the hand cursor over links depends on,
// and click focus brings the copy keys here.
MarkdownView::MarkdownView(QWidget* parent) : QWidget(parent) {
  installReadableTextAccessibility();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
}

MarkdownView::~MarkdownView() = default;

void MarkdownView::setMarkdown(const QString& markdown) {
  // The same text again keeps the document and its selection. A different text loses both, and
  // parsing waits until something needs the document.
  if (markdown == markdown_ && (document_ || estimating_)) return;
  markdown_ = markdown;
  dropDocument();
  plainText_.reset();
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  updateGeometry();
  update();
}

// Reads the document when there is one and otherwise converts the source, so asking for the text
// does not force a parse. The answer is kept until setMarkdown() changes the text; a new font
// leaves it valid.
QString MarkdownView::plainText() const {
  if (!plainText_)
    plainText_ = document_ ? document_->toPlainText() : plainTextOfMarkdown(markdown_);
  return *plainText_;
}

void MarkdownView::ensureParsed() const {
  if (document_) return;
  document_ = std::make_unique<TextOnlyDocument>();
  document_->setDocumentMargin(0);
  document_->setDefaultFont(font());
  QTextOption option = document_->defaultTextOption();
  // Long words and URLs wrap too: the bubble cannot scroll sideways.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document_->setDefaultTextOption(option);
  document_->setMarkdown(markdown_, kMarkdownFeatures);
  // Styling and the code scan both edit block formats, so they run before laidOutWidth_ is reset,
  // and the next layoutAt() wraps the finished document.
  styleDocument();
  findCodeGroups();
  laidOutWidth_ = -1;
  // The header widgets are made outside of painting or measuring.
  if (!codeGroups_.empty() && !headersPending_) {
    // The flag keeps a second parse from queueing another call before the first has run. The view
    // is the context object of the call, so Qt drops it if the view is destroyed first.
    headersPending_ = true;
    auto* self = const_cast<MarkdownView*>(this);
    QMetaObject::invokeMethod(
        self, [self] { self->placeCodeHeaders(); }, Qt::QueuedConnection);
  }
}

// Pairs runs of code lines in the document with the fenced blocks of the source. Two neighbouring
// "cpp" fences of 2 and 3 lines appear as five code lines in a row: the first match gives lines =
// 2 and ends the group there, and the next search starts at the second fence and takes the other
// three. A text without fence marks gets no groups, so indented code alone has no strip.
void MarkdownView::findCodeGroups() const {
  codeGroups_.clear();
  if (!markdown_.contains(u"```") && !markdown_.contains(u"~~~")) return;
  const std::vector<chat::ReplyBlock> fenced = chat::codeBlocksOf(markdown_.toStdString());
  std::size_t nextFenced = 0;
  const int headerHeight = codeHeaderHeight();
  QTextCursor cursor(document_.get());
  QTextBlock block = document_->begin();
  while (block.isValid()) {
    if (!isCodeBlock(block.blockFormat())) {
      block = block.next();
      continue;
    }
    const QString language = block.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage);
    // The fenced block of the source these lines show: the next one with this language and
    // first line. Its line count tells where it ends when two blocks follow each other.
    std::optional<CodeBlock> source;
    qsizetype lines = 0;
    // Starts after the last match, so equal blocks pair up in source order. When nothing matches,
    // nextFenced stays put and later blocks can still find their source.
    for (std::size_t i = nextFenced; i < fenced.size(); ++i) {
      const QString code = QString::fromStdString(fenced[i].text);
      if (code.isEmpty() || QString::fromStdString(fenced[i].language) != language ||
          code.section(u'\n', 0, 0) != block.text())
        continue;
      source = CodeBlock{language, code};
      lines = code.count(u'\n') + 1;
      nextFenced = i + 1;
      break;
    }
    CodeGroup group;
    group.firstBlock = block.blockNumber();
    QStringList shown;
    // Takes at least one line, since the language was read from this very block and a matched
    // source has one line or more. The outer loop relies on this to move forward.
    for (qsizetype taken = 0;
         block.isValid() && isCodeBlock(block.blockFormat()) &&
         block.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage) == language &&
         (!source || taken < lines);
         ++taken) {
      shown << block.text();
      group.lastBlock = block.blockNumber();
      block = block.next();
    }
    // A fence the source scan does not see (inside a quote) copies what is shown.
    const QString shownCode = shown.join(u'\n');
    group.block = source && source->code == shownCode ? *source : CodeBlock{language, shownCode};
    codeGroups_.push_back(std::move(group));

    // Room above the block for its header strip.
    const QTextBlock first = document_->findBlockByNumber(codeGroups_.back().firstBlock);
    QTextBlockFormat format = first.blockFormat();
    // Only the first line of the group gets the margin, and a larger one already there is kept.
    // Changing a format moves no positions, so the walk can go on from the block it has reached.
    format.setTopMargin(std::max(format.topMargin(), qreal(headerHeight)));
    cursor.setPosition(first.position());
    cursor.setBlockFormat(format);
  }
}

// The one height shared by the margin reserved in findCodeGroups(), the painted strip and the
// placed widgets; they would drift apart if one used another value. A font 16 pixels high gives 16
// + 2 * 6 = 28.
int MarkdownView::codeHeaderHeight() const {
  return fontMetrics().height() + 2 * kCodeHeaderPadding;
}

void MarkdownView::dropCodeHeaders() {
  for (CodeHeader& header : codeHeaders_) {
    // The label is null for code without a language, and deleting null does nothing.
    delete header.language.data();
    delete header.copy.data();
  }
  codeHeaders_.clear();
}

// The cursor must go with the document it points into, and the cached heights with the layout they
// were measured on. plainText_ is left to setMarkdown(), because a font change also comes through
// here and does not alter the text.
void MarkdownView::dropDocument() {
  document_.reset();
  codeGroups_.clear();
  dropCodeHeaders();
  cursor_ = QTextCursor();
  laidOutWidth_ = -1;
  cache_[0] = cache_[1] = {};
}

void MarkdownView::placeCodeHeaders() {
  // Cleared before the early return, so a later parse can queue a new call. With no width yet
  // nothing is placed; resizeEvent() calls again once there is one.
  headersPending_ = false;
  if (!document_ || codeGroups_.empty() || width() <= 0) return;
  // Widgets are rebuilt only when their number differs from the groups, as after dropDocument(). A
  // plain resize just moves the existing ones.
  if (codeHeaders_.size() != codeGroups_.size()) {
    dropCodeHeaders();
    QFont languageFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    languageFont.setPixelSize(std::max(9, QFontInfo(font()).pixelSize() - 2));
    for (std::size_t i = 0; i < codeGroups_.size(); ++i) {
      CodeHeader header;
      const QString& language = codeGroups_[i].block.language;
      if (!language.isEmpty()) {
        header.language = new QLabel(language, this);
        header.language->setObjectName(QStringLiteral("codeLanguage"));
        header.language->setAccessibleDescription(QStringLiteral("Language of the code"));
        header.language->setFont(languageFont);
        QPalette palette = header.language->palette();
        palette.setColor(QPalette::WindowText, kCodeLanguageColor);
        header.language->setPalette(palette);
      }
      header.copy = new QPushButton(QStringLiteral("Copy"), this);
      header.copy->setObjectName(QStringLiteral("codeCopy"));
      header.copy->setToolTip(QStringLiteral("Copy this code"));
      header.copy->setFocusPolicy(Qt::TabFocus);
      header.copy->setCursor(Qt::PointingHandCursor);
      setImportance(header.copy, Importance::Low);
      // Small enough for the strip above the code (it must never cover the first line).
      header.copy->setStyleSheet(
          QStringLiteral("QPushButton { padding: 1px 8px; min-height: 0; }"));
      // The button remembers its index and looks the code up when clicked; the bounds check covers
      // a list of groups that has since become shorter.
      connect(header.copy, &QPushButton::clicked, this, [this, i] {
        if (i < codeGroups_.size()) emit copyCodeRequested(codeGroups_[i].block.code);
      });
      codeHeaders_.push_back(header);
    }
  }
  layoutAt(width());
  const int height = codeHeaderHeight();
  auto* layout = document_->documentLayout();
  for (std::size_t i = 0; i < codeGroups_.size(); ++i) {
    const QRectF first =
        layout->blockBoundingRect(document_->findBlockByNumber(codeGroups_[i].firstBlock));
    // The strip lies in the top margin, just above the first line. With that line at 40 and a
    // strip of 28, the strip starts at 12, and a label 16 high is centred at 12 + 6 = 18.
    const int top = int(first.top()) - height;
    if (QLabel* label = codeHeaders_[i].language) {
      label->adjustSize();
      label->move(int(first.left()) + kCodeHeaderPadding, top + (height - label->height()) / 2);
      label->show();
    }
    QPushButton* copy = codeHeaders_[i].copy;
    copy->resize(copy->sizeHint().width(), std::min(copy->sizeHint().height(), height - 2));
    copy->move(width() - copy->width() - 2, top + (height - copy->height()) / 2);
    copy->show();
  }
}

std::vector<MarkdownView::CodeBlock> MarkdownView::codeBlocks() const {
  ensureParsed();
  std::vector<CodeBlock> blocks;
  for (const CodeGroup& group : codeGroups_) blocks.push_back(group.block);
  return blocks;
}

// Empty until the queued placeCodeHeaders() has run, even if the document is already parsed.
// codeBlocks() differs in that it parses on demand.
std::vector<QPushButton*> MarkdownView::codeCopyButtons() const {
  std::vector<QPushButton*> buttons;
  for (const CodeHeader& header : codeHeaders_) buttons.push_back(header.copy);
  return buttons;
}

// Holds a null entry for a code block without a language, so indexes still match the code groups.
std::vector<QLabel*> MarkdownView::codeLanguageLabels() const {
  std::vector<QLabel*> labels;
  for (const CodeHeader& header : codeHeaders_) labels.push_back(header.language);
  return labels;
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (document_ && !codeGroups_.empty()) placeCodeHeaders();
}

void MarkdownView::styleDocument() const {
  const QString monoFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  const QColor link = theme().drawColor("hyperlink");
  struct Range {
    int from, to;
    QTextCharFormat format;
  };
  // Changes to character formats are collected first and applied after the walk, because editing
  // the document while iterating over its fragments would invalidate the iterator.
  std::vector<Range> ranges;
  QTextCursor cursor(document_.get());
  for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat bf = block.blockFormat();
    const bool code = isCodeBlock(bf);
    const QTextBlock next = block.next();
    // Space after a paragraph, a whole list or a whole code block, not inside them.
    const bool inRootFrame = QTextCursor(block).currentFrame() == document_->rootFrame();
    // In a list of three items followed by a paragraph, the first two see the same list next and
    // get no gap; the third sees none and gets it. The last block of the document and blocks in
    // table cells get none either.
    const bool endsGroup = inRootFrame && next.isValid() &&
                           (code ? !isCodeBlock(next.blockFormat())
                                 : !block.textList() || next.textList() != block.textList());
    if (code) {
      bf.setBackground(kCodeBackground);
      // Lets long code lines wrap, since the view has no sideways scrolling.
      bf.setNonBreakableLines(false);
      bf.setLeftMargin(6);
      bf.setRightMargin(6);
    }
    if (endsGroup) bf.setBottomMargin(std::max(bf.bottomMargin(), qreal(kParagraphGap)));
    if (code || endsGroup) {
      cursor.setPosition(block.position());
      cursor.setBlockFormat(bf);
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat cf = fragment.charFormat();
      QTextCharFormat change;
      if (cf.isAnchor()) {
        change.setForeground(link);
        change.setFontUnderline(true);
      }
      // Marks inline code. Lines of a code block already have the background from their block
      // format.
      if (!code && (cf.fontFixedPitch() || cf.fontFamilies().toStringList().contains(monoFamily)))
        change.setBackground(kCodeBackground);
      if (!change.properties().isEmpty())
        ranges.push_back({fragment.position(), fragment.position() + fragment.length(), change});
    }
  }
  for (const Range& r : ranges) {
    cursor.setPosition(r.from);
    cursor.setPosition(r.to, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(r.format);
  }
  // Comes last because the header repair can delete characters, which would shift the positions
  // stored in ranges.
  styleTables(document_->rootFrame());
}

QTextDocument* MarkdownView::document() const {
  ensureParsed();
  return document_.get();
}

void MarkdownView::layoutAt(int width) const {
  // Must come before the comparison: a fresh parse resets laidOutWidth_, and without that an
  // unwrapped document could pass for one already laid out.
  ensureParsed();
  if (width == laidOutWidth_) return;
  document_->setTextWidth(width);
  laidOutWidth_ = width;
  ++layoutPasses_;
}

void MarkdownView::setEstimateUntilShown(bool on) {
  if (estimating_ == on) return;
  // A view that already has a document keeps its real height, so the estimate applies only before
  // parsing.
  estimating_ = on && !document_;
  updateGeometry();
}

bool MarkdownView::measureNow() {
  if (!estimating_) return false;
  estimating_ = false;
  updateGeometry();
  return true;
}

int MarkdownView::estimatedHeight(int width) const {
  // Lines of source text wrapped at an average character width, plus the gaps
  // between blocks. Close enough for a scroll range; replaced once drawn.
  const QFontMetrics fm(font());
  // At width 400 with characters 8 wide on average, 50 fit on a line, so a source line of 120
  // characters counts as 1 + 120 / 50 = 3 rows. A run of blank lines makes one gap, and blank
  // lines at the top make none.
  const int perLine = std::max(1, width / std::max(1, fm.averageCharWidth()));
  int lines = 0, gaps = 0;
  bool blank = true;
  for (const QStringView line : QStringView(markdown_).split(u'\n')) {
    if (line.trimmed().isEmpty()) {
      if (!blank) ++gaps;
      blank = true;
      continue;
    }
    blank = false;
    if (line.startsWith(u"```")) continue;
    lines += 1 + int(line.size()) / perLine;
  }
  return std::max(1, lines) * fm.lineSpacing() + gaps * kParagraphGap;
}

int MarkdownView::heightForWidth(int width) const {
  width = std::max(width, 1);
  if (estimating_) return estimatedHeight(width);
  for (const CachedHeight& c : cache_)
    if (c.width == width && document_) return c.height;
  layoutAt(width);
  const int height = int(std::ceil(document_->size().height()));
  // Two slots are filled in turn, so a layout that switches between two widths does not wrap the
  // text again each time. Heights are rounded up so the last row of pixels is not cut off.
  cache_[nextSlot_] = {width, height};
  nextSlot_ = 1 - nextSlot_;
  return height;
}

QSize MarkdownView::sizeHint() const {
  // Cheap on purpose: the real height comes from heightForWidth.
  if (laidOutWidth_ > 0) return {laidOutWidth_, heightForWidth(laidOutWidth_)};
  return {200, fontMetrics().lineSpacing()};
}

QSize MarkdownView::minimumSizeHint() const {
  return {50, fontMetrics().lineSpacing()};
}

void MarkdownView::paintEvent(QPaintEvent* event) {
  // Shown for the first time: measure for real; the layout adjusts the row if needed.
  if (estimating_) {
    // Cleared before measuring, or heightForWidth() would return the estimate again. The layout is
    // disturbed only when the real height differs from the current one.
    estimating_ = false;
    if (heightForWidth(width()) != height()) updateGeometry();
  }
  layoutAt(width());
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, theme().drawColor("foreground"));
  context.clip = QRectF(event->rect());
  if (cursor_.hasSelection()) {
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = cursor_;
    selection.format.setBackground(theme().drawColor("selection"));
    selection.format.setForeground(theme().drawColor("foreground"));
    context.selections.append(selection);
  }
  p.setClipRect(event->rect());
  const int headerHeight = codeHeaderHeight();
  // The strips are filled before the document is drawn, in the margin reserved above each group.
  // They run from the left edge of the code to the right edge of the view.
  for (const CodeGroup& group : codeGroups_) {
    const QRectF first = document_->documentLayout()->blockBoundingRect(
        document_->findBlockByNumber(group.firstBlock));
    p.fillRect(
        QRectF(first.left(), first.top() - headerHeight, width() - first.left(), headerHeight),
        kCodeHeaderBackground);
  }
  document_->documentLayout()->draw(&p, context);
}

int MarkdownView::hitPosition(const QPoint& pos) const {
  layoutAt(width());
  const int hit = document_->documentLayout()->hitTest(QPointF(pos), Qt::FuzzyHit);
  // A miss is reported as -1, which is no valid cursor position, so it becomes the start of the
  // text.
  return hit < 0 ? 0 : hit;
}

QString MarkdownView::anchorAt(const QPoint& pos) const {
  layoutAt(width());
  return document_->documentLayout()->anchorAt(QPointF(pos));
}

void MarkdownView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint pos = event->position().toPoint();
  // Remembered so that the release can tell a click on one link from a press and release in
  // different places. This call also makes sure the document exists before a cursor is made for it
  // below.
  pressedAnchor_ = anchorAt(pos);
  const int hit = hitPosition(pos);
  if (event->modifiers() & Qt::ShiftModifier && !cursor_.isNull()) {
    cursor_.setPosition(hit, QTextCursor::KeepAnchor);
  } else {
    cursor_ = QTextCursor(document_.get());
    cursor_.setPosition(hit);
  }
  selecting_ = true;
  selectionChanged();
}

void MarkdownView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    cursor_.setPosition(hitPosition(pos), QTextCursor::KeepAnchor);
    selectionChanged();
  } else {
    setCursor(anchorAt(pos).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  }
  QWidget::mouseMoveEvent(event);
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  // A drag that selects text never opens a link, even when it starts and ends on the same one.
  if (cursor_.hasSelection()) {
    copySelection(true);
  } else if (!pressedAnchor_.isEmpty() && anchorAt(event->position().toPoint()) == pressedAnchor_) {
    emit linkActivated(pressedAnchor_);
  }
  pressedAnchor_.clear();
}

void MarkdownView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  cursor_ = QTextCursor(document_.get());
  cursor_.setPosition(hitPosition(event->position().toPoint()));
  cursor_.select(QTextCursor::WordUnderCursor);
  // The release that follows a double-click then goes to the base class, and moving the mouse does
  // not stretch the selected word.
  selecting_ = false;
  copySelection(true);
  selectionChanged();
}

void MarkdownView::keyPressEvent(QKeyEvent* event) {
  if (!detail::handleCopyKeys(
          event, [this] { copySelection(false); }, [this] { selectAll(); }))
    QWidget::keyPressEvent(event);
}

void MarkdownView::changeEvent(QEvent* event) {
  // A new font or palette means a new look: parse and lay out again.
  if (event->type() == QEvent::FontChange && document_) {
    dropDocument();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

QString MarkdownView::selectedText() const {
  if (cursor_.isNull() || !cursor_.hasSelection()) return {};
  // Going through a fragment gives ordinary newlines; the cursor's own selectedText() would return
  // Unicode paragraph separators.
  return cursor_.selection().toPlainText();
}

void MarkdownView::selectAll() {
  ensureParsed();
  cursor_ = QTextCursor(document_.get());
  cursor_.select(QTextCursor::Document);
  selectionChanged();
}

// A position in the document is the same index in its plain text.
detail::TextSelection MarkdownView::accessibleSelection() const {
  if (cursor_.isNull()) return {};
  // The caret can be at either end: a drag from 10 back to 4 gives start 4, end 10 and caret 4.
  return {cursor_.selectionStart(), cursor_.selectionEnd(), cursor_.position()};
}

void MarkdownView::setAccessibleSelection(int start, int end) {
  ensureParsed();
  // characterCount() includes the final paragraph separator, so "abc" counts 4 and the last cursor
  // position is 3. A start greater than the end is accepted and puts the caret at the front.
  const int last = document_->characterCount() - 1;
  cursor_ = QTextCursor(document_.get());
  cursor_.setPosition(std::clamp(start, 0, last));
  cursor_.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
  selectionChanged();
}

// Ends any estimate first, because a rectangle needs the real layout. Positions before the start
// or at the end of the text give an empty one.
QRect MarkdownView::accessibleCharacterRect(int position) {
  measureNow();
  layoutAt(width());
  if (position < 0 || position >= document_->characterCount() - 1) return {};
  const QTextBlock block = document_->findBlock(position);
  const QTextLayout* layout = block.layout();
  const int inBlock = position - block.position();
  const QTextLine line = layout ? layout->lineForTextPosition(inBlock) : QTextLine();
  if (!line.isValid()) return {};
  const QRectF blockRect = document_->documentLayout()->blockBoundingRect(block);
  // A character outside the basic plane takes two UTF-16 units, and its right edge lies after
  // both. In right-to-left text that edge is the smaller x, hence the minimum and the absolute
  // width below.
  const int units = document_->characterAt(position).isHighSurrogate() ? 2 : 1;
  const qreal left = line.cursorToX(inBlock);
  const qreal right = line.cursorToX(inBlock + units);
  return QRectF(blockRect.left() + std::min(left, right), blockRect.top() + line.y(),
                std::max<qreal>(std::abs(right - left), 1), line.height())
      .toAlignedRect();
}

int MarkdownView::accessibleOffsetAt(const QPoint& point) const {
  return hitPosition(point);
}

void MarkdownView::selectionChanged() {
  update();
  detail::announceTextSelection(this, accessibleSelection(), announced_);
}

int MarkdownView::countOccurrences(const QString& text) {
  if (text.isEmpty()) return 0;
  ensureParsed();
  int count = 0;
  // Each search resumes after the previous match, so matches do not overlap: "aa" is found twice
  // in "aaaa". selectOccurrence() steps the same way, which keeps its numbering in line with this
  // count.
  for (QTextCursor at = document_->find(text); !at.isNull(); at = document_->find(text, at))
    ++count;
  return count;
}

QRect MarkdownView::selectOccurrence(const QString& text, int occurrence) {
  measureNow();
  ensureParsed();
  layoutAt(width());
  QTextCursor found;
  QTextCursor from(document_.get());
  // Occurrences count from 0, so 2 searches three times. Past the last match, or with a negative
  // number, found stays null, the selection is cleared and the result is empty.
  for (int i = 0; i <= occurrence; ++i) {
    found = document_->find(text, from);
    if (found.isNull()) break;
    from = found;
  }
  if (found.isNull()) {
    clearSelection();
    return {};
  }
  cursor_ = found;
  selectionChanged();
  const QTextBlock block = found.block();
  const QRectF blockRect = document_->documentLayout()->blockBoundingRect(block);
  // The whole block's rectangle is the fallback when the line is not available; otherwise the
  // result is one pixel wide at the start of the match.
  QRectF rect = blockRect;
  if (const QTextLayout* layout = block.layout()) {
    const QTextLine line = layout->lineForTextPosition(found.selectionStart() - block.position());
    if (line.isValid())
      rect = QRectF(blockRect.left() + line.cursorToX(found.selectionStart() - block.position()),
                    blockRect.top() + line.y(), 1, line.height());
  }
  return rect.toAlignedRect();
}

void MarkdownView::clearSelection() {
  if (cursor_.isNull()) return;
  // The cursor keeps its position, so a later Shift+click still extends from there.
  cursor_.clearSelection();
  selectionChanged();
}

void MarkdownView::copySelection(bool toSelectionClipboard) const {
  detail::copySelectedText(selectedText(), toSelectionClipboard);
}

}  // namespace parlenza::ui
