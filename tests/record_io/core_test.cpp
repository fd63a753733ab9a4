// The pure core of the record I/O: fixed-point fields, the layout walk,
// number parsing and the splitting of free-form lines.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/record_io/record_core.h"

namespace {

using ws::core::fixed_field;

// Lets a test name an exact binary32 value, so that edge patterns do not hang on how a decimal
// literal is rounded: 1 is the smallest subnormal, 0x80000001 its negative and 0x7F7FFFFF the
// largest finite value.
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// One value edited as Fw.d; expected is the whole field, leading blanks included, so its length is
// w.
struct FixedCase {
  float v;
  int w, d;
  const char* expected;
};

TEST(FixedField, Examples) {
  const FixedCase cases[] = {
      {0.0001f, 10, 8, "0.00010000"},
      {0.0001f, 12, 10, "0.0001000000"},
      {-0.000000001f, 12, 8, " -0.00000000"},
      {-0.0f, 10, 8, "-.00000000"},
      {0.0f, 10, 8, "0.00000000"},
      {0.125f, 5, 2, " 0.12"},
      {0.375f, 5, 2, " 0.38"},
      {2.5f, 3, 0, " 2."},
      {3.5f, 3, 0, " 4."},
      {10.0f, 10, 8, "**********"},
      {9.999999f, 10, 8, "9.99999905"},
      {-1.0f, 10, 8, "**********"},
      {-0.99999994f, 10, 8, "-.99999994"},
      {0.05f, 6, 2, "  0.05"},
      {0.123456f, 12, 10, "0.1234560013"},
      {-0.5f, 12, 10, "-.5000000000"},
      {1.234567f, 10, 8, "1.23456705"},
      {2.3456f, 10, 8, "2.34559989"},
      {-0.123456f, 10, 8, "-.12345600"},
      {1.2345f, 12, 10, "1.2345000505"},
      {0.3f, 10, 8, "0.30000001"},
      {0.45f, 6, 2, "  0.45"},
      {-12.5f, 6, 2, "-12.50"},
      {-12.5f, 5, 2, "*****"},
      {1.5f, 1, 0, "*"},
      {0.5f, 1, 0, "."},
      {from_bits(0x7F7FFFFFu), 4, 1, "****"},
      {std::numeric_limits<float>::quiet_NaN(), 5, 2, "  NaN"},
      {std::numeric_limits<float>::infinity(), 6, 2, "   Inf"},
      {-std::numeric_limits<float>::infinity(), 6, 2, "  -Inf"},
      {-std::numeric_limits<float>::infinity(), 3, 2, "***"},
      {from_bits(1), 6, 2, "  0.00"},
      {from_bits(0x80000001u), 6, 2, " -0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_field(c.v, c.w, c.d), c.expected) << "v=" << c.v << " F" << c.w << "." << c.d;
  }
}

// Here the C library's conversion is the reference. FLT_MAX takes 39 digits, the point and 150
// decimals, 190 characters, so the field of 200 also begins with 10 blanks.
TEST(FixedField, LargestValueHasAllItsDigits) {
  // FLT_MAX has 39 integer digits; with many decimals the buffer must hold all.
  const std::string text = fixed_field(FLT_MAX, 200, 150);
  char expected[400];
  std::snprintf(expected, sizeof expected, "%200.150f", static_cast<double>(FLT_MAX));
  EXPECT_EQ(text, expected);
  // The smallest subnormal, 2^-149, needs all 149 decimals; 5^149 ends in 3125.
  const std::string tiny = fixed_field(from_bits(1), 160, 149);
  // The power is computed as a double, where 2^-149 is an ordinary normal number and so exact.
  std::snprintf(expected, sizeof expected, "%160.149f", std::ldexp(1.0, -149));
  EXPECT_EQ(tiny, expected);
  EXPECT_EQ(tiny.substr(160 - 4), "3125");
}

// The field rule applied to the exact digits printed by the C library, an
// implementation independent of the one under test.
std::string reference_field(float v, int w, int d) {
  // Large enough for the sample below: a sign, 39 integer digits, the point and at most 14
  // decimals make 55 characters.
  char buf[512];
  // '#' keeps the point when d is 0; the sign is printed for -0 and for
  // negative values that round to zero.
  std::snprintf(buf, sizeof buf, "%#.*f", d, static_cast<double>(v));
  std::string text = buf;
  // Skips the sign, so that the test for a leading "0." works the same for both signs.
  const std::size_t body = text[0] == '-' ? 1 : 0;
  // Matching "0." rather than a lone zero leaves values of 1 and more as they are. For -0.5 with
  // w=12 and d=10 the text has 13 characters, body is 1, and erasing the zero leaves 12, which
  // fits.
  if (text.size() > static_cast<std::size_t>(w) && text.compare(body, 2, "0.") == 0) text.erase(body, 1);
  if (text.size() > static_cast<std::size_t>(w)) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// The seed is fixed, so a failure comes back on the next run with the same standard library. The
// loop ends after ten mismatches, which keeps a broken conversion from flooding the log.
TEST(FixedField, AgreesWithExactConversionOnRandomSample) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  std::uniform_int_distribution<int> width(1, 24), decimals(0, 14), kind(0, 3);
  std::uniform_int_distribution<std::int32_t> numerator(-40000, 40000);
  std::uniform_int_distribution<int> shift(0, 12);
  std::uniform_real_distribution<float> moderate(-20.0f, 20.0f);
  int mismatches = 0;
  for (int i = 0; i < 300000 && mismatches < 10; ++i) {
    float v;
    switch (kind(rng)) {
      case 0: {  // any finite value
        std::uint32_t b;
        // Draws again while the exponent bits are all ones, that is for infinities and NaNs:
        // printf spells those "inf" and "nan", not as the fields do, so reference_field is no
        // reference for them.
        do b = any_bits(rng);
        while ((b & 0x7F800000u) == 0x7F800000u);
        v = from_bits(b);
        break;
      }
      case 1:  // dyadic values with few bits: many exact ties
        // The numerator fits in a float's 24 bits and the scaling is by a power of two, so the
        // value is exact. 1/8 with two decimals, for example, lies exactly between 0.12 and 0.13
        // and tests the tie rule.
        v = std::ldexp(static_cast<float>(numerator(rng)), -shift(rng));
        break;
      case 2:  // values near the field widths in use
        v = moderate(rng);
        break;
      default:  // small magnitudes, down to the subnormals
        // The shift runs from 0 to 149; results too small for a subnormal round to zero, which is
        // as good a sample, since both conversions get the same v.
        v = std::ldexp(moderate(rng), -static_cast<int>(any_bits(rng) % 150));
        break;
    }
    // Width and decimals are drawn independently, so d may exceed w and fields of asterisks are
    // compared too.
    const int w = width(rng), d = decimals(rng);
    const std::string got = fixed_field(v, w, d), want = reference_field(v, w, d);
    if (got != want) {
      ++mismatches;
      // The bits identify the value exactly, where a printed decimal might not; std::dec is needed
      // again before the width, or it would come out in hexadecimal.
      ADD_FAILURE() << "bits=0x" << std::hex << std::bit_cast<std::uint32_t>(v) << std::dec << " F" << w << "." << d
                    << ": got \"" << got << "\", want \"" << want << "\"";
    }
  }
}

// The width counts only the new field: five characters follow the two already there.
TEST(FixedField, AppendsToExistingText) {
  std::string out = "ab";
  ws::core::append_fixed(out, 1.5f, 5, 1);
  EXPECT_EQ(out, "ab  1.5");
}

// Renders one line. Without an error pointer a rejected layout fails the calling test; with one,
// the message goes to the caller, which can then expect a rejection. An empty message means
// success.
std::string layout(std::string_view text, std::vector<float> values, std::string* error = nullptr) {
  std::string out;
  const std::string e = ws::core::render_layout(out, text, values);
  if (error)
    *error = e;
  else
    EXPECT_EQ(e, "") << text;
  return out;
}

// The 2X before the third field is dropped with it, so the line has 6 + 2 + 10 = 18 characters and
// no blanks at its end.
TEST(Layout, StopsAtFirstFieldWithoutValue) {
  const std::string line = layout("(F6.2,2X,F10.8,2X,F10.6)", {0.05f, 0.0001f});
  EXPECT_EQ(line, "  0.05  0.00010000");
  EXPECT_EQ(line.size(), 18u);
}

// Blanks from X are held back until some text or a field with a value follows them. Text standing
// before a field without a value is still written.
TEST(Layout, Lines) {
  struct Case {
    const char* layout;
    std::vector<float> values;
    const char* expected;
  } cases[] = {
      {"('alpha=',X,'N=')", {}, "alpha= N="},
      {"('r=',X,'N=')", {}, "r= N="},
      {"(F6.2,2X,F10.8,2X,F10.8)", {0.05f, 0.3f, 0.013f}, "  0.05  0.30000001  0.01300000"},
      {"(F6.2,2X,F12.10)", {0.55f, 0.051f}, "  0.55  0.0509999990"},
      {"(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)",
       {0.5f, 1.0f, -0.25f, 12.0f},
       "  0.50    1.000000  -0.2500000    12.0000000"},
      {"(F6.2,3X)", {1.0f}, "  1.00"},              // pending blanks at the end dropped
      {"(F6.2,2X,'|',F3.1)", {1.0f}, "  1.00  |"},  // text after a gap, then a field without value
      {"(X,X,'a',10X)", {}, "  a"},
      {"('',F4.1)", {}, ""},
      {"('a,b(c)',F4.1)", {2.0f}, "a,b(c) 2.0"},
      {"(F6.2,'x',F4.1,'y')", {1.0f}, "  1.00x"},  // stops at the F item: the text after it is not written
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.layout, c.values), c.expected) << c.layout;
}

// Text after the nth field counts as well: in the fourth row both lines go on with 'x' after F6.2,
// so the shared part is 7 characters wide, not 6.
TEST(Layout, SharedFieldsBeginTheLongerLine) {
  // A line with values for the first n fields of a, width_of_fields(n)
  // characters long, is the beginning of b's line with the same first values
  // exactly when shares_fields says so (the scans copy such lines instead of
  // formatting them again).
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    bool shared;
  } cases[] = {
      {"(F6.2,2X,F10.6,2X,F10.7)", "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)", 2, true},
      {"(F6.2,2X,F10.6,2X,F10.7)", "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)", 3, true},
      {"(F6.2,2X,F10.8)", "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)", 2, true},
      {"(F6.2,'x',F4.1)", "(F6.2,'x',F4.1,'y')", 1, true},
      {"(F6.2,3X,F10.6)", "(F6.2,2X,F10.6)", 2, false},  // blanks
      {"(F6.2,2X,F10.5)", "(F6.2,2X,F10.6)", 2, false},  // decimals
      {"(F6.2,2X,F9.6)", "(F6.2,2X,F10.6)", 2, false},   // width
      {"('a=',F6.2,'b')", "('a=',F6.2,'c')", 1, false},  // the text after the last field is written
      {"(F6.2,2X,F10.6)", "(F6.2,2X,F10.6)", 3, false},  // more fields than either has
  };
  // Four values, as many as the longest layout has fields.
  const std::vector<float> values = {0.05f, 1.25f, -0.5f, 12.0f};
  for (const auto& c : cases) {
    ws::core::Layout a, b;
    // A layout that does not compile ends the test here, before it is asked about its fields.
    ASSERT_EQ(ws::core::Layout::compile(c.a, a).what, nullptr) << c.a;
    ASSERT_EQ(ws::core::Layout::compile(c.b, b).what, nullptr) << c.b;
    EXPECT_EQ(a.shares_fields(b, c.n), c.shared) << c.a << " " << c.n;
    // The rows that do not share must not be rendered: the last has n = 3 for layouts of two
    // fields, and more values than fields is an error.
    if (!c.shared) continue;
    const std::string short_line = layout(c.a, {values.begin(), values.begin() + static_cast<long>(c.n)});
    const std::string long_line = layout(c.b, {values.begin(), values.begin() + static_cast<long>(b.fields())});
    EXPECT_EQ(short_line.size(), a.width_of_fields(c.n)) << c.a;
    EXPECT_EQ(long_line.substr(0, short_line.size()), short_line) << c.a << " / " << c.b;
  }
}

// Besides bad syntax, two rows give more values than the layout has fields. "(F6.2,?)" has no
// values, so writing would stop at the F item, yet the bad item after it must still be reported.
TEST(Layout, MalformedRejected) {
  struct Case {
    const char* layout;
    std::vector<float> values;
  } cases[] = {
      {"", {}},         {"F6.2", {1}},      {"(F6.2", {1}},
      {"(F6.2,)", {1}}, {"(F6)", {1}},      {"(F.2)", {1}},
      {"(F0.2)", {1}},  {"(F6.)", {1}},     {"(0X)", {}},
      {"(2Y)", {}},     {"('abc)", {}},     {"(F6.2)x", {1}},
      {"(Q)", {}},      {"(F6.2 ,X)", {1}}, {"()", {}},
      {"(f6.2)", {1}},  {"(F6.2,,X)", {1}}, {"(F6.2)", {1, 2}},
      {"('a')", {1}},   {"(F6.2,?)", {}},   {"(F99999999999.2)", {1}},
  };
  for (const auto& c : cases) {
    std::string error;
    layout(c.layout, c.values, &error);
    EXPECT_NE(error, "") << c.layout;
  }
}

// D exponents read like E ones. A value too small for binary32 is accepted as zero (1e-50), and a
// subnormal keeps its bits (1e-40).
TEST(ParseReal, Accepted) {
  struct Case {
    const char* text;
    std::uint32_t bits;
  } cases[] = {
      {"0.5", 0x3F000000u},
      {"+0.5", 0x3F000000u},
      {"-0.5", 0xBF000000u},
      {"5.", 0x40A00000u},
      {".5", 0x3F000000u},
      {"12", 0x41400000u},
      {"1E3", 0x447A0000u},
      {"1e3", 0x447A0000u},
      {"1D3", 0x447A0000u},
      {"1d+3", 0x447A0000u},
      {"2.5E-1", 0x3E800000u},
      {"-0", 0x80000000u},
      {"0.45", 0x3EE66666u},
      {"0.05", 0x3D4CCCCDu},
      {"0.0001", 0x38D1B717u},
      {"1e-40", 0x000116C2u},
      {"1e-50", 0x00000000u},
      {"3.4028235e38", 0x7F7FFFFFu},
      {"00000000000000000000000000000000000000000000000000000000000000000001.5", 0x3FC00000u},
  };
  for (const auto& c : cases) {
    // No row expects 123, so a parse that reports success without storing a value is caught.
    float v = 123.0f;
    ASSERT_TRUE(ws::core::parse_real(c.text, v)) << c.text;
    // Bits are compared because -0 and 0 are equal as floats.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), c.bits) << c.text;
  }
}

// The whole text must be a number, so blanks or commas around it are refused. Overflow is refused
// too, unlike underflow: 3.5e38 is above the largest finite value, about 3.4028235e38.
TEST(ParseReal, Rejected) {
  for (const char* text :
       {"***", "1.2.3", "abc",   "-",   "+",  ".",  "1e",   "1e+",    "",     "inf",   "nan", "0x1p3", " 1",
        "1 ",  "1,",    "1e3.5", "++1", "1f", "e3", "-.e1", "3.5e38", "1e39", "-1e39", "1E",  "1.5d"}) {
    float v = 0;
    EXPECT_FALSE(ws::core::parse_real(text, v)) << text;
  }
  float v = 0;
  // The view's length of 2 takes in the NUL; a conversion that stopped at it as at the end of a C
  // string would wrongly accept "1".
  EXPECT_FALSE(ws::core::parse_real(std::string_view("1\0", 2), v));
}

// Both ends of the 32-bit range are taken and the numbers one beyond them refused. Leading zeros
// do not count towards overflow, however many digits the text has.
TEST(ParseInt, AcceptedAndRejected) {
  struct Case {
    const char* text;
    std::int32_t value;
  } good[] = {{"0", 0},
              {"-0", 0},
              {"+12", 12},
              {"2147483647", INT32_MAX},
              {"-2147483648", INT32_MIN},
              {"000000000000000000000012", 12},
              {"50000", 50000}};
  for (const auto& c : good) {
    std::int32_t v = 7;
    ASSERT_TRUE(ws::core::parse_int(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  for (const char* text : {"1.0", "1e3", "2147483648", "-2147483649", "", "-", "+", "99999999999999999999", "12a", " 1",
                           "50000.0", "1D3", "0x10"}) {
    std::int32_t v = 0;
    EXPECT_FALSE(ws::core::parse_int(text, v)) << text;
  }
}

// The fields of a line in order; "<empty>" stands for a null value.
std::vector<std::string> fields(std::string_view line) {
  ws::core::FieldCursor cursor{line};
  std::vector<std::string> out;
  std::string_view text;
  // The bound turns a cursor that never reaches the end of its line into a failure instead of a
  // hang.
  for (int guard = 0; guard < 100; ++guard) {
    const auto f = cursor.next(text);
    if (f == ws::core::Field::end_of_line) return out;
    out.push_back(f == ws::core::Field::empty_value ? "<empty>" : std::string(text));
  }
  ADD_FAILURE() << "no end of line";
  return out;
}

// A comma with the blanks around it is one separator, so only a second comma, or one before the
// first value, makes a null value; a comma at the end adds none. Tab and carriage return count as
// blanks, while NUL, semicolon and vertical tab belong to the value.
TEST(FieldCursor, Separators) {
  using V = std::vector<std::string>;
  struct Case {
    // A std::string, not a C string, because one line contains a NUL.
    std::string line;
    V expected;
  } cases[] = {
      {"0.5 12", {"0.5", "12"}},
      {"0.5,12", {"0.5", "12"}},
      {"0.5 , 12", {"0.5", "12"}},
      {"\t0.5\t\t12\r", {"0.5", "12"}},
      {"  1   2,3 ,4", {"1", "2", "3", "4"}},
      {"1,", {"1"}},
      {"1 , ", {"1"}},
      {"1,,2", {"1", "<empty>", "2"}},
      {"1 ,  , 2", {"1", "<empty>", "2"}},
      {",1", {"<empty>", "1"}},
      {"  ,1", {"<empty>", "1"}},
      {"", {}},
      {" \t\r ", {}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"x;y\vz", {"x;y\vz"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(c.line), c.expected) << "line \"" << c.line << "\"";
}

// The values of one read over lines, in order; "<empty>" stands for a null
// value, "<end>" for the end of the input.
std::vector<std::string> read_values(const std::vector<std::string>& lines, std::size_t count) {
  // Hands out views into the caller's vector without copying, so the lines must outlive the
  // reader.
  struct Source final : ws::core::LineSource {
    const std::vector<std::string>& lines;
    std::size_t next = 0;
    explicit Source(const std::vector<std::string>& l) : lines(l) {}
    bool next_line(std::string_view& line) override {
      if (next == lines.size()) return false;
      line = lines[next++];
      return true;
    }
  } source(lines);
  // Each call makes a new reader, so nothing is carried over from one read to the next.
  ws::core::FreeReader reader(source);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < count; ++k) {
    std::string_view text;
    const auto f = reader.next(text);
    out.push_back(f == ws::core::Field::value         ? std::string(text)
                  : f == ws::core::Field::empty_value ? "<empty>"
                                                      : "<end>");
  }
  return out;
}

// A line end and one comma next to it, even with blank lines between, separate once: "0.5" then
// ",2" gives 0.5 and 2. A second comma makes a null value, as in "0.5," then ",2". With no value
// before it, a leading comma gives a null value even after an empty line.
TEST(FreeReader, EndOfLineAndCommaAreOneSeparator) {
  using V = std::vector<std::string>;
  struct Case {
    V lines;
    V expected;
  } cases[] = {
      {{"0.5", ",2"}, {"0.5", "2"}},        {{"0.5,", "2"}, {"0.5", "2"}},
      {{"0.5 ", "  , 2"}, {"0.5", "2"}},    {{"0.5", "", " \t", ",2"}, {"0.5", "2"}},
      {{"0.5,", ",2"}, {"0.5", "<empty>"}}, {{"0.5", ",,2"}, {"0.5", "<empty>"}},
      {{",2"}, {"<empty>", "2"}},           {{"", ",2"}, {"<empty>", "2"}},
      {{"1,2", ",3"}, {"1", "2"}},          {{"0.5"}, {"0.5", "<end>"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& l : c.lines) shown += l + "\\n";
    EXPECT_EQ(read_values(c.lines, c.expected.size()), c.expected) << "lines \"" << shown << "\"";
  }
  // Within a read the comma after a line's last value still joins: the
  // third value comes from line 2.
  EXPECT_EQ(read_values({"1,2", ",3"}, 3), (V{"1", "2", "3"}));
}

}  // namespace
