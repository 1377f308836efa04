#pragma once

#include <optional>
#include <string>

namespace parlenza::documents {

/** The whole file when it is a regular file (or a link to one) at most kMaxFileBytes long;
 *  nullopt otherwise, before anything is read, or when it cannot be read. */
std::optional<std::string> readFileWithinCap(const std::string& path);

}  // namespace parlenza::documents
