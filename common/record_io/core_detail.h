// The internals the stages of the record core share: writing runs of a
// character and the fixed-point field straight into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ws::core::detail {

// n copies of c at p; returns their end. A run of up to 16 (every run of a
// line's fields and blanks) is stored as two overlapping words, not by a
// call: the compiler makes a plain loop a call of memset.
inline char* put_run(char* p, char c, std::size_t n) {
  if (n > 16) {
    std::memset(p, c, n);
    return p + n;
  }
  const std::uint64_t w8 = 0x0101010101010101u * static_cast<unsigned char>(c);
  if (n >= 8) {
    std::memcpy(p, &w8, 8);
    std::memcpy(p + n - 8, &w8, 8);
  } else if (n >= 4) {
    const auto w4 = static_cast<std::uint32_t>(w8);
    std::memcpy(p, &w4, 4);
    std::memcpy(p + n - 4, &w4, 4);
  } else if (n >= 2) {
    const auto w2 = static_cast<std::uint16_t>(w8);
    std::memcpy(p, &w2, 2);
    std::memcpy(p + n - 2, &w2, 2);
  } else if (n == 1) {
    *p = c;
  }
  return p + n;
}

// Writes the field Fw.d of v in exactly w characters at p; returns the end.
char* put_fixed(char* p, float v, int w, int d);

}  // namespace ws::core::detail
