// Stands in for the desktop program in the launcher's tests, on Linux and on Windows.
// Each start is recorded in start-<n>.txt beside the executable: working directory, whether
// software rendering is on, a few environment variables and every argument. Then it waits and
// exits as its argument "--fake=<delay ms>:<exit code>:<exit code in software rendering>" says.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

// Keeps each recorded value on one line, because readStarts splits the record at line feeds. The
// backslash is doubled so that a real line feed, written as backslash and n, differs from those
// same two characters in the input, written with two backslashes.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

#ifdef _WIN32
std::string narrow(const std::wstring& w) {
  // WideCharToMultiByte fails for a length of 0, so an empty string is answered here. With an
  // explicit length no terminator is counted, and n is exactly the number of UTF-8 bytes.
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring ownFolder() {
  wchar_t path[4096];
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::string variable(const wchar_t* name) {
  wchar_t value[4096];
  // The result is 0 for an empty variable as well as for an absent one, so on Windows both are
  // recorded as "(unset)".
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n == 0 ? "(unset)" : narrow(std::wstring(value, n));
}

bool softwareRendering() {
  return GetFileAttributesW((ownFolder() + L"\\opengl32.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string workingDirectory() {
  wchar_t path[4096];
  return narrow(std::wstring(path, GetCurrentDirectoryW(4096, path)));
}

bool writeNew(int n, const std::string& text) {
  const std::wstring path = ownFolder() + L"\\start-" + std::to_wstring(n) + L".txt";
  // CREATE_NEW refuses a file that already exists. That refusal sends run() on to the next number,
  // so an earlier start's record is never overwritten. O_EXCL does the same on Linux.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}
#else
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "(unset)";
}

bool softwareRendering() {
  return variable("LIBGL_ALWAYS_SOFTWARE") == "1";
}

std::string workingDirectory() {
  return std::filesystem::current_path().string();
}

bool writeNew(int n, const std::string& text) {
  // The link leads to the executable itself, so the record lands beside it whatever working
  // directory or argv[0] the launcher chose.
  const std::string path = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                           "/start-" + std::to_string(n) + ".txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  return written == static_cast<ssize_t>(text.size());
}
#endif

int run(const std::vector<std::string>& args) {
  int delayMs = 0;
  int exitCode = 0;
  int softwareExitCode = 0;
  for (const std::string& a : args) {
    if (a.rfind("--fake=", 0) == 0) {
      // The 7 skips "--fake=". For "--fake=2000:1:3" the program waits 2000 ms, then exits with 1,
      // or with 3 in software rendering. Fields that cannot be read keep their 0.
      std::sscanf(a.c_str() + 7, "%d:%d:%d", &delayMs, &exitCode, &softwareExitCode);
    }
  }
  const bool software = softwareRendering();
  std::string record = "cwd=" + escape(workingDirectory()) + "\n";
  record += std::string("software=") + (software ? "1" : "0") + "\n";
#ifdef _WIN32
  record += "PARLENZA_TEST_MARK=" + escape(variable(L"PARLENZA_TEST_MARK")) + "\n";
#else
  for (const char* name :
       {"LIBGL_ALWAYS_SOFTWARE", "QT_XCB_FORCE_SOFTWARE_OPENGL", "PARLENZA_TEST_MARK"}) {
    record += std::string(name) + "=" + escape(variable(name)) + "\n";
  }
#endif
  for (const std::string& a : args) record += "arg=" + escape(a) + "\n";
  // Takes the first free number: with start-1.txt present, the second start writes start-2.txt.
  // After 99 the search gives up and the start goes unrecorded.
  int n = 1;
  while (n < 100 && !writeNew(n, record)) ++n;

  // The record is on disk before the wait, so a start still counts if the program is ended during
  // its delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  return software ? softwareExitCode : exitCode;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
