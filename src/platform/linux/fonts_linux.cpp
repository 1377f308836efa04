#include <fontconfig/fontconfig.h>

#include "platform/platform.h"

namespace parlenza::platform {

std::jthread loadFontConfigurationEarly() {
  // The toolkit asks for the same shared configuration; whichever load finishes first
  // is kept, so an early load can only save the GUI thread the work.
  return std::jthread([] { (void)FcInit(); });
}

}  // namespace parlenza::platform
