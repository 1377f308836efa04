#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlenza::base {

/** Most characters of an error body that is not JSON shown to the user. */
inline constexpr std::size_t kMaxErrorBodyChars = 300;

/**
 * An error reply's body as the user reads it. A JSON body (the server's own error) stands
 * as it is. Anything else, such as a proxy's web page, becomes plain text: markup, scripts
 * and styles removed, the common entities decoded and white space collapsed when it is a
 * page, and cut to kMaxErrorBodyChars characters followed by "…". Invalid UTF-8 becomes
 * U+FFFD.
 */
std::string errorBodyText(std::string_view body);

}  // namespace parlenza::base
