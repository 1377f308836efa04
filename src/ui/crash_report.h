#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace parlenza::ui {

/**
 * The last-chance handler of the program: a failure that escapes a handler on
 * the GUI thread (an exception thrown through the event loop, std::terminate, or
 * a fatal signal) writes "PANIC: <value>\nStack trace:\n<trace>\n" to the debug
 * log and as the whole content of TEMP/parlen_crash.log, then ends the program.
 */
void installCrashHandler(const std::string& crashLogPath);

/** Writes the crash report for `what` with the current thread's stack (cut to 4096 bytes). */
void writeCrashReport(const std::string& what);

/** The report text for a failure value and a trace (the trace is cut to 4096 bytes). */
std::string formatCrashReport(const std::string& what, const std::string& trace);

/** The current thread's stack as readable text. */
std::string currentStackTrace();

/**
 * Runs an event handler; a failure that escapes it (an exception of any kind)
 * writes the crash report and ends the program with exit status 2.
 */
bool runGuarded(const std::function<bool()>& handler);

/**
 * The application object: routes exceptions thrown inside event handlers to the
 * crash report instead of letting them unwind through the event loop.
 */
class ParlenzaApplication : public QApplication {
 public:
  ParlenzaApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace parlenza::ui
