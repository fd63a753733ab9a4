// The fast conversion of table reals against strtof: on the shortest text of
// binary32 values (with both exponent letters and a plus sign) and on their
// fields in the programs' layouts, a sample by default and, as an opt-in
// test, every bit pattern; on every field of real tables the scans write;
// and on a table of texts at the edges of what it takes. Where it accepts a
// text, it must give strtof's bits and raise no flag the programs report;
// where the general conversion is needed, it must decline; and it must
// accept every plain text of a normal value, so that the fast path is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fpflags/fpflags.h"
#include "common/record_io/fast_real.h"
#include "common/record_io/record_core.h"
#include "process.h"
#include "programs.h"

namespace {

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// strtof on a text without D exponents: accepted (finite) and its value.
struct Strtof {
  bool finite = false;
  float value = 0.0f;
};
Strtof strtof_of(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(copy.c_str(), &end);
  Strtof r;
  r.finite = end == copy.c_str() + copy.size() && !copy.empty() && std::isfinite(v);
  r.value = v;
  return r;
}

// A plain text of a value the fast path must take: normal, at least 2^-125,
// or zero.
bool must_take(float v) {
  const std::uint32_t m = bits_of(v) & 0x7FFFFFFFu;
  return m == 0 || (m >= 0x01000000u && m < 0x7F800000u);
}

// Checks one text whose strtof value is `want`; on a fault, describes it.
bool check_text(std::string_view text, float want, bool take, std::string* what) {
  ws::clear_fp_flags();
  float got = -1.0f;
  const bool took = ws::core::fast_real(text, got);
  const unsigned flags = ws::raised_fp_flags();
  std::ostringstream s;
  if (took != take) {
    s << "\"" << text << "\": fast_real " << (took ? "took" : "declined") << " it";
  } else if (took && bits_of(got) != bits_of(want)) {
    s << "\"" << text << "\": fast_real gave 0x" << std::hex << bits_of(got) << ", strtof 0x" << bits_of(want);
  } else if (flags != 0) {
    s << "\"" << text << "\": fast_real raised " << ws::describe_fp_flags(flags);
  } else {
    // parse_real, through either path, gives strtof's bits.
    float p = -1.0f;
    if (ws::core::parse_real(text, p) && bits_of(p) == bits_of(want)) return true;
    s << "\"" << text << "\": parse_real differs from strtof";
  }
  if (what) *what = s.str();
  return false;
}

// The texts of one bit pattern: the shortest text that gives it back, with
// E instead of e and with a plus sign, and its fields in the programs'
// layouts (blanks trimmed) where they fit. Each with the strtof value it
// must give and whether the fast path must take it.
struct Text {
  std::string text;
  float want;
  bool take;
};
void texts_of(std::uint32_t b, std::vector<Text>& out, std::string& field) {
  out.clear();
  const float v = std::bit_cast<float>(b);
  if (!std::isfinite(v)) return;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string shortest(buf, r.ptr);
  const bool take = must_take(v);
  out.push_back({shortest, v, take});
  std::string upper = shortest;
  std::replace(upper.begin(), upper.end(), 'e', 'E');
  if (upper != shortest) out.push_back({upper, v, take});
  if (shortest.front() != '-') out.push_back({"+" + shortest, v, take});
  constexpr int fields[][2] = {{6, 2}, {10, 8}, {10, 6}, {12, 8}, {10, 7}, {12, 7}};
  for (const auto& f : fields) {
    field.clear();
    ws::core::append_fixed(field, v, f[0], f[1]);
    if (field.find('*') != std::string::npos) continue;  // the general path refuses asterisks
    const std::string t = field.substr(field.find_first_not_of(' '));
    const Strtof s = strtof_of(t);
    out.push_back({t, s.value, must_take(s.value)});
  }
}

// Checks the bit patterns from `begin` by `step` below 2^32 on up to
// max_threads threads; returns the first faults found.
std::vector<std::string> check_patterns(std::uint64_t step, unsigned max_threads = 6) {
  constexpr std::uint64_t begin = 0;
  std::mutex mutex;
  std::vector<std::string> faults;
  std::atomic<std::uint64_t> next_block{0};
  constexpr std::uint64_t block = 1 << 16;
  const std::uint64_t count = ((std::uint64_t{1} << 32) - begin + step - 1) / step;
  auto work = [&] {
    std::vector<Text> texts;
    std::string field, what;
    for (;;) {
      const std::uint64_t first = next_block.fetch_add(block);
      if (first >= count) return;
      const std::uint64_t last = std::min(count, first + block);
      for (std::uint64_t k = first; k < last; ++k) {
        texts_of(static_cast<std::uint32_t>(begin + k * step), texts, field);
        for (const Text& t : texts) {
          if (check_text(t.text, t.want, t.take, &what)) continue;
          std::lock_guard lock(mutex);
          if (faults.size() < 20) faults.push_back(what);
        }
      }
    }
  };
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(FastReal, SampledBitPatterns) {
  // A prime step reaches every exponent and sign, and varied mantissas.
  const std::vector<std::string> faults = check_patterns(4093);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(FastReal, AroundTheBoundaries) {
  // The patterns next to zero, to the smallest value taken (2^-125), to the
  // smallest normal, to the largest finite value and to each power of ten.
  std::vector<std::uint32_t> centres = {0x00000000u, 0x00800000u, 0x01000000u, 0x7F7FFFFFu};
  for (int e = -38; e <= 38; ++e) centres.push_back(bits_of(std::pow(10.0f, static_cast<float>(e))));
  std::vector<Text> texts;
  std::string field, what;
  std::vector<std::string> faults;
  for (const std::uint32_t c : centres) {
    for (std::int64_t d = -300; d <= 300; ++d) {
      const std::int64_t b = static_cast<std::int64_t>(c) + d;
      if (b < 0 || b > 0x7F7FFFFF) continue;
      for (const std::uint32_t sign : {0u, 0x80000000u}) {
        texts_of(static_cast<std::uint32_t>(b) | sign, texts, field);
        for (const Text& t : texts) {
          if (!check_text(t.text, t.want, t.take, &what) && faults.size() < 20) faults.push_back(what);
        }
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(FastReal, DISABLED_EveryBitPattern) {
  // Every CPU: run it at a low priority on a shared machine (nice).
  const std::vector<std::string> faults = check_patterns(1, 1024);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(FastReal, TextsAtTheEdges) {
  struct Case {
    const char* text;
    bool take;  // the fast path takes it (otherwise the general one decides)
  };
  const Case cases[] = {
      {"0", true},
      {"-0", true},
      {"+0.000", true},
      {"0e99999999999", true},
      {"-0.0E-5", true},
      {".5", true},
      {"5.", true},
      {"-.5e-1", true},
      {"+1.5", true},
      {"1.e5", true},
      {"3.4028235e38", true},
      {"3.40282356e38", true},  // rounds to the largest value
      {"3.4028236e38", false},  // rounds to infinity
      {"0.1000000000000000000000000000000000000000000000000000001", true},
      {"1.17549435e-38", false},  // the smallest normal: below 2^-125
      {"2.3509887e-38", true},    // 2^-125
      {"1e-45", false},           // subnormal
      {"1e-50", false},           // underflow to zero
      {"0.0000000000000000000000000000000000000000000000000000001", false},
      {"1e39", false},  // overflow
      {"1D5", false},
      {"1d-5", false},
      {"inf", false},
      {"-nan", false},
      {"+-5", false},
      {"-+5", false},
      {"++5", false},
      {"--5", false},
      {" 1", false},
      {"1 ", false},
      {"1e", false},
      {"1e+", false},
      {"0x1p3", false},
      {"", false},
      {"+", false},
      {"-", false},
      {".", false},
      {"e5", false},
      {".e5", false},
      {"1..5", false},
      {"1,5", false},
      {"*****", false},
      {"1.5f", false},
      // Around the short decimals the division takes exactly: 2^24 and
      // 10^10 are the limits of its mantissa and of its scale.
      {"16777216", true},
      {"16777217", true},
      {"1.6777216", true},
      {"1.6777217", true},
      {"999999999", true},
      {"1234567890", true},
      {"0.0000000001", true},
      {"0.00000000001", true},
      {"-0.0000000", true},
      {"00000000.5", true},
      {"-0.0000161", true},
      {"1.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float got = -1.0f;
    ws::clear_fp_flags();
    EXPECT_EQ(ws::core::fast_real(c.text, got), c.take);
    EXPECT_EQ(ws::raised_fp_flags(), 0u);
    if (c.take) {
      EXPECT_EQ(bits_of(got), bits_of(strtof_of(c.text).value));
    } else {
      EXPECT_EQ(got, -1.0f) << "a declined text leaves the value as it was";
    }
  }
}

// Decimals of up to 11 digits with 0 to 11 after the point, signed and not:
// the mantissas within 2^11 of 2^24 and of 10^9, and a sample below 2^25
// and below 10^11; strtof's bits and no flag, whichever path takes the
// text.
TEST(FastReal, ShortDecimals) {
  std::vector<std::string> faults;
  std::string what;
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  char digits[32];
  for (std::uint64_t k = 0; k < 200'000 && faults.size() < 10; ++k) {
    std::uint64_t m;
    if (k < 4096) {
      m = (1u << 24) - 2048 + k;
    } else if (k < 8192) {
      m = 1'000'000'000u - 2048 + (k - 4096);
    } else {
      state = state * 6364136223846793005u + 1442695040888963407u;
      m = (state >> 24) % (k % 2 == 0 ? (2u << 24) : 100'000'000'000u);
    }
    const auto r = std::to_chars(digits, digits + sizeof digits, m);
    const std::string whole(digits, r.ptr);
    for (std::size_t d = 0; d <= 11; ++d) {
      std::string t = whole;
      if (d > 0) {
        if (t.size() <= d) t.insert(0, d + 1 - t.size(), '0');
        t.insert(t.size() - d, 1, '.');
      }
      for (const std::string& text : {t, "-" + t}) {
        const Strtof want = strtof_of(text);
        if (!check_text(text, want.value, must_take(want.value), &what)) faults.push_back(what);
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// Every field of the tables of real scan runs.
TEST(FastReal, EveryFieldOfRealTables) {
  struct Run {
    const char* program;
    const char* input;
    const char* table;
    std::size_t rows;
  };
  const Run runs[] = {{"rscan", "0.5\n", "W.dat", 7},
                      {"rscan", "1.5\n", "W.dat", 0},
                      {"ascan", "0.5\n", "Wr.dat", 5663},
                      {"ascan", "0.25\n", "Wr.dat", 38976}};
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.program) + " " + run.input);
    wstest::TempDir dir;
    const wstest::RunResult r = wstest::run_program(wstest::program_path(run.program), dir.path(), run.input);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = wstest::read_file(dir / run.table);
    std::size_t fields = 0, lines = 0, taken = 0;
    std::string what;
    std::size_t pos = 0;
    while (pos < table.size()) {
      const std::size_t lf = table.find('\n', pos);
      ASSERT_NE(lf, std::string::npos);
      std::istringstream line(table.substr(pos, lf - pos));
      pos = lf + 1;
      ++lines;
      std::string t;
      while (line >> t) {
        ++fields;
        const Strtof s = strtof_of(t);
        ASSERT_TRUE(s.finite) << t;
        const bool take = must_take(s.value);
        taken += take;
        ASSERT_TRUE(check_text(t, s.value, take, &what)) << what;
      }
    }
    if (run.rows != 0) {
      EXPECT_EQ(lines, run.rows);
    }
    EXPECT_EQ(fields, 4 * lines);
    EXPECT_EQ(taken, fields) << "every field of a table takes the fast path";
  }
}

}  // namespace
