// Bit patterns of the shared helpers and of both models at the points where
// their values are known, and a derivative check of the r model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ascan/r_model.h"
#include "common/model/model_common.h"
#include "rscan/alpha_model.h"
#include "tests/reference/logged_real.h"

namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// One binary32 operation done by hand: the exact double result of two floats
// (exact for products, and correctly rounded sums/quotients round again
// innocuously) rounded to binary32.
float r32(double v) { return static_cast<float>(v); }

TEST(SharedHelpers, IpowFormsExactlyTheListedProducts) {
  // For this p the groupings of p^7 round differently (checked below).
  const float p = 1.0001f;
  const float p2 = r32(double(p) * p);
  const float p4 = r32(double(p2) * p2);
  EXPECT_EQ(bits(ws::ipow(p, 1)), bits(p));
  EXPECT_EQ(bits(ws::ipow(p, 2)), bits(p2));
  EXPECT_EQ(bits(ws::ipow(p, 3)), bits(r32(double(p) * p2)));
  EXPECT_EQ(bits(ws::ipow(p, 4)), bits(p4));
  EXPECT_EQ(bits(ws::ipow(p, 5)), bits(r32(double(p) * p4)));
  EXPECT_EQ(bits(ws::ipow(p, 6)), bits(r32(double(p2) * p4)));
  EXPECT_EQ(bits(ws::ipow(p, 7)), bits(r32(double(r32(double(p) * p2)) * p4)));
  // Groupings differ in the last bit for this p, so the test can tell them apart.
  EXPECT_NE(bits(ws::ipow(p, 7)), bits(r32(double(p) * r32(double(p2) * p4))));
}

TEST(SharedHelpers, ZfFfGfByHand) {
  struct Case {
    float x, alpha, r;
  };
  for (const Case c :
       {Case{1.0f, 1.0f, 1.0f}, Case{0.3f, 1.7f, 0.45f}, Case{4.2111f, 1.5f, 2.05f}, Case{2.0f, 0.5f, 0.05f}}) {
    const float xa = r32(double(c.x) * c.alpha);
    const float lz = r32(double(ws::LN4) * r32(double(xa) + c.r));
    const float z = r32(double(lz) - double(r32(double(c.alpha) * c.alpha)));
    const float q = r32(double(r32(double(ws::LN2) / z)) * r32(double(c.x) * c.x));
    const float f = r32(double(q) - 1.0);
    const float g = r32(double(r32(double(c.x) / c.alpha)) - 1.0);
    EXPECT_EQ(bits(ws::zf(c.x, c.alpha, c.r)), bits(z)) << c.x;
    EXPECT_EQ(bits(ws::ff(c.x, c.alpha, c.r)), bits(f)) << c.x;
    EXPECT_EQ(bits(ws::gf(c.x, c.alpha)), bits(g)) << c.x;
  }
  EXPECT_EQ(bits(ws::LN2), 0x3F317218u);
  EXPECT_EQ(bits(ws::LN4), 0x3FB17218u);
}

struct Bits3 {
  float x, alpha, r;
  std::uint32_t w, d;
};

TEST(AlphaModel, KnownBitPatterns) {
  for (const Bits3 c : {Bits3{1, 1, 1, 0xBF030C5A, 0x4097290B}, Bits3{2, 1, 1, 0x3F0E85AB, 0x3FF5F4FF},
                        Bits3{1, 1, 0, 0xBF36E65D, 0x41D8F8FC}}) {
    EXPECT_EQ(bits(ws::alpha_model::wf(c.x, c.alpha, c.r)), c.w) << c.x << " " << c.r;
    EXPECT_EQ(bits(ws::alpha_model::wminf(c.x, c.alpha, c.r)), c.d) << c.x << " " << c.r;
  }
}

TEST(AlphaModel, NonFiniteCases) {
  // Z < 0
  EXPECT_TRUE(std::isnan(ws::alpha_model::wf(0.1f, 1.0f, 0.05f)));
  EXPECT_TRUE(std::isnan(ws::alpha_model::wminf(0.1f, 1.0f, 0.05f)));
  // alpha = 0 of either sign, and alpha < 0
  for (float a : {0.0f, -0.0f, -1.0f}) {
    for (float x : {0.0001f, 1.0f, 5.0f}) {
      EXPECT_TRUE(std::isnan(ws::alpha_model::wf(x, a, 1.0f))) << a << " " << x;
      EXPECT_TRUE(std::isnan(ws::alpha_model::wminf(x, a, 1.0f))) << a << " " << x;
    }
  }
  // f rounds to exactly -1: wf is NaN while wminf stays finite.
  const float x = from_bits(0x38D1B717u);
  EXPECT_EQ(ws::ff(x, 1.0f, 1.0f), -1.0f);
  EXPECT_TRUE(std::isnan(ws::alpha_model::wf(x, 1.0f, 1.0f)));
  EXPECT_NEAR(ws::alpha_model::wminf(x, 1.0f, 1.0f), -20729.574f, 0.01f);
}

struct Bits3R {
  float x, alpha, r;
  std::uint32_t w, dw, ddw;
};

TEST(RModel, KnownBitPatterns) {
  const float x_grid = static_cast<float>(21375) * from_bits(0x38D1B717u);
  const float a_grid = static_cast<float>(185) * from_bits(0x3C23D70Au);
  for (const Bits3R c :
       {Bits3R{1, 1, 0.5f, 0x3F20D471, 0x3E142DC8, 0xBE0A2B7C}, Bits3R{1, 1, 1, 0x3EE68234, 0x3E15C60E, 0xBE23FB84},
        Bits3R{x_grid, a_grid, 0.5f, 0x3E5CF599, 0xBB813260, 0xBEDD350C}}) {
    EXPECT_EQ(bits(ws::r_model::wf(c.x, c.alpha, c.r)), c.w) << c.x;
    EXPECT_EQ(bits(ws::r_model::wminf(c.x, c.alpha, c.r)), c.dw) << c.x;
    EXPECT_EQ(bits(ws::r_model::wminff(c.x, c.alpha, c.r)), c.ddw) << c.x;
  }
  EXPECT_EQ(bits(ws::r_model::wf(3.0f, 2.0f, 0.0f)), 0xBB4CB280u);
}

TEST(RModel, NonFiniteCases) {
  const float ninf = -std::numeric_limits<float>::infinity();
  auto all3 = [](float x, float a, float r) {
    return std::array<float, 3>{ws::r_model::wf(x, a, r), ws::r_model::wminf(x, a, r), ws::r_model::wminff(x, a, r)};
  };
  for (float v : all3(0.5f, 1, 0)) EXPECT_TRUE(std::isnan(v));  // f < -1
  for (float v : all3(0, 1, 0.5f)) EXPECT_TRUE(std::isnan(v));  // x = 0
  const float x = from_bits(0x38D1B717u);                       // f is exactly -1
  auto at1 = all3(x, 1, 1);                                     // Z > 0
  EXPECT_EQ(at1[0], ninf);
  EXPECT_TRUE(std::isnan(at1[1]));
  EXPECT_TRUE(std::isnan(at1[2]));
  for (float r : {0.0f, -1.0f}) {  // Z < 0
    for (float v : all3(x, 1, r)) EXPECT_EQ(v, ninf) << r;
  }
}

// The r model in double precision with the same constants, for the
// derivative check.
using PD = wsref::LoggedReal<double>;

TEST(RModel, DerivativesAgreeWithCentralDifferences) {
  const double h = 1e-4;
  int checked = 0;
  for (double alpha : {0.5, 0.8, 1.0, 1.37, 1.85, 2.0}) {
    for (double r : {0.25, 0.5, 0.75, 1.0, 2.0}) {
      for (double x = 0.05; x <= 5.0; x += 0.0173) {
        const PD a{alpha}, rr{r};
        const double z = ws::zf(PD{x}, a, rr).v;
        const double f = ws::ff(PD{x}, a, rr).v;
        const double g = ws::gf(PD{x}, a).v;
        if (!(z > 0.05 && 1 + f > 0.05 && 1 + g > 0.05)) continue;
        // Keep the difference stencil inside the valid region too.
        if (!(ws::zf(PD{x - h}, a, rr).v > 0.05 && 1 + ws::ff(PD{x - h}, a, rr).v > 0.05)) continue;
        const double dw = ws::r_model::wminf(PD{x}, a, rr).v;
        const double ddw = ws::r_model::wminff(PD{x}, a, rr).v;
        const double cd1 = (ws::r_model::wf(PD{x + h}, a, rr).v - ws::r_model::wf(PD{x - h}, a, rr).v) / (2 * h);
        const double cd2 = (ws::r_model::wminf(PD{x + h}, a, rr).v - ws::r_model::wminf(PD{x - h}, a, rr).v) / (2 * h);
        EXPECT_NEAR(dw, cd1, 1e-4 * std::max(1.0, std::fabs(dw))) << alpha << " " << r << " " << x;
        EXPECT_NEAR(ddw, cd2, 1e-4 * std::max(1.0, std::fabs(ddw))) << alpha << " " << r << " " << x;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
