/*
 * Gives the single download source of the software renderer, with each setting read from the
 * environment first; an empty variable counts as unset.
 */
#include "launcher/mesa_source.h"

#include <cstdlib>

namespace parlenza::launcher {

namespace {

std::string setting(const char* variable, const char* builtIn) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(builtIn);
}

}  // namespace

std::vector<DownloadSource> mesaSources() {
  return {{setting("PARLENZA_MESA_URL", PARLENZA_MESA_URL_DEFAULT),
           setting("PARLENZA_MESA_SHA256", PARLENZA_MESA_SHA256_DEFAULT)}};
}

}  // namespace parlenza::launcher
