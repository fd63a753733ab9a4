// Fuzz target of the number reader: the whole input is one value's text.
// parse_real must accept exactly the texts of the real grammar whose value
// fits binary32, with the correctly rounded value; parse_int exactly the
// texts of the integer grammar within int32, with their value. The fast
// conversion that parse_real tries first may only take texts that parse_real
// accepts, with the same value, and must take every one without a D
// exponent whose value is zero or normal from 2^-125 up.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/record_io/fast_real.h"
#include "common/record_io/record_core.h"
#include "oracles.h"

namespace {

void check_real(std::string_view text) {
  const wsfuzz::RealExpect e = wsfuzz::expected_real(text);
  float v = 0.0f;
  const bool accepted = ws::core::parse_real(text, v);
  WSFUZZ_CHECK(accepted == e.accepted, text,
               std::string("parse_real ") + (accepted ? "accepted" : "rejected") + " the text");
  if (accepted) {
    WSFUZZ_CHECK(wsfuzz::same_bits(v, e.value), text,
                 "parse_real gave " + wsfuzz::hex_bits(v) + ", correctly rounded is " + wsfuzz::hex_bits(e.value));
  }

  float f = 0.0f;
  const bool fast = ws::core::fast_real(text, f);
  if (fast) {
    WSFUZZ_CHECK(e.accepted, text, "fast_real took a text that parse_real must reject");
    WSFUZZ_CHECK(wsfuzz::same_bits(f, e.value), text,
                 "fast_real gave " + wsfuzz::hex_bits(f) + ", correctly rounded is " + wsfuzz::hex_bits(e.value));
  }
  const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(e.value) & 0x7FFFFFFFu;
  bool nonzero_digit = false, d_exponent = false;
  for (const char c : text) {
    if (c == 'D' || c == 'd') d_exponent = true;
    if ((c == 'E' || c == 'e' || d_exponent)) break;
    if (c >= '1' && c <= '9') nonzero_digit = true;
  }
  const bool plain_value = nonzero_digit ? magnitude >= 0x01000000u : magnitude == 0;
  if (e.accepted && !d_exponent && plain_value) {
    WSFUZZ_CHECK(fast, text, "fast_real declined a plain text of a normal value");
  }
}

void check_int(std::string_view text) {
  const wsfuzz::IntExpect e = wsfuzz::expected_int(text);
  std::int32_t v = 0;
  const bool accepted = ws::core::parse_int(text, v);
  WSFUZZ_CHECK(accepted == e.accepted, text,
               std::string("parse_int ") + (accepted ? "accepted" : "rejected") + " the text");
  if (accepted) {
    WSFUZZ_CHECK(v == e.value, text, "parse_int gave " + std::to_string(v) + ", expected " + std::to_string(e.value));
    // An integer text is a real text too, of the same value rounded once
    // (compared as values: "-0" is the real -0.0 and the integer 0).
    float r = 0.0f;
    WSFUZZ_CHECK(ws::core::parse_real(text, r) && r == static_cast<float>(v), text,
                 "the integer " + std::to_string(v) + " read as a real gives " + wsfuzz::hex_bits(r));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_real(text);
  check_int(text);
  return 0;
}
