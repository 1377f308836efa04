#pragma once

#include <chrono>
#include <string>

#include "ollama/installer.h"

namespace parlenza::appcore {

/** What the start-up sequence and the banner wait; tests shorten them. */
struct RuntimeOptions {
  ollama::InstallerTiming timing;
  /** The release folder; empty: PARLENZA_OLLAMA_RELEASE_URL or the setting. */
  std::string releaseUrl;
  /** From the event loop's start to the start-up sequence. */
  std::chrono::milliseconds initializeDelay{500};
  /** How long each promotional message stays. */
  std::chrono::milliseconds promoPeriod{5000};
};

}  // namespace parlenza::appcore
