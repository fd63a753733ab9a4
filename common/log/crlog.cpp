// The correctly rounded binary32 natural logarithm.
//
// A positive finite x is split with integer operations into 2^e * m, the
// double kernel (common/log/log_kernel.h) computes ln x with an error of a few
// units in its last place, and the result is rounded to binary32 directly
// unless it lies so close to a binary32 midpoint that the kernel error could
// change the rounding. Those few arguments are looked up in a table of
// correctly rounded results generated offline with MPFR by ws_logtable;
// ws_logcheck proves the whole function against MPFR for every positive
// float. Only IEEE double +, -, *, / and integer operations are used, so the
// result is the same on every compiler and CPU.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "common/log/crlog_table.h"
#include "common/log/log.h"
#include "common/log/log_kernel.h"

namespace ws {

static_assert(log_table_window == log_window,
              "common/log/crlog_table.h was generated for another log_window: regenerate it with ws_logtable");

namespace {

// Zeros, infinities, NaNs and negative arguments. The results that raise a
// flag are computed from a volatile zero, so the division happens at run
// time, and no subnormal argument enters a floating-point instruction.
[[gnu::noinline, gnu::cold]] float log_not_positive_finite(float x, std::uint32_t bits) {
  volatile float zero = 0.0f;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return x + x;  // NaN: stays NaN
  if (bits == 0x7F800000u) return x;          // +inf
  if (magnitude == 0) return -1.0f / zero;    // +-0: -inf, division by zero
  return zero / zero;                         // x < 0: NaN, invalid
}

// The correctly rounded result of an argument whose kernel result y is
// ambiguous. Every such argument is in the table; y rounded is only the
// answer should an argument be missing, which ws_logcheck rules out.
[[gnu::noinline]] float log_hard(std::uint32_t bits, double y) {
  const auto* end = std::end(log_hard_cases);
  const auto* it = std::lower_bound(std::begin(log_hard_cases), end, bits,
                                    [](const LogHardCase& c, std::uint32_t b) { return c.x < b; });
  if (it != end && it->x == bits) return std::bit_cast<float>(it->r);
  return static_cast<float>(y);
}

}  // namespace

float log(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  // Positive finite floats are 1 .. 0x7F7FFFFF; everything else wraps above.
  if (bits - 1u >= 0x7F7FFFFFu) return log_not_positive_finite(x, bits);
  const double y = log_kernel_bits(bits);
  if (log_ambiguous(y)) return log_hard(bits, y);
  return static_cast<float>(y);
}

}  // namespace ws
