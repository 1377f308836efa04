#pragma once

#include <optional>
#include <string>

namespace parlenza::documents {

/** The whole file when it is at most kMaxFileBytes long; nullopt when it is longer or
 *  cannot be read. A longer regular file is refused before anything is read. */
std::optional<std::string> readFileWithinCap(const std::string& path);

}  // namespace parlenza::documents
