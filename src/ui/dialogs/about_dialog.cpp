/*
 * Builds the About dialog and opens the links in it. The text comes from a table of sections whose
 * product and maker names are filled in from the application's constants; each section becomes a
 * rich-text label, and the labels are stacked in one scrolling column. Name, version and data
 * folder stand above that column and stay in view while it scrolls. A click on a link goes through
 * openAboutLink(), which sends mail addresses to the desktop and leaves all else to the platform
 * layer.
 */
#include "ui/dialogs/about_dialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "base/app_info.h"
#include "base/log.h"
#include "platform/platform.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {
namespace {

// One block of the story. A null heading is allowed and means that storyContent() puts
// mobileHeading() in its place.
struct Section {
  const char* heading;
  // Paragraphs separated by blank lines; lines inside a paragraph stay separate lines.
  QString text;
};

QString productName() {
  return QString::fromUtf8(base::appinfo::kProductName);
}
QString makerName() {
  return QString::fromUtf8(base::appinfo::kMakerName);
}

// The table is built anew on each call, in the order shown on screen. The numbering of the place
// markers differs by entry: %1 is the product in the mobile section but the maker in the one after
// it, so check the arg() order when editing a text.
std::vector<Section> sections() {
  const QString product = productName();
  const QString maker = makerName();
  return {
      {"🔒 PRIVACY & SECURITY",
       QStringLiteral("%1 runs entirely on your desktop. The language models answer on your own "
                      "computer through a local Ollama server, and your conversations, documents "
                      "and prompts are stored as files on this machine. Nothing you type is sent "
                      "to an outside service.")
           .arg(product)},
      {"🎯 UNPARALLELED FLEXIBILITY",
       QStringLiteral("Choose the model that fits the task: models prepared by %1 or any "
                      "open-source model that Ollama can run, from small and fast to large and "
                      "thorough. Switch between them at any time; each chat keeps its history.")
           .arg(maker)},
      {"⚡ ADVANCED PRODUCTIVITY FEATURES",
       QStringLiteral(
           "Attach documents to a conversation so the model can read them with your question. "
           "Build a knowledge base from your own files: %1 indexes them locally and hands the "
           "most relevant passages to the model with each question (retrieval-augmented "
           "generation), so answers draw on what you know.")
           .arg(product)},
      {"📋 CORE FEATURES", QStringLiteral("✓ Chat interface with a clean, focused layout\n"
                                         "✓ Model management, including GGUF model files\n"
                                         "✓ Knowledge base with document indexing\n"
                                         "✓ Conversation history, saved on your computer\n"
                                         "✓ Automatic Ollama installation\n"
                                         "✓ A dark theme designed for long sessions\n"
                                         "✓ Streaming responses\n"
                                         "✓ Code highlighting\n"
                                         "✓ Document attachments\n"
                                         "✓ Prompt library")},
      {nullptr,  // the mobile heading is built from the product name
       QStringLiteral("%1 Mobile is the companion app for phones and tablets. It follows the "
                      "same principle as the desktop program: your conversations belong to you. "
                      "Ask %2 about availability for your devices.")
           .arg(product, maker)},
      {"🏢 ABOUT TESSALOOM",
       QStringLiteral("%1 builds %2. We make software that puts capable AI tools on the "
                      "hardware people already own, without handing their data to anyone.\n\n"
                      "Our mission is simple: useful, private AI that individuals and "
                      "organisations can run, understand and control themselves.")
           .arg(maker, product)},
      {"💼 OUR SERVICES",
       QStringLiteral("• Consulting on private, on-premises AI\n"
                      "• Training for teams adopting local language models\n"
                      "• Custom solutions built around your documents and workflows\n"
                      "• Enterprise support and deployment")},
  };
}

// Made at run time because Section::heading is a plain C string and cannot hold a name that is put
// together here.
QString mobileHeading() {
  return QStringLiteral("📱 ") + productName().toUpper() + " MOBILE";
}

/** Heading line, an empty line and the wrapped text, as one rich-text label. */
QLabel* sectionLabel(const QString& heading, const QString& text) {
  // Heading and text are plain text and are escaped here, so callers must not pass markup: a "&"
  // in a heading would otherwise be read as the start of an entity.
  QString html = "<b>" + heading.toHtmlEscaped() + "</b>";
  // Contact and website headings pass an empty text and get no blank lines below them, so their
  // links follow directly.
  if (!text.isEmpty()) {
    // Escape first, then insert the breaks; the other way round the tags would show as text. "a &
    // b\n\nc" becomes "a &amp; b<br><br>c", so a blank line between paragraphs survives as two
    // breaks.
    QString body = text.toHtmlEscaped();
    body.replace('\n', "<br>");
    html += "<br><br>" + body;
  }
  auto* label = new QLabel(html);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A reader hears the heading as the name and the section's text as its description: a
  // rich-text label gives it nothing else.
  label->setAccessibleName(heading);
  label->setAccessibleDescription(text);
  return label;
}

QLabel* linkLabel(const QString& href, const QString& text) {
  // Both values go into one arg() call, which replaces the markers in a single pass. With chained
  // calls, a percent escape such as %20 inside the address could be taken for a marker. Escaping
  // keeps a quote in the address from ending the attribute early.
  auto* label = new QLabel(
      QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped()));
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // The label decides itself which schemes leave the program.
  label->setOpenExternalLinks(false);
  label->setAccessibleName(text);
  label->setToolTip(href);
  label->setCursor(Qt::PointingHandCursor);
  // linkActivated is emitted only because external opening is off above. The result of
  // openAboutLink() is dropped, so the dialog itself shows nothing when a link does not open.
  QObject::connect(label, &QLabel::linkActivated, label,
                   [](const QString& link) { openAboutLink(link); });
  return label;
}

/** A separator with the theme's padding above and below. */
QWidget* paddedSeparator() {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  box->addWidget(makeSeparator());
  return holder;
}

// The host alone makes a short link text. An address without a scheme parses as a bare path with
// no host, and is then shown whole rather than as an empty label.
QString hostOf(const char* address) {
  QUrl url(QString::fromUtf8(address));
  return url.host().isEmpty() ? QString::fromUtf8(address) : url.host();
}

// Returns a widget without a parent; the caller takes it over, here by handing it to the scroll
// area. Adding the labels to the layout makes them children of the story, so they are deleted with
// it.
QWidget* storyContent() {
  const auto& addresses = base::addresses();
  auto* story = new QWidget;
  story->setObjectName(QStringLiteral("aboutStory"));
  auto* box = new QVBoxLayout(story);
  box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  box->setSpacing(kPadding);

  const QString headingText = productName() + ": Your Private, Sovereign AI Desktop";
  QLabel* heading = makeLabel(headingText, kTextSize + 2, true);
  heading->setAlignment(Qt::AlignHCenter);
  heading->setWordWrap(true);
  heading->setAccessibleName(headingText);
  box->addWidget(heading);
  box->addWidget(makeSeparator());

  for (const Section& s : sections()) {
    // The null test has to come before the conversion: fromUtf8() turns a null pointer into an
    // empty string, and the mobile section would lose its heading.
    box->addWidget(
        sectionLabel(s.heading ? QString::fromUtf8(s.heading) : mobileHeading(), s.text));
    box->addWidget(paddedSeparator());
  }

  box->addWidget(sectionLabel(QStringLiteral("📧 CONTACT US"), QString()));
  const QString email = QString::fromUtf8(addresses.makerEmail);
  // The prefix is what sends this link into the mail branch of openAboutLink(); the label shows
  // the bare address.
  box->addWidget(linkLabel("mailto:" + email, email));
  box->addWidget(paddedSeparator());

  box->addWidget(sectionLabel(QStringLiteral("🌐 WEBSITES"), QString()));
  box->addWidget(linkLabel(QString::fromUtf8(addresses.productWebsite),
                           hostOf(addresses.productWebsite) + " - Product Website"));
  box->addWidget(linkLabel(QString::fromUtf8(addresses.makerWebsite),
                           hostOf(addresses.makerWebsite) + " - Company Website"));
  box->addWidget(paddedSeparator());

  const QString closing =
      QStringLiteral("Thank you for keeping your AI private with %1.").arg(productName());
  QLabel* closingLabel = makeLabel(closing, kTextSize, false, true);
  closingLabel->setAlignment(Qt::AlignHCenter);
  closingLabel->setWordWrap(true);
  closingLabel->setAccessibleName(closing);
  box->addWidget(closingLabel);
  // Takes up spare height when the view is taller than the text, so the labels stay together at
  // the top.
  box->addStretch(1);
  return story;
}

}  // namespace

// Returns true when the link was handed over for opening, and false when it was refused or the
// opening failed.
bool openAboutLink(const QString& link) {
  const QUrl url(link);
  const QString scheme = url.scheme().toLower();
  // Mail links need their own branch, since the call below accepts web addresses only. A "mailto:"
  // with nothing after it has an empty path and is turned down without starting a mail program.
  if (scheme == QLatin1String("mailto")) {
    if (url.path().isEmpty()) return false;
    return QDesktopServices::openUrl(url);
  }
  // platform::openURL itself refuses anything that is not an http(s) address.
  base::Status opened = platform::openURL(link.toStdString());
  // A failure on this path leaves a log line as well as the false result; the mail branch returns
  // its result without logging.
  if (!opened.ok()) base::logLine("openAboutLink: " + opened.error().message());
  return opened.ok();
}

QDialog* showAboutDialog(QWidget* window, const QString& dataFolder) {
  auto* content = new QWidget;
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  box->setSpacing(kPadding);

  QLabel* name = makeLabel(productName(), kTextSize + 4, true);
  name->setObjectName(QStringLiteral("aboutName"));
  name->setAlignment(Qt::AlignHCenter);
  name->setAccessibleName(productName());
  box->addWidget(name);

  const QString versionText =
      QStringLiteral("Version ") + QString::fromUtf8(base::appinfo::kAboutVersion);
  QLabel* version = makeLabel(versionText);
  version->setObjectName(QStringLiteral("aboutVersion"));
  version->setAccessibleName(versionText);
  box->addWidget(version);

  // Where the chats are kept: beside the program, or the user's data folder.
  const QString dataText = QStringLiteral("Your data: ") + dataFolder;
  QLabel* data = makeLabel(dataText);
  data->setObjectName(QStringLiteral("aboutDataFolder"));
  data->setWordWrap(true);
  // Lets the user select the folder's path and copy it.
  data->setTextInteractionFlags(Qt::TextSelectableByMouse);
  data->setAccessibleName(dataText);
  box->addWidget(data);
  box->addWidget(makeSeparator());

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("aboutScroll"));
  scroll->setAccessibleName(QStringLiteral("About Parlenza"));
  scroll->setMinimumSize(650, 450);
  // The story follows the width of the view, which makes its word-wrapped labels break to fit. The
  // horizontal bar can be off below for that reason.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area becomes the owner of the story. Its layout is already set when it arrives
  // here, as setWidget() requires.
  scroll->setWidget(storyContent());
  // Only the scroll area has a stretch factor, so it gets the extra height when the dialog grows.
  box->addWidget(scroll, 1);

  CustomDialogOptions options;
  options.title = QStringLiteral("About ") + productName();
  options.content = content;
  options.dismissText = QStringLiteral("Close");
  return showCustomDialog(window, std::move(options));
}

}  // namespace parlenza::ui
