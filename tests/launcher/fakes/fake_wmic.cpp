// Stands in for wmic in the Windows launcher's tests. Notes each call in "wmic-called" beside
// itself, answers "computersystem get manufacturer" with FAKE_WMIC_OUTPUT ("|" starts a new
// line) after FAKE_WMIC_SLEEP_MS milliseconds, and exits with FAKE_WMIC_EXIT.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t* name, const wchar_t* fallback) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n == 0 ? fallback : std::wstring(value, n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t path[4096];
  std::wstring self(path, GetModuleFileNameW(nullptr, path, 4096));
  const std::wstring marker = self.substr(0, self.find_last_of(L"\\/")) + L"\\wmic-called";
  HANDLE f = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                         nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, "called\n", 7, &written, nullptr);
    CloseHandle(f);
  }
  if (argc != 4 || std::wstring(argv[1]) != L"computersystem" || std::wstring(argv[2]) != L"get" ||
      std::wstring(argv[3]) != L"manufacturer") {
    return 2;
  }
  Sleep(
      static_cast<DWORD>(std::wcstoul(variable(L"FAKE_WMIC_SLEEP_MS", L"0").c_str(), nullptr, 10)));
  std::string out;
  for (wchar_t c : variable(L"FAKE_WMIC_OUTPUT", L"Manufacturer|Dell Inc.|")) {
    if (c == L'|') {
      out += "\r\n";
    } else {
      out += static_cast<char>(c);
    }
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
  return static_cast<int>(std::wcstol(variable(L"FAKE_WMIC_EXIT", L"0").c_str(), nullptr, 10));
}
