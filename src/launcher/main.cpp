// The program users start: sets up software rendering where the machine needs it, then starts
// the desktop program beside it.
#include <string>
#include <vector>

#ifdef _WIN32
#include "launcher/windows_host.h"

int wmain(int argc, wchar_t** argv) {
  parlenza::launcher::WindowsHost host(std::vector<std::wstring>(argv + 1, argv + argc));
  return parlenza::launcher::runLauncher(host);
}
#else
#include <csignal>

#include "launcher/linux_host.h"

int main(int argc, char** argv) {
  // A closed standard output must not end the launcher; the desktop program gets the default.
  std::signal(SIGPIPE, SIG_IGN);
  parlenza::launcher::LinuxHost host(std::vector<std::string>(argv + 1, argv + argc));
  return parlenza::launcher::runLauncher(host);
}
#endif
