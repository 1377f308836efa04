#pragma once

#include <string>

namespace parlenza::base {

/** 32 lower-case hexadecimal digits from 16 bytes of the OS secure random source. */
std::string generateSessionID();

}  // namespace parlenza::base
