// The texts the tests build their expected files from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text.h"

namespace {

TEST(TestText, Decimal) {
  // The sign is written apart from the quotient, so -5 keeps its minus although 5 / 100 is 0. The
  // smallest int64 has magnitude 2^63, which fits only the unsigned type.
  const struct {
    std::int64_t units;
    int digits;
    const char* text;
  } cases[] = {
      {51000, 6, "0.051000"}, {5, 2, "0.05"},   {500, 2, "5.00"},
      {0, 2, "0.00"},         {-5, 2, "-0.05"}, {-123456, 3, "-123.456"},
      {-100, 2, "-1.00"},     {7, 0, "7."},     {std::numeric_limits<std::int64_t>::min(), 2, "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(wstest::decimal(c.units, c.digits), c.text) << c.units << " " << c.digits;
}

TEST(TestText, Row) {
  EXPECT_EQ(wstest::row({"0.05", "0.1", "0.01"}), "  0.05         0.1        0.01    -0.0028482");
  EXPECT_EQ(wstest::row({"0.50", "0.051000"}), "  0.50    0.051000   0.3031241    -0.0028482");
  // A fifth value has no column width: only the two separating blanks precede it.
  EXPECT_EQ(wstest::row({"1", "2", "3", "4", "5"}), "     1           2           3             4  5");
  // Texts wider than their columns stay whole and shift what follows, here by one column each.
  EXPECT_EQ(wstest::row({"1234567", "12345678901", "1", "1"}), "1234567  12345678901           1             1");
}

TEST(TestText, LinesAndClosingLine) {
  EXPECT_EQ(wstest::joined({}), "");
  EXPECT_EQ(wstest::joined({"a", "", "b"}), "a\n\nb\n");
  EXPECT_EQ(wstest::split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(wstest::split_lines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(wstest::closing_line(0), " number of rows=           0\n");
  // The sign and ten digits fill all 11 columns, so just the separator blank remains.
  EXPECT_EQ(wstest::closing_line(-2147483647), " number of rows= -2147483647\n");
}

}  // namespace
