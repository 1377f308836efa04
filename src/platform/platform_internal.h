#pragma once

#include <string>

#include "base/result.h"

namespace parlenza::platform::detail {

/** Hands an already checked web address to the system's browser (one per OS). */
base::Status launchBrowser(const std::string& url);

/** Why a program could not start: NotFound when it does not exist, else Io. */
base::Error startFailure(const std::string& program, const std::string& reason);

}  // namespace parlenza::platform::detail
