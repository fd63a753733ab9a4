/*
 * Translates between the FpFlag mask and the calling thread's sticky exception state. Four flags
 * go through cfenv; the denormal-operand flag has no standard macro, so MXCSR is read and written
 * directly. Without SSE, fp_denormal is neither reported nor raised.
 */
#include "common/fpflags/fpflags.h"

#include <cfenv>

// The denormal-operand flag lives in the SSE control/status register, readable
// only where the compiler targets SSE (never on an x87-only 32-bit build).
#if defined(__SSE__)
#include <xmmintrin.h>
#define WS_HAVE_MXCSR 1
#endif

namespace ws {

namespace {
constexpr unsigned mxcsr_denormal = 0x02;  // DE bit of the SSE control/status register
}

unsigned raised_fp_flags() {
  unsigned flags = 0;
  int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  if (raised & FE_INVALID) flags |= fp_invalid;
  if (raised & FE_DIVBYZERO) flags |= fp_divbyzero;
  if (raised & FE_OVERFLOW) flags |= fp_overflow;
  if (raised & FE_UNDERFLOW) flags |= fp_underflow;
#ifdef WS_HAVE_MXCSR
  if (_mm_getcsr() & mxcsr_denormal) flags |= fp_denormal;
#endif
  return flags;
}

void raise_fp_flags(unsigned flags) {
  int raise = 0;
  if (flags & fp_invalid) raise |= FE_INVALID;
  if (flags & fp_divbyzero) raise |= FE_DIVBYZERO;
  if (flags & fp_overflow) raise |= FE_OVERFLOW;
  if (flags & fp_underflow) raise |= FE_UNDERFLOW;
  // May also set inexact along with overflow or underflow; raised_fp_flags does not report it.
  if (raise != 0) std::feraiseexcept(raise);
#ifdef WS_HAVE_MXCSR
  // The OR keeps MXCSR's other bits, rounding mode and exception masks among them.
  if (flags & fp_denormal) _mm_setcsr(_mm_getcsr() | mxcsr_denormal);
#endif
}

void clear_fp_flags() {
  std::feclearexcept(FE_ALL_EXCEPT);
#ifdef WS_HAVE_MXCSR
  // FE_ALL_EXCEPT need not cover the denormal bit, which would then stay raised.
  _mm_setcsr(_mm_getcsr() & ~mxcsr_denormal);
#endif
}

std::string describe_fp_flags(unsigned flags) {
  static constexpr struct {
    unsigned flag;
    const char* name;
  } names[] = {{fp_invalid, "invalid operation"},
               {fp_divbyzero, "division by zero"},
               {fp_overflow, "overflow"},
               {fp_underflow, "underflow"},
               {fp_denormal, "denormal operand"}};
  std::string text;
  for (const auto& n : names) {
    if (!(flags & n.flag)) continue;
    // Separates from the second name on: flags 5 gives "invalid operation, overflow".
    if (!text.empty()) text += ", ";
    text += n.name;
  }
  return text;
}

}  // namespace ws
