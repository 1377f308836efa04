/*
 * Turns an escaped failure into a report on standard output and in the crash log, then ends the
 * process. installCrashHandler stores the log path in a static buffer and hooks std::terminate and
 * five fatal signals; exceptions from Qt event handlers arrive through notify and runGuarded
 * instead. The exception and terminate routes build strings in writeCrashReport, while the signal
 * route fills stack buffers, and both read the same path buffer. Until a path is stored, reports
 * go to standard output only.
 */
#include "ui/crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "base/log.h"

namespace parlenza::ui {
namespace {

constexpr std::size_t kMaxTraceBytes = 4096;
char gCrashLogPath[4096] = {0};
std::once_flag gInstallOnce;

// One write may accept fewer bytes than asked, hence the loop; an error or a zero return drops the
// rest silently.
void writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Only async-signal-safe calls: the process state is unknown after a fatal signal.
void onFatalSignal(int sig) {
  char head[128];
  const char* name = sig == SIGSEGV   ? "segmentation violation"
                     : sig == SIGBUS  ? "bus error"
                     : sig == SIGFPE  ? "floating point exception"
                     : sig == SIGILL  ? "illegal instruction"
                     : sig == SIGABRT ? "abort"
                                      : "fatal signal";
  // strlen/memcpy are safe here; snprintf is avoided.
  const char* prefix = "PANIC: ";
  std::size_t len = 0;
  for (const char* p : {prefix, name, "\nStack trace:\n"}) {
    std::size_t l = std::strlen(p);
    // A piece that does not fit ends the header, so head cannot overflow. For SIGSEGV the lengths
    // are 7 + 22 + 14 = 43 of 128 bytes.
    if (len + l >= sizeof head) break;
    std::memcpy(head + len, p, l);
    len += l;
  }
  void* frames[64];
  int count = backtrace(frames, 64);
  int crashFd = gCrashLogPath[0] ? ::open(gCrashLogPath, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  for (int fd : {STDOUT_FILENO, crashFd}) {
    if (fd < 0) continue;
    writeAll(fd, head, len);
    // Writes straight to the descriptor without malloc, unlike the backtrace_symbols call in
    // currentStackTrace.
    backtrace_symbols_fd(frames, count, fd);
    writeAll(fd, "\n", 1);
  }
  if (crashFd >= 0) ::close(crashFd);
  // With the default action restored, the second raise lets the process die from the original
  // signal, which its parent can then see. The signal stays blocked while this handler runs, so
  // the raise takes effect on return.
  signal(sig, SIG_DFL);
  raise(sig);
}

void onTerminate() {
  std::string what = "unknown failure";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  writeCrashReport(what);
  // _Exit runs no destructors or atexit handlers and raises no SIGABRT, so onFatalSignal does not
  // replace this report with its own.
  std::_Exit(2);
}

}  // namespace

std::string currentStackTrace() {
  void* frames[64];
  int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  std::string out;
  for (int i = 1; i < count && symbols; ++i) {  // skip this function
    std::string line = symbols[i];
    // Demangle "binary(mangled+0x12)" when possible.
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    // For "app(_Z3foov+0x12)" open is 3 and plus is 11, so the 7 characters between them become
    // "foo()". An entry such as "app(+0x12)" has no name between the marks and stays as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled) line.replace(open + 1, plus - open - 1, demangled);
      std::free(demangled);
    }
    out += line;
    out += '\n';
  }
  std::free(symbols);
  return out;
}

std::string formatCrashReport(const std::string& what, const std::string& trace) {
  std::string cut = trace.substr(0, kMaxTraceBytes);
  return "PANIC: " + what + "\nStack trace:\n" + cut + "\n";
}

void writeCrashReport(const std::string& what) {
  std::string report = formatCrashReport(what, currentStackTrace());
  // The debug log is standard output once redirected; fall back to the original stdout.
  writeAll(STDOUT_FILENO, report.data(), report.size());
  if (gCrashLogPath[0]) {
    int fd = ::open(gCrashLogPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      writeAll(fd, report.data(), report.size());
      ::close(fd);
    }
  }
}

void installCrashHandler(const std::string& crashLogPath) {
  // Stands outside call_once, so a later call can change the path while the hooks are installed
  // once.
  std::snprintf(gCrashLogPath, sizeof gCrashLogPath, "%s", crashLogPath.c_str());
  std::call_once(gInstallOnce, [] {
    std::set_terminate(onTerminate);
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  });
}

ParlenzaApplication::ParlenzaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool runGuarded(const std::function<bool()>& handler) {
  try {
    return handler();
  } catch (const std::exception& e) {
    writeCrashReport(e.what());
  } catch (...) {
    writeCrashReport("unknown exception");
  }
  std::_Exit(2);
}

bool ParlenzaApplication::notify(QObject* receiver, QEvent* event) {
  return runGuarded([&] { return QApplication::notify(receiver, event); });
}

}  // namespace parlenza::ui
