#pragma once

#include <cstdint>

namespace parlenza::base {

/** A positive decimal number: significand × 10^exponent. */
struct Decimal32 {
  uint32_t significand;
  int exponent;
};

/**
 * The shortest decimal that reads back as `f` (finite, greater than zero): the
 * fewest significant digits that round to `f`, and among those the one nearest
 * to it (ties to an even last digit). The significand has no trailing zeros.
 * The same digits as std::to_chars gives, several times faster: saving a
 * knowledge base formats millions of these.
 */
Decimal32 shortestDecimal(float f);

}  // namespace parlenza::base
