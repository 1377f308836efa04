/*
 * Turns the program's arguments into one of four actions and carries that action out before any
 * window exists. parseCommandLine decides without printing: it returns the action together with
 * the finished text. answerCommandLine prints that text and maps the action to an exit status, or
 * to nullopt when the program should go on. Toolkit options are declared to the parser only so
 * that they are not refused; their values are not used here.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>

#include "base/app_info.h"

namespace parlenza::app {

namespace {

// The toolkit's own options, which the application object reads itself: the first
// group takes a value, the second does not. They are accepted here, not described.
constexpr const char* kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "name"};
constexpr const char* kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Takes the part after the last slash: "/opt/app/parlenza" gives "parlenza", and a name without a
// slash is kept whole. A missing or empty args[0] falls back to the application name.
std::string programName(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return base::appinfo::kAppName;
  const auto slash = args[0].find_last_of('/');
  return slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
}

std::string helpText(const std::string& program) {
  return "Usage: " + program +
         " [options]\n"
         "Parlenza: chat with language models that run on this computer under Ollama.\n"
         "\n"
         "Options:\n"
         "  -h, --help     Show this help and exit.\n"
         "  -v, --version  Show the version and exit.\n"
         "\n"
         "The toolkit's own options (-platform, -style, ...) are accepted too.\n"
         "\n"
         "Your chats, knowledge base and prompts are kept beside the program while its\n"
         "folder is writable, else in $XDG_DATA_HOME/parlenza (~/.local/share/parlenza).\n"
         "The debug log is $TMPDIR/parlen_debug.log. Set OLLAMA_HOST to use another\n"
         "Ollama server than http://127.0.0.1:11434.\n";
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  QCommandLineParser parser;
  // "-platform xcb" is one option, as the toolkit reads it, not six single letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption version(QStringList{"v", "version"});
  parser.addOption(help);
  parser.addOption(version);
  // The value name makes the parser take the next argument as the option's value. Without it, the
  // "xcb" of "-platform xcb" would count as a positional argument and be refused below.
  for (const char* name : kToolkitValueOptions)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), "value"));
  for (const char* name : kToolkitFlags) parser.addOption(QCommandLineOption(name));

  QStringList list;
  for (const auto& a : args) list << QString::fromLocal8Bit(a.c_str());
  // QCommandLineParser skips the first entry as the program name, so the list needs one.
  if (list.isEmpty()) list << base::appinfo::kAppName;

  const std::string program = programName(args);
  const std::string hint = "Try '" + program + " --help' for the options.\n";
  // parse() only reports a failure, where process() would print and exit by itself. An unknown
  // option is refused here even beside --help.
  if (!parser.parse(list))
    return {CommandLine::Action::Refuse, parser.errorText().toStdString() + "\n" + hint};
  // Help wins over version, and both win over stray arguments: "--help foo" shows the help.
  if (parser.isSet(help)) return {CommandLine::Action::Help, helpText(program)};
  if (parser.isSet(version))
    return {CommandLine::Action::Version,
            std::string(base::appinfo::kProductName) + " " + base::appinfo::kAboutVersion + "\n"};
  if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
    return {CommandLine::Action::Refuse,
            "Unexpected argument '" + extra.first().toStdString() + "'.\n" + hint};
  return {};
}

std::optional<int> answerCommandLine(int argc, char** argv) {
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (line.action) {
    case CommandLine::Action::Run:
      return std::nullopt;
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
      std::fputs(line.text.c_str(), stdout);
      return 0;
    case CommandLine::Action::Refuse:
      std::fputs(line.text.c_str(), stderr);
      return kUsageExitStatus;
  }
  return std::nullopt;
}

}  // namespace parlenza::app
