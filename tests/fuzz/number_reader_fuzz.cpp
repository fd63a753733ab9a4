// Fuzz target of the number reader: the whole input is one value's text.
// parse_real must accept exactly the texts of the real grammar whose value
// fits binary32, with the correctly rounded value; parse_int exactly the
// texts of the integer grammar within int32, with their value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
