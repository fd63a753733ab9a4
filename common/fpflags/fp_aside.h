// Setting the raised floating-point flags aside and back, cheaply enough to
// do around every vector of a scan: a kernel takes the flags raised so far
// (clearing them), runs a tentative evaluation, and reads whether that
// raised any. The values are opaque, to be given back with give_back_flags
// on the same thread. Inexact is neither reported nor cleared.
#pragma once

#include "common/fpflags/fpflags.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace ws {

#if defined(__x86_64__) && defined(__SSE2__)
// On x86-64 every binary32 and binary64 operation of the scans is an SSE or
// AVX instruction, whose flags live in MXCSR: invalid, denormal operand,
// division by zero, overflow and underflow are its low five bits.
inline constexpr unsigned fp_aside_mask = 0x1F;
[[gnu::always_inline]] inline unsigned take_raised_flags() {
  const unsigned csr = _mm_getcsr();
  const unsigned raised = csr & fp_aside_mask;
  if (raised != 0) _mm_setcsr(csr & ~fp_aside_mask);
  return raised;
}
[[gnu::always_inline]] inline void give_back_flags(unsigned flags) {
  if (flags != 0) _mm_setcsr(_mm_getcsr() | flags);
}
#else
[[gnu::always_inline]] inline unsigned take_raised_flags() {
  const unsigned raised = raised_fp_flags();
  if (raised != 0) clear_fp_flags();
  return raised;
}
[[gnu::always_inline]] inline void give_back_flags(unsigned flags) {
  if (flags != 0) raise_fp_flags(flags);
}
#endif

}  // namespace ws
