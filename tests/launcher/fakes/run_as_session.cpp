// Runs a program with SESSIONNAME as TEST_SESSIONNAME says (empty: unset). Wine gives the first
// program of a prefix its own SESSIONNAME whatever the caller's environment holds, so the tests
// start the launcher through this. Usage: run_as_session.exe <program> [arguments...]; the
// program gets this one's command line without its first word, unchanged, and the same standard
// handles. Exits with the program's exit code.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 120;
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(L"TEST_SESSIONNAME", value, 1024);
  if (n > 0) {
    SetEnvironmentVariableW(L"SESSIONNAME", std::wstring(value, n).c_str());
  } else if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    SetEnvironmentVariableW(L"SESSIONNAME", nullptr);
  }

  // Skip our own name the way the C runtime reads it, then the blanks after it.
  const wchar_t* rest = GetCommandLineW();
  if (*rest == L'"') {
    ++rest;
    while (*rest && *rest != L'"') ++rest;
    if (*rest) ++rest;
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  std::wstring commandLine = rest;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 121;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 122;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return static_cast<int>(code);
}
