#include "base/shortest_float.h"

#include <cstring>

// The interval of decimals that round to the float is scaled by a power of ten
// so that its ends are integers in quarter units; the shortest candidate is then
// one of two neighbours of the scaled value or of a tenth of it. The powers of
// ten are kept as 64-bit approximations from above, so each product is rounded
// to odd, which keeps every comparison below exact.

namespace parlenza::base {

namespace {

constexpr int kMinPow10 = -31;
constexpr int kMaxPow10 = 45;

// floor(10^k × 2^(63 − floor(log2 10^k))) + 1 for k from −31 to 45.
constexpr uint64_t kPow10[kMaxPow10 - kMinPow10 + 1] = {
    0x81CEB32C4B43FCF5, 0xA2425FF75E14FC32, 0xCAD2F7F5359A3B3F, 0xFD87B5F28300CA0E,
    0x9E74D1B791E07E49, 0xC612062576589DDB, 0xF79687AED3EEC552, 0x9ABE14CD44753B53,
    0xC16D9A0095928A28, 0xF1C90080BAF72CB2, 0x971DA05074DA7BEF, 0xBCE5086492111AEB,
    0xEC1E4A7DB69561A6, 0x9392EE8E921D5D08, 0xB877AA3236A4B44A, 0xE69594BEC44DE15C,
    0x901D7CF73AB0ACDA, 0xB424DC35095CD810, 0xE12E13424BB40E14, 0x8CBCCC096F5088CC,
    0xAFEBFF0BCB24AAFF, 0xDBE6FECEBDEDD5BF, 0x89705F4136B4A598, 0xABCC77118461CEFD,
    0xD6BF94D5E57A42BD, 0x8637BD05AF6C69B6, 0xA7C5AC471B478424, 0xD1B71758E219652C,
    0x83126E978D4FDF3C, 0xA3D70A3D70A3D70B, 0xCCCCCCCCCCCCCCCD, 0x8000000000000001,
    0xA000000000000001, 0xC800000000000001, 0xFA00000000000001, 0x9C40000000000001,
    0xC350000000000001, 0xF424000000000001, 0x9896800000000001, 0xBEBC200000000001,
    0xEE6B280000000001, 0x9502F90000000001, 0xBA43B74000000001, 0xE8D4A51000000001,
    0x9184E72A00000001, 0xB5E620F480000001, 0xE35FA931A0000001, 0x8E1BC9BF04000001,
    0xB1A2BC2EC5000001, 0xDE0B6B3A76400001, 0x8AC7230489E80001, 0xAD78EBC5AC620001,
    0xD8D726B7177A8001, 0x878678326EAC9001, 0xA968163F0A57B401, 0xD3C21BCECCEDA101,
    0x84595161401484A1, 0xA56FA5B99019A5C9, 0xCECB8F27F4200F3B, 0x813F3978F8940985,
    0xA18F07D736B90BE6, 0xC9F2C9CD04674EDF, 0xFC6F7C4045812297, 0x9DC5ADA82B70B59E,
    0xC5371912364CE306, 0xF684DF56C3E01BC7, 0x9A130B963A6C115D, 0xC097CE7BC90715B4,
    0xF0BDC21ABB48DB21, 0x96769950B50D88F5, 0xBC143FA4E250EB32, 0xEB194F8E1AE525FE,
    0x92EFD1B8D0CF37BF, 0xB7ABC627050305AE, 0xE596B7B0C643C71A, 0x8F7E32CE7BEA5C70,
    0xB35DBF821AE4F38C,
};

// floor(e × log10 2), floor(e × log10(3/4 × 2)) and floor(e × log2 10) for the
// exponents a float can have.
constexpr int floorLog10Pow2(int e) { return (e * 1262611) >> 22; }
constexpr int floorLog10ThreeQuartersPow2(int e) { return (e * 1262611 - 524031) >> 22; }
constexpr int floorLog2Pow10(int e) { return (e * 1741647) >> 19; }

// The integer part of g × cp / 2^64, with its last bit set when a fraction was cut.
uint32_t roundToOdd(uint64_t g, uint32_t cp) {
  const unsigned __int128 p = static_cast<unsigned __int128>(g) * cp;
  const auto high = static_cast<uint32_t>(p >> 64);
  const auto fraction = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  return high | (fraction > 1);
}

Decimal32 withoutTrailingZeros(uint32_t significand, int exponent) {
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  return {significand, exponent};
}

}  // namespace

Decimal32 shortestDecimal(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint32_t fraction = bits & 0x7FFFFF;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);

  uint32_t c;
  int q;
  if (biased != 0) {
    c = fraction | 0x800000;
    q = biased - 150;
    // Small integers are their own shortest form.
    if (q <= 0 && -q < 24 && (c & ((uint32_t{1} << -q) - 1)) == 0)
      return withoutTrailingZeros(c >> -q, 0);
  } else {
    c = fraction;
    q = -149;
  }

  const bool even = (c % 2) == 0;
  // At a power of two the gap below is half the gap above.
  const bool lowerCloser = fraction == 0 && biased > 1;
  const uint32_t cbl = 4 * c - 2 + (lowerCloser ? 1 : 0);
  const uint32_t cb = 4 * c;
  const uint32_t cbr = 4 * c + 2;

  const int k = lowerCloser ? floorLog10ThreeQuartersPow2(q) : floorLog10Pow2(q);
  const int h = q + floorLog2Pow10(-k) + 1;
  const uint64_t pow10 = kPow10[-k - kMinPow10];
  const uint32_t vbl = roundToOdd(pow10, cbl << h);
  const uint32_t vb = roundToOdd(pow10, cb << h);
  const uint32_t vbr = roundToOdd(pow10, cbr << h);
  // The ends belong to the interval when the significand is even (ties round to even).
  const uint32_t lower = vbl + (even ? 0 : 1);
  const uint32_t upper = vbr - (even ? 0 : 1);

  const uint32_t s = vb / 4;
  if (s >= 10) {
    const uint32_t sp = s / 10;
    const bool upInside = lower <= 40 * sp;
    const bool wpInside = 40 * sp + 40 <= upper;
    if (upInside != wpInside) return withoutTrailingZeros(sp + (wpInside ? 1 : 0), k + 1);
  }
  const bool uInside = lower <= 4 * s;
  const bool wInside = 4 * s + 4 <= upper;
  if (uInside != wInside) return withoutTrailingZeros(s + (wInside ? 1 : 0), k);
  const uint32_t mid = 4 * s + 2;
  const bool roundUp = vb > mid || (vb == mid && (s & 1) != 0);
  return withoutTrailingZeros(s + (roundUp ? 1 : 0), k);
}

}  // namespace parlenza::base
