// The welcome wizard of the first start and of Help > Show Welcome Wizard.

#include "ui/dialogs/welcome_wizard.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "base/app_info.h"
#include "ui/dialogs/dialog_style.h"
#include "ui/theme/theme.h"

namespace parlenza::ui {

namespace {

// Ties the two halves of the wizard together: showWelcomeWizard gives the holder this object name
// and setWelcomeScreen searches for it, so no pointer to the holder has to be kept.
const char* kBodyHolder = "welcomeBodyHolder";

/** How a line of a body is written. */
struct Style {
  // bold() and italic() fill this struct by position, {true, false, wrap} and {false, true, wrap},
  // so the order of the fields matters.
  bool bold = false;
  bool italic = false;
  bool wrap = true;
};

/** A body under construction: a column of labels, spacers, separators and buttons. */
class Body {
 public:
  // box_ is built from widget_, and members are initialised in the order they are declared, so
  // widget_ must stay declared first. The widget starts without a parent and Body does not delete
  // it; done() passes it to the caller, who gives it a parent by adding it to a layout.
  Body() : widget_(new QWidget), box_(new QVBoxLayout(widget_)) {
    widget_->setObjectName(QStringLiteral("welcomeBody"));
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(kPadding);
  }

  QLabel* text(const QString& s, Style style = {}) {
    QLabel* label = makeLabel(s, kTextSize, style.bold, style.italic);
    // Fixes the format, because QLabel otherwise guesses it from the text and could read a line as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(style.wrap);
    box_->addWidget(label);
    return label;
  }
  QLabel* bold(const QString& s, bool wrap = true) { return text(s, {true, false, wrap}); }
  QLabel* italic(const QString& s, bool wrap = true) { return text(s, {false, true, wrap}); }
  /** An empty line. */
  void space() { box_->addSpacing(fontHeight()); }
  void separator() { box_->addWidget(makeSeparator()); }
  /** Empty line, separator, empty line. */
  void section() {
    space();
    separator();
    space();
  }
  /** Buttons centred side by side. */
  void centred(std::initializer_list<QPushButton*> buttons) {
    // The row has no parent yet; addLayout() below makes it part of the column and hands its
    // buttons to the body's widget. The equal stretches on both sides share the spare width, which
    // centres the buttons.
    auto* row = new QHBoxLayout;
    row->setSpacing(kPadding);
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    row->addStretch(1);
    box_->addLayout(row);
  }
  QWidget* done() {
    // Takes up the spare height below the last line, so the lines stay together at the top when
    // the body is taller than its content.
    box_->addStretch(1);
    return widget_;
  }

 private:
  int fontHeight() const { return QFontMetrics(widget_->font()).height(); }
  QWidget* widget_;
  QVBoxLayout* box_;
};

// Builds a button that runs its action and then closes the wizard; an empty action, as the Skip
// button passes, only closes it. The wizard is the connection's context object, so Qt drops the
// connection when the wizard is destroyed and the captured pointer is not used after that.
QPushButton* button(const QString& text, Importance importance, QDialog* wizard,
                    std::function<void()> action) {
  auto* b = new QPushButton(text);
  setImportance(b, importance);
  b->setAccessibleName(text);
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, wizard, [wizard, action = std::move(action)] {
    if (action) action();
    wizard->reject();
  });
  return b;
}

// QUrl finds a host only after a scheme and slashes. An address written without them parses as a
// path and leaves host() empty, and then the whole address is shown.
QString ollamaHost() {
  const QUrl site(QString::fromUtf8(base::addresses().ollamaWebsite));
  return site.host().isEmpty() ? site.toString() : site.host();
}

void addGreeting(Body& body, bool wrapTagline) {
  body.bold(QStringLiteral("Welcome to Parlenza!"));
  body.italic(QStringLiteral("Your Private AI Assistant"), wrapTagline);
}

}  // namespace

QWidget* createNoOllamaContent(QDialog* wizard, const WelcomeActions& actions) {
  Body body;
  addGreeting(body, /*wrapTagline=*/false);
  body.space();
  body.text(QStringLiteral("✅ 100% Private - All processing on your machine"));
  body.text(QStringLiteral("✅ Smart Model Organization - Grouped by size and purpose"));
  body.text(QStringLiteral("✅ Document Intelligence - Built-in RAG for your documents"));
  body.text(QStringLiteral("✅ No Limits - Unlimited usage, no subscriptions"));
  body.section();
  body.bold(QStringLiteral("⚠️ Ollama Not Detected"), false);
  body.text(QStringLiteral("Parlenza requires Ollama to run local AI models."));
  body.space();
  body.bold(QStringLiteral("Quick Setup:"), false);
  const QString host = ollamaHost();
  body.text(QStringLiteral("1. Visit ") + host);
  body.text(QStringLiteral("2. Download and install Ollama for your system"));
  body.text(QStringLiteral("3. Restart Parlenza"));
  body.space();
  body.italic(
      QStringLiteral("Ollama is free, open-source, and takes just a few minutes to install."));
  body.space();
  body.centred({button(QStringLiteral("Open ") + host, Importance::High, wizard,
                       actions.openOllamaWebsite)});
  return body.done();
}

QWidget* createStarterModelContent(QDialog* wizard, const WelcomeActions& actions) {
  Body body;
  addGreeting(body, /*wrapTagline=*/true);
  body.section();
  body.bold(QStringLiteral("🚀 Get Started with a Model"));
  body.text(QStringLiteral(
      "You don't have any AI models installed yet. We recommend starting with llama3.2:1b - a "
      "fast, lightweight model perfect for getting started."));
  body.space();
  body.bold(QStringLiteral("llama3.2:1b Features:"));
  body.text(QStringLiteral("⚡ Fast responses on most hardware"));
  body.text(QStringLiteral("📦 Small download (~1.3 GB)"));
  body.text(QStringLiteral("🎯 Good for general chat and learning"));
  body.text(QStringLiteral("💻 Works well on laptops"));
  body.space();
  body.italic(QStringLiteral("You can always download larger, more powerful models later!"));
  body.space();
  body.centred({button(QStringLiteral("Download llama3.2:1b"), Importance::High, wizard,
                       actions.downloadStarterModel),
                button(QStringLiteral("Skip - I'll choose later"), Importance::Low, wizard, {})});
  return body.done();
}

QWidget* createWelcomeReadyContent(int installedModels, QDialog* /*wizard*/) {
  Body body;
  addGreeting(body, /*wrapTagline=*/false);
  body.section();
  body.bold(QStringLiteral("✨ You're All Set!"), false);
  body.text(
      QStringLiteral("You have %1 model(s) installed and ready to use.").arg(installedModels));
  body.space();
  body.bold(QStringLiteral("Quick Tips:"), false);
  body.text(QStringLiteral("🎯 Click the model button to browse all available models"));
  body.text(QStringLiteral("📚 Use the Knowledge Base to chat with your documents"));
  body.text(QStringLiteral("💾 Your conversations are automatically saved"));
  body.text(QStringLiteral("🔍 Use the prompt library for common tasks"));
  body.space();
  body.italic(QStringLiteral("Happy chatting!"), false);
  return body.done();
}

// Replaces whatever the holder contains, the checking line or an earlier body, so it can be called
// again when the state changes. A null wizard or a dialog without the holder is left as it is.
void setWelcomeScreen(QDialog* wizard, const appcore::SetupState& state,
                      const WelcomeActions& actions) {
  // findChild searches the whole tree below the dialog, which is needed because the holder sits
  // inside the scroll area's content.
  auto* holder = wizard ? wizard->findChild<QWidget*>(QString::fromLatin1(kBodyHolder)) : nullptr;
  if (!holder) return;
  QWidget* body = nullptr;
  switch (state.screen()) {
    case appcore::WelcomeScreen::NoOllama:
      body = createNoOllamaContent(wizard, actions);
      break;
    case appcore::WelcomeScreen::StarterModel:
      body = createStarterModelContent(wizard, actions);
      break;
    case appcore::WelcomeScreen::Ready:
      body = createWelcomeReadyContent(state.installedModels, wizard);
      break;
  }
  // Relies on showWelcomeWizard giving the holder a QVBoxLayout; another layout type there would
  // make this cast invalid.
  auto* box = static_cast<QVBoxLayout*>(holder->layout());
  // takeAt() hands over the layout item but not the widget in it, so the two are released
  // separately. deleteLater() puts off the widget's destruction until the event loop runs again,
  // so it cannot happen in the middle of one of the widget's own signals.
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  box->addWidget(body);
}

QDialog* showWelcomeWizard(QWidget* window, const WelcomeActions& actions) {
  auto* stack = new QWidget;
  auto* column = new QVBoxLayout(stack);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kPadding);

  auto* holder = new QWidget;
  holder->setObjectName(QString::fromLatin1(kBodyHolder));
  auto* holderBox = new QVBoxLayout(holder);
  holderBox->setContentsMargins(0, 0, 0, 0);
  QLabel* checking = makeLabel(QStringLiteral("Checking your setup..."), kTextSize, false, true);
  checking->setObjectName(QStringLiteral("welcomeChecking"));
  holderBox->addWidget(checking);
  column->addWidget(holder);
  column->addWidget(makeSeparator());

  auto* skip = new QCheckBox(QStringLiteral("Don't show this wizard again"));
  skip->setObjectName(QStringLiteral("skipWizardCheck"));
  skip->setAccessibleName(skip->text());
  skip->setChecked(false);
  // Connected after the initial state is set, so only later changes are reported. The callback is
  // copied into the lambda, so the caller's WelcomeActions need not outlive this call.
  QObject::connect(skip, &QCheckBox::toggled, skip, [onChange = actions.skipChanged](bool on) {
    if (onChange) onChange(on);
  });
  column->addWidget(skip);
  column->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("welcomeScroll"));
  scroll->setAccessibleName(QString::fromLatin1(kWelcomeWizardTitle));
  scroll->setMinimumSize(600, 450);
  // Lets the content follow the viewport's width, so that wrapped lines reflow; with the
  // horizontal bar off, nothing wider could be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(stack);

  CustomDialogOptions options;
  options.title = QString::fromLatin1(kWelcomeWizardTitle);
  options.content = scroll;
  options.dismissText = QStringLiteral("Get Started");
  options.size = QSize(650, 500);
  return showCustomDialog(window, std::move(options));
}

}  // namespace parlenza::ui
