// The internals the stages of the record core share: writing runs of a
// character and the fixed-point field straight into a buffer.
#pragma once

#include <cstddef>

namespace ws::core::detail {

// n copies of c at p; returns their end. A plain loop: the runs are short.
inline char* put_run(char* p, char c, std::size_t n) {
  for (char* end = p + n; p != end; ++p) *p = c;
  return p;
}

// Writes the field Fw.d of v in exactly w characters at p; returns the end.
char* put_fixed(char* p, float v, int w, int d);

}  // namespace ws::core::detail
