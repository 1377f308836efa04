#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace parlenza::platform {

namespace {

QStringList toQStringList(const std::vector<std::string>& args) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(args.size()));
  for (const auto& a : args) out << QString::fromStdString(a);
  return out;
}

bool programExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return base::fileExists(program);
  return findOnPath(program).has_value();
}

void appendOutput(QProcess& p, ProcessResult& r) {
  const QByteArray out = p.readAllStandardOutput();
  r.stdoutText.append(out.constData(), static_cast<std::size_t>(out.size()));
  if (p.processChannelMode() == QProcess::MergedChannels) return;
  const QByteArray err = p.readAllStandardError();
  r.stderrText.append(err.constData(), static_cast<std::size_t>(err.size()));
}

}  // namespace

namespace detail {

base::Error startFailure(const std::string& program, const std::string& reason) {
  if (!programExists(program))
    return base::Error("cannot start " + program + ": program not found",
                       base::ErrorKind::NotFound);
  return base::Error("cannot start " + program + ": " + reason, base::ErrorKind::Io);
}

}  // namespace detail

std::string executableDir() {
  const std::string exe = executablePath();
  const auto slash = exe.find_last_of('/');
  if (exe.empty() || slash == std::string::npos) return ".";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

const char* archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

std::optional<std::string> getEnv(const std::string& name) {
  if (!qEnvironmentVariableIsSet(name.c_str())) return std::nullopt;
  return qgetenv(name.c_str()).toStdString();
}

void setEnv(const std::string& name, const std::string& value) {
  qputenv(name.c_str(), QByteArray::fromStdString(value));
}

void unsetEnv(const std::string& name) {
  qunsetenv(name.c_str());
}

namespace {

// The setup every child shares: program, arguments, folder, added environment
// and no input (a child that reads its input gets end-of-file instead of
// waiting for ever).
void prepareProcess(QProcess& p, const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingDir,
                    const std::map<std::string, std::string>& extraEnv) {
  p.setProgram(QString::fromStdString(program));
  p.setArguments(toQStringList(args));
  if (!workingDir.empty()) p.setWorkingDirectory(QString::fromStdString(workingDir));
  if (!extraEnv.empty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : extraEnv)
      env.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(env);
  }
  p.setStandardInputFile(QProcess::nullDevice());
}

}  // namespace

base::Result<ProcessResult> runProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const base::CancelToken& token,
                                       const ProcessOptions& options) {
  using namespace std::chrono;
  // Short slices bound how late a cancel is noticed; waitForFinished also
  // drains the pipes meanwhile, so a chatty child never blocks on a full pipe.
  constexpr auto kSlice = milliseconds(20);

  if (token.stopped())
    return base::Error("run " + program + ": " +
                           (token.cancelled() ? "cancelled" : "deadline passed before start"),
                       token.cancelled() ? base::ErrorKind::Cancelled : base::ErrorKind::Timeout);

  QProcess p;
  prepareProcess(p, program, args, options.workingDir, options.extraEnv);
  if (options.mergeStderr) p.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_UNIX
  // Its own process group, so a cancel also ends what the child started
  // (a shell's commands, a server the command line spawned).
  p.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif

  p.start();
  if (!p.waitForStarted(-1)) return detail::startFailure(program, p.errorString().toStdString());

  ProcessResult r;
  while (!p.waitForFinished(static_cast<int>(kSlice.count()))) {
    appendOutput(p, r);
    if (p.state() == QProcess::NotRunning) break;
    if (token.stopped()) {
#ifdef Q_OS_UNIX
      if (const auto pid = p.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
      p.kill();
      p.waitForFinished(-1);
      const bool cancelled = token.cancelled();
      return base::Error(
          "run " + program + ": " + (cancelled ? "cancelled" : "timed out") + ", process killed",
          cancelled ? base::ErrorKind::Cancelled : base::ErrorKind::Timeout);
    }
  }
  appendOutput(p, r);
  r.crashed = p.exitStatus() == QProcess::CrashExit;
  r.exitCode = r.crashed ? -1 : p.exitCode();
  return r;
}

base::Status startDetached(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir) {
  QProcess p;
  prepareProcess(p, program, args, workingDir, {});
  if (!p.startDetached()) return detail::startFailure(program, p.errorString().toStdString());
  return {};
}

base::Result<int64_t> startDetachedProcess(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const DetachedOptions& options) {
  QProcess p;
  prepareProcess(p, program, args, options.workingDir, options.extraEnv);
  if (options.discardOutput) {
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
  }
  // On Unix startDetached forks twice and calls setsid() in between: the program runs in a
  // session of its own, is adopted by init and never becomes a zombie of this process.
  qint64 pid = 0;
  if (!p.startDetached(&pid)) return detail::startFailure(program, p.errorString().toStdString());
  return static_cast<int64_t>(pid);
}

bool isWebAddress(const std::string& url) {
  if (url.empty()) return false;
  // Reject anything a browser or a launcher might read differently from us:
  // white space (also Unicode's), control characters and broken UTF-8.
  for (std::size_t i = 0; i < url.size();) {
    const base::DecodedRune d = base::decodeRune(url, i);
    if (!d.valid || d.rune <= 0x20 || d.rune == 0x7F || (d.rune >= 0x80 && d.rune < 0xA0) ||
        base::isUnicodeSpace(d.rune))
      return false;
    i += d.length;
  }
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.isRelative()) return false;
  const QString scheme = u.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  // "http:x" and "http:///x" parse, but name no host to open.
  return !u.host().isEmpty() && url.find("//") == static_cast<std::size_t>(scheme.size()) + 1;
}

base::Status openURL(const std::string& url) {
  if (!isWebAddress(url))
    return base::Error("refusing to open " + base::jsonQuote(url.substr(0, 200)) +
                       ": only http and https addresses are opened");
  return detail::launchBrowser(url);
}

}  // namespace parlenza::platform
