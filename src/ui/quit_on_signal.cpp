/*
 * Turns a termination signal into QCoreApplication::quit() by having the handler write a byte to
 * one end of a socket pair, whose other end a QSocketNotifier watches from the event loop.
 */
#include "ui/quit_on_signal.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace parlenza::ui {

namespace {
int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  char byte = 1;
  // Only async-signal-safe work here: wake the event loop through the socket.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[0], &byte, 1);
}
}  // namespace

void quitEventLoopOnTerminationSignals() {
  // A descriptor of 0 or more means an earlier call made the pair.
  if (gSignalPipe[0] >= 0 || !QCoreApplication::instance()) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto* notifier =
      new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(gSignalPipe[1], &byte, 1);
    QCoreApplication::quit();
  });
  // Installed last, so this handler cannot run while gSignalPipe still holds -1.
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace parlenza::ui
