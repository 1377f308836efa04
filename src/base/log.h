#pragma once

#include <string>
#include <string_view>

namespace parlenza::base {

/**
 * The debug log: plain lines on standard output, which the program redirects
 * (with standard error) into TEMP/parlen_debug.log at start. Thread-safe; each
 * call writes whole lines and flushes.
 */
void logLine(std::string_view line);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/**
 * Opens `path` (truncating it, 0644) and makes it the process's standard output and
 * standard error. Returns false when it cannot be opened; the streams then stay as they were.
 */
bool redirectStdStreamsTo(const std::string& path);

/** The descriptor that standard output had before redirection (-1 if never redirected). */
int originalStdout();

}  // namespace parlenza::base
