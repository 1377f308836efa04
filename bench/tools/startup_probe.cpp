// Starts a program under an X server and measures, from the moment it is
// started, when its main window is mapped and when it is first painted, then
// its resident memory after a few seconds idle. Used by scripts/measure-startup.sh
// for the program and for the bare window alike, so both are timed the same way
// from outside.
//
//   startup_probe [--idle SECONDS] [--min-size PIXELS] -- COMMAND [ARGS...]
//
// Prints one line: "mapped_ms=<n> painted_ms=<n> rss_kb=<n>".
//
// The first window of at least --min-size (default 300) pixels in both directions
// that appears on the root window is the main window. Before starting the program
// the root window is filled with a colour no interface uses; the window counts as
// painted when none of a few points across it shows that colour any more (a new
// window shows what lies beneath it until the program draws).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kMarker = 0xFF00FF;  // magenta in a 24-bit TrueColor visual

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// True when no sampled point of the window still shows the marker colour.
bool painted(Display* d, Window w, int width, int height) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      XImage* img = XGetImage(d, w, width * i / 4, height * j / 4, 1, 1, AllPlanes, ZPixmap);
      if (!img) return false;
      const unsigned long pixel = XGetPixel(img, 0, 0) & 0xFFFFFF;
      XDestroyImage(img);
      if (pixel == kMarker) return false;
    }
  return true;
}

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;  // a window may vanish while it is looked at
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 40; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  double idleSeconds = 3;
  int minSize = 300;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
      idleSeconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--min-size") == 0 && i + 1 < argc)
      minSize = std::atoi(argv[++i]);
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: startup_probe [--idle S] [--min-size PX] -- COMMAND [ARGS...]\n");
    return 2;
  }
  char** command = argv + i + 1;

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "startup_probe: cannot open the X display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, kMarker);
  XClearWindow(d, root);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  const Clock::time_point t0 = Clock::now();
  { timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts); setenv("TIMING_T0", std::to_string(ts.tv_sec * 1000000000.0 + ts.tv_nsec).c_str(), 1); }
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::execvp(command[0], command);
    std::perror("startup_probe: exec");
    ::_exit(127);
  }

  Window window = 0;
  int width = 0, height = 0;
  double mappedMs = -1, paintedMs = -1;
  const double deadlineMs = 60'000;
  while (paintedMs < 0 && msSince(t0) < deadlineMs) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "startup_probe: the program ended before showing a window\n");
      return 1;
    }
    while (window == 0 && XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, e.xmap.window, &a) || a.width < minSize || a.height < minSize)
        continue;
      window = e.xmap.window;
      width = a.width;
      height = a.height;
      mappedMs = msSince(t0);
      if (getenv("TIMING_VERBOSE")) fprintf(stderr, "mapped at %.2f\n", mappedMs);
    }
    if (window != 0 && painted(d, window, width, height)) {
      paintedMs = msSince(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(window ? 1 : 2));
  }
  if (paintedMs < 0) {
    std::fprintf(stderr, "startup_probe: no painted window within %.0f s\n", deadlineMs / 1000);
    stop(pid);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const long rss = residentKb(pid);
  stop(pid);
  XCloseDisplay(d);
  std::printf("mapped_ms=%.1f painted_ms=%.1f rss_kb=%ld\n", mappedMs, paintedMs, rss);
  return 0;
}
