// ws::log, its kernel and its hard-case table against MPFR.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/log/crlog_table.h"
#include "common/log/log.h"
#include "common/log/log_kernel.h"

namespace {

std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// ln x at a given precision, rounded to nearest.
class MpfrLog {
 public:
  explicit MpfrLog(mpfr_prec_t prec) {
    mpfr_init2(x_, 24);
    mpfr_init2(r_, prec);
  }
  ~MpfrLog() {
    mpfr_clear(x_);
    mpfr_clear(r_);
  }
  MpfrLog(const MpfrLog&) = delete;
  MpfrLog& operator=(const MpfrLog&) = delete;
  mpfr_srcptr operator()(std::uint32_t x) {
    mpfr_set_flt(x_, std::bit_cast<float>(x), MPFR_RNDN);
    mpfr_log(r_, x_, MPFR_RNDN);
    return r_;
  }

 private:
  mpfr_t x_, r_;
};

// The correctly rounded binary32 ln x: a 24-bit mpfr_log rounds exactly like
// binary32, since ln of a float is a normal binary32 magnitude.
std::uint32_t correct_log(std::uint32_t x) {
  static MpfrLog log24(24);
  return std::bit_cast<std::uint32_t>(mpfr_get_flt(log24(x), MPFR_RNDN));
}

// |kernel - ln x| in units of the kernel result's last place, for the
// kernel of the scalar function or the dividing one of AVX2.
double kernel_ulp_error(std::uint32_t x, double (*kernel)(std::uint32_t) = ws::log_kernel_bits) {
  static MpfrLog log160(160);
  const double y = kernel(x);
  mpfr_t d;
  mpfr_init2(d, 160);
  mpfr_d_sub(d, y, log160(x), MPFR_RNDN);
  const int exponent = static_cast<int>((std::bit_cast<std::uint64_t>(y) >> 52) & 0x7FF) - 1023;
  mpfr_mul_2si(d, d, 52 - exponent, MPFR_RNDN);
  const double e = mpfr_get_d(d, MPFR_RNDN);
  mpfr_clear(d);
  return e < 0 ? -e : e;
}

// The number of arguments where ws::log differs from MPFR; the first few are
// reported.
int count_mismatches(const std::vector<std::uint32_t>& xs) {
  int mismatches = 0;
  for (const std::uint32_t x : xs) {
    const auto got = std::bit_cast<std::uint32_t>(ws::log(std::bit_cast<float>(x)));
    const std::uint32_t want = correct_log(x);
    if (got != want && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "x bits " << x << ": got " << got << ", correctly rounded " << want;
  }
  return mismatches;
}

TEST(LogTable, EveryEntryIsAnAmbiguousArgumentWithItsCorrectResult) {
  ASSERT_EQ(ws::log_table_window, ws::log_window);
  std::uint32_t previous = 0;
  for (const ws::LogHardCase& c : ws::log_hard_cases) {
    EXPECT_GT(c.x, previous) << "table not strictly sorted at " << std::hex << c.x;
    EXPECT_LE(c.x, 0x7F7FFFFFu);
    EXPECT_TRUE(ws::log_ambiguous(ws::log_kernel_bits(c.x))) << std::hex << c.x;
    EXPECT_EQ(c.r, correct_log(c.x)) << std::hex << c.x;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ws::log(std::bit_cast<float>(c.x))), c.r) << std::hex << c.x;
    previous = c.x;
  }
}

// Arguments where rounding the kernel result directly is wrong, and the
// structured one just below 1; all of them must take the table path.
TEST(LogHard, KnownHardArgumentsAreCorrectlyRounded) {
  const float cases[] = {0x1.827a74p-7f,  0x1.2f1fd6p+3f,  0x1.bacb4ap+25f,
                         0x1.b121a6p+76f, 0x1.6351d8p+95f, 0x1.fffffcp-1f};
  for (const float x : cases) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    EXPECT_TRUE(ws::log_ambiguous(ws::log_kernel_bits(bits))) << x;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ws::log(x)), correct_log(bits)) << std::hexfloat << x;
  }
}

TEST(LogHard, RoundingTheDoubleLogarithmIsWrongAt0x1p827a74pMinus7) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(0x1.827a74p-7f);
  MpfrLog log200(200);
  const double nearest_double = mpfr_get_d(log200(x), MPFR_RNDN);
  const std::uint32_t want = correct_log(x);
  EXPECT_NE(std::bit_cast<std::uint32_t>(static_cast<float>(nearest_double)), want);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ws::log(0x1.827a74p-7f)), want);
}

TEST(LogMpfr, StrideThroughAllPositiveFloats) {
  std::vector<std::uint32_t> xs;
  for (std::uint32_t b = 0x00000001u; b <= 0x7F7FFFFFu; b += 1021) xs.push_back(b);
  xs.push_back(0x7F7FFFFFu);
  EXPECT_EQ(count_mismatches(xs), 0);
}

TEST(LogMpfr, RandomPositiveFloats) {
  std::mt19937 gen(20240611);
  std::uniform_int_distribution<std::uint32_t> dist(0x00000001u, 0x7F7FFFFFu);
  std::vector<std::uint32_t> xs(1 << 20);
  for (auto& x : xs) x = dist(gen);
  EXPECT_EQ(count_mismatches(xs), 0);
}

TEST(LogMpfr, EveryFloatNearOne) {
  // ln x is tiny and structured here: every float in [1 - 2^-7, 1 + 2^-6].
  std::vector<std::uint32_t> xs;
  for (std::uint32_t b = 0x3F7E0000u; b <= 0x3F820000u; ++b) xs.push_back(b);
  EXPECT_EQ(count_mismatches(xs), 0);
}

// The reduction tables: every m * log_inv[k] is exact and leaves |r| below
// the 0.0297 that the polynomial's degree is chosen for, interval 9 has
// log_inv 1 and ln 0, and log_neg_ln_hi[k] + log_neg_ln_lo[k] is -ln
// log_inv[k] with the high part a multiple of 2^-42 and the low part the
// nearest double to the rest.
TEST(LogTables, ReductionTablesMatchMpfr) {
  EXPECT_EQ(ws::log_inv[9], 1.0);
  EXPECT_EQ(bits_of(ws::log_neg_ln_hi[9]), 0u);
  EXPECT_EQ(bits_of(ws::log_neg_ln_lo[9]), 0u);
  mpfr_t v, rest;
  mpfr_init2(v, 300);
  mpfr_init2(rest, 300);
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    const double c = ws::log_inv[k];
    // At most 20 significant bits: c * 2^20 / 2^exponent is an integer.
    int exponent = 0;
    const double frac = std::frexp(c, &exponent);
    EXPECT_EQ(std::ldexp(frac, 20), std::trunc(std::ldexp(frac, 20)));
    const auto first = static_cast<std::uint32_t>(ws::log_offset) + (static_cast<std::uint32_t>(k) << 19);
    for (const std::uint32_t m : {first, first + (1u << 19) - 1}) {
      const double r = static_cast<double>(std::bit_cast<float>(m)) * c - 1.0;
      EXPECT_LT(std::fabs(r), 0.0297) << std::hex << m;
    }
    const double hi = ws::log_neg_ln_hi[k];
    EXPECT_EQ(std::ldexp(hi, 42), std::trunc(std::ldexp(hi, 42)));
    mpfr_set_d(v, c, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_neg(v, v, MPFR_RNDN);
    mpfr_sub_d(rest, v, hi, MPFR_RNDN);
    EXPECT_LE(std::fabs(mpfr_get_d(rest, MPFR_RNDN)), 0x1p-43);
    EXPECT_EQ(ws::log_neg_ln_lo[k], mpfr_get_d(rest, MPFR_RNDN));
  }
  // log_ln2_hi is a multiple of 2^-41 and log_ln2_lo the double nearest the rest.
  EXPECT_EQ(std::ldexp(ws::log_ln2_hi, 41), std::trunc(std::ldexp(ws::log_ln2_hi, 41)));
  mpfr_const_log2(v, MPFR_RNDN);
  mpfr_sub_d(rest, v, ws::log_ln2_hi, MPFR_RNDN);
  EXPECT_EQ(bits_of(ws::log_ln2_lo), bits_of(mpfr_get_d(rest, MPFR_RNDN)));
  mpfr_clear(v);
  mpfr_clear(rest);
}

// The kernel errors must stay far below log_window, which the table and the
// vector rounding rely on; ws_logcheck measures over all floats 0.93 ulp for
// the scalar kernel and 1.44 ulp for the dividing one.
TEST(LogKernel, ErrorBelowTwoUlp) {
  const struct {
    const char* name;
    double (*kernel)(std::uint32_t);
    std::uint32_t worst_of_sweep;  // the worst argument of the full sweep
  } kernels[] = {{"log_kernel", ws::log_kernel_bits, 0x3F83021Cu},
                 {"log_kernel_divide", ws::log_kernel_divide_bits, 0x3FBED342u}};
  for (const auto& k : kernels) {
    double worst = 0;
    std::uint32_t worst_x = 0;
    std::vector<std::uint32_t> xs = {k.worst_of_sweep};
    for (std::uint32_t b = 0x00000007u; b <= 0x7F7FFFFFu; b += 4099) xs.push_back(b);
    for (std::uint32_t b = 0x3F300000u; b < 0x3F400000u; b += 7) xs.push_back(b);
    for (const std::uint32_t x : xs) {
      if (x == 0x3F800000u) continue;  // exact
      const double e = kernel_ulp_error(x, k.kernel);
      if (e > worst) {
        worst = e;
        worst_x = x;
      }
    }
    EXPECT_LT(worst, 2.0) << k.name << " at x bits " << std::hex << worst_x;
  }
}
static_assert(ws::log_window >= 8, "log_window must stay well above the 2 ulp kernel error bound");

}  // namespace
