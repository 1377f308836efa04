#include <QDBusConnection>

#include "platform/platform.h"

namespace parlenza::platform {

std::jthread connectSessionBusEarly() {
  return std::jthread([] {
    // The connection is shared: whoever asks for the session bus next gets this one,
    // or waits for this attempt to end.
    (void)QDBusConnection::sessionBus().isConnected();
  });
}

}  // namespace parlenza::platform
