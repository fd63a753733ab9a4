// The fast conversion of the real texts that tables hold: a plain decimal,
// [+-]digits[.digits][(E|e)[+-]digits], whose value is a normal binary32 or
// zero, read through fast_float (exact: correctly rounded, as strtof). It
// declines everything else (other forms, D exponents, subnormal, overflowing
// or malformed values), which the general conversion then decides, so that
// every accepted text gives the bits and the floating-point flags of the
// general conversion: neither raises more than an inexact result here.
#pragma once

#include <string_view>

namespace ws::core {

// True, with out set, when text is a plain decimal of a normal binary32
// value or of zero; false, with out unchanged, for the general conversion.
bool fast_real(std::string_view text, float& out);

}  // namespace ws::core
