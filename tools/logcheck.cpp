// ws_logcheck [--from BITS] [--to BITS] [--step N] [--threads N]
//             [--impl NAME]... [--show N] [--list-impls] [--help] [--version]
//
// Proves binary32 logarithms correctly rounded against MPFR, by default ws::log
// over every positive finite float 0x00000001 .. 0x7F7FFFFF (subnormals
// included); BITS are float bit patterns, decimal or 0x hex, and the
// arguments are BITS from, from + step, ... up to to.
//
// How the correctly rounded reference R(x) is established for every argument:
// a double-double evaluation of ln x (relative error near 2^-90) gives a
// candidate rounding for each argument. Since R is a non-decreasing function
// of x (ln is increasing and rounding to nearest is monotonic), whenever the
// candidate is the same value c for a run of consecutive arguments and MPFR
// confirms R = c at the first and the last argument of the run, R = c for the
// whole run. Runs whose ends do not confirm are evaluated with MPFR argument
// by argument. So every reference value rests on MPFR alone; the
// double-double evaluation only decides where MPFR is asked.
//
// The double-double value also measures the error of the double kernel in
// units of its last place; the largest one is confirmed with a 256-bit MPFR
// logarithm.
//
// A selected vector implementation whose instruction set is not built in or
// not supported by this CPU is skipped with a line saying so.
//
// --threads takes 1 to 4096 (0, the default, is one thread per processor);
// a thread that cannot be started leaves its blocks to the others.
//
// Exit status: 0 when every selected implementation that ran matches on
// every argument, 1 on any mismatch, 2 on bad usage or when none can run.
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "common/log/log_batch.h"
#include "common/log/log_kernel.h"
#include "common/record_io/revision.h"

namespace {

// ---- Implementations under test --------------------------------------------

using BlockFn = void (*)(const float* in, float* out, std::size_t n);

struct Impl {
  const char* name;
  const char* description;
  BlockFn fn;
  bool by_default;
  // The instruction set a vector implementation needs: one that is not built
  // in or that this CPU lacks is skipped, never reported as checked.
  std::optional<ws::simd::Isa> isa = std::nullopt;
};

void run_ws_log(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = ws::log(in[i]);
}

// The kernel rounded straight to binary32, without the hard-case table: shows
// which arguments the table repairs (and that a wrong result is caught).
void run_kernel_rounded(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(ws::log_kernel_bits(std::bit_cast<std::uint32_t>(in[i])));
}

// The vector logarithm of the scans, on one instruction set; run only where
// it is available (see Impl::isa).
template <ws::simd::Isa isa>
void run_vector(const float* in, float* out, std::size_t n) {
  ws::simd::log_batch(isa, in, out, n);
}

// The C library's logf, for comparison: it is not correctly rounded.
void run_platform_logf(const float* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]);
}

// Another implementation is checked by adding one line here.
constexpr Impl impls[] = {
#define WS_VECTOR_IMPL(name, arch, options, feature)                                                               \
  {"vector-" #name, "the 16-lane vector logarithm, instruction set " #name, run_vector<ws::simd::Isa::name>, true, \
   ws::simd::Isa::name},
    WS_ISA_LIST(WS_VECTOR_IMPL)
#undef WS_VECTOR_IMPL
        {"ws::log", "the correctly rounded binary32 logarithm (common/log/crlog.cpp)", run_ws_log, true},
    {"platform-logf", "the C library's logf, not correctly rounded", run_platform_logf, false},
    {"kernel-rounded", "the double kernel rounded to binary32 without the hard-case table", run_kernel_rounded, false},
};

// ---- Double-double logarithm -------------------------------------------------

// hi + lo with |lo| <= ulp(hi) / 2. two_sum, fast_two_sum and two_prod are
// exact (the build forbids contraction into fma); add, mul and div have a
// relative error near 2^-104.
struct DD {
  double hi;
  double lo;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD fast_two_sum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

DD two_prod(double a, double b) {
  constexpr double split = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = split * a, cb = split * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD add(DD x, DD y) {
  const DD s = two_sum(x.hi, y.hi);
  const DD t = two_sum(x.lo, y.lo);
  DD r = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(r.hi, r.lo + t.lo);
}

// Cheaper addition, accurate when x and y have the same sign.
DD add_same_sign(DD x, DD y) {
  const DD s = two_sum(x.hi, y.hi);
  return fast_two_sum(s.hi, s.lo + (x.lo + y.lo));
}

DD mul(DD x, DD y) {
  const DD p = two_prod(x.hi, y.hi);
  return fast_two_sum(p.hi, p.lo + (x.hi * y.lo + x.lo * y.hi));
}

DD div(double a, double b) {
  const double q = a / b;
  const DD p = two_prod(q, b);
  return fast_two_sum(q, ((a - p.hi) - p.lo) / b);
}

// atanh(s) / s = sum of t^k / (2k + 1), t = s^2 <= 0.0295. The terms with
// k < dd_terms are summed in double-double; the rest, below 2^-39 relative
// together, in double, up to k = 21 (what is left out is below 2^-111).
constexpr int dd_terms = 7;
constexpr int all_terms = 22;

struct Coefficients {
  DD dd[dd_terms];
  double tail[all_terms];
  Coefficients() {
    for (int k = 0; k < all_terms; ++k) {
      const double d = 2.0 * k + 1;
      tail[k] = 1.0 / d;
      if (k < dd_terms) {
        const DD p = two_prod(tail[k], d);
        dd[k] = {tail[k], ((1.0 - p.hi) - p.lo) / d};
      }
    }
  }
};
const Coefficients coefficients;

constexpr DD dd_ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// ln x for the bits of lanes positive finite floats, with a relative error
// near 2^-90: x = 2^e m as in the kernel, ln m = 2 atanh(s), s = (m - 1)/(m + 1).
// The lanes are independent chains of dependent operations, interleaved so
// that the processor can overlap them.
constexpr int lanes = 4;

void dd_log(const std::uint32_t* bits, DD* out) {
  DD s[lanes], t[lanes], p[lanes];
  double e[lanes];
  for (int l = 0; l < lanes; ++l) {
    const ws::LogReduced r = ws::log_reduce(bits[l]);
    e[l] = r.e;
    s[l] = div(r.m - 1.0, r.m + 1.0);
    t[l] = mul(s[l], s[l]);
    p[l] = {coefficients.tail[all_terms - 1], 0.0};
  }
  for (int k = all_terms - 2; k >= dd_terms; --k)
    for (int l = 0; l < lanes; ++l) p[l].hi = p[l].hi * t[l].hi + coefficients.tail[k];
  for (int k = dd_terms - 1; k >= 0; --k)
    for (int l = 0; l < lanes; ++l) p[l] = add_same_sign(mul(p[l], t[l]), coefficients.dd[k]);
  for (int l = 0; l < lanes; ++l) {
    const DD log_m = mul({2.0 * s[l].hi, 2.0 * s[l].lo}, p[l]);
    const DD e_ln2 = add(two_prod(e[l], dd_ln2.hi), two_prod(e[l], dd_ln2.lo));
    out[l] = add(e_ln2, log_m);
  }
}

// hi + lo rounded to nearest binary32: rounding hi alone is right unless hi
// is exactly a binary32 midpoint, where the sign of lo decides.
std::uint32_t dd_round_float(DD v) {
  const auto bits = std::bit_cast<std::uint64_t>(v.hi);
  if ((bits & ((std::uint64_t{1} << 29) - 1)) != (std::uint64_t{1} << 28) || v.lo == 0)
    return std::bit_cast<std::uint32_t>(static_cast<float>(v.hi));
  // The binary32 magnitude just below |hi|: the top bits of |hi| rebiased.
  const auto sign = static_cast<std::uint32_t>(bits >> 32) & 0x80000000u;
  const auto below =
      static_cast<std::uint32_t>(((bits & ~(std::uint64_t{1} << 63)) >> 29) - (std::uint64_t{1023 - 127} << 23));
  const bool away_from_zero = (v.lo > 0) == (v.hi > 0);
  return sign | (away_from_zero ? below + 1 : below);
}

// The unit in the last place of a normal non-zero double.
double ulp_of(double y) {
  const std::uint64_t exponent = (std::bit_cast<std::uint64_t>(y) >> 52) & 0x7FF;
  return std::bit_cast<double>((exponent - 52) << 52);
}

// Units in the last place of y between y and hi + lo (y = 0 only for x = 1,
// where both are exactly 0).
double ulp_error(double y, DD v) {
  if (y == 0) return v.hi == 0 ? 0.0 : INFINITY;
  return std::fabs((y - v.hi) - v.lo) / ulp_of(y);
}

// ---- MPFR ----------------------------------------------------------------------

// ln x rounded to nearest binary32 by a 24-bit mpfr_log: exact binary32
// rounding because ln of a float is a normal binary32 magnitude.
class MpfrLog {
 public:
  MpfrLog() {
    mpfr_init2(x_, 24);
    mpfr_init2(r_, 24);
  }
  ~MpfrLog() {
    mpfr_clear(x_);
    mpfr_clear(r_);
  }
  MpfrLog(const MpfrLog&) = delete;
  MpfrLog& operator=(const MpfrLog&) = delete;
  std::uint32_t operator()(float x) {
    ++calls;
    mpfr_set_flt(x_, x, MPFR_RNDN);
    mpfr_log(r_, x_, MPFR_RNDN);
    return std::bit_cast<std::uint32_t>(mpfr_get_flt(r_, MPFR_RNDN));
  }
  std::uint64_t calls = 0;

 private:
  mpfr_t x_, r_;
};

// (y - ln x) / ulp(y) with ln x from a 256-bit mpfr_log.
double mpfr_ulp_error(float x, double y) {
  mpfr_t mx, z;
  mpfr_init2(mx, 24);
  mpfr_init2(z, 256);
  mpfr_set_flt(mx, x, MPFR_RNDN);
  mpfr_log(z, mx, MPFR_RNDN);
  mpfr_d_sub(z, y, z, MPFR_RNDN);
  const double e = y == 0 ? (mpfr_zero_p(z) ? 0.0 : INFINITY) : mpfr_get_d(z, MPFR_RNDN) / ulp_of(y);
  mpfr_clear(mx);
  mpfr_clear(z);
  return std::fabs(e);
}

// ---- The sweep -----------------------------------------------------------------

struct Mismatch {
  std::uint32_t x, got, want;
};

struct ImplResult {
  std::uint64_t mismatches = 0;
  std::vector<Mismatch> first;  // the lowest arguments, at most show of them
};

// The largest kernel error seen and its argument.
struct WorstError {
  double ulp = -1;
  std::uint32_t x = 0;  // 0 until the first argument
  void note(double error, std::uint32_t at) {
    if (error > ulp) {
      ulp = error;
      x = at;
    }
  }
};

struct ThreadResult {
  std::vector<ImplResult> impls;
  WorstError kernel;  // of log_kernel, the scalar function's kernel
  WorstError divide;  // of log_kernel_divide, the AVX2 kernel
  std::uint64_t ambiguous = 0;
  std::uint64_t mpfr_calls = 0;
  std::uint64_t unconfirmed_runs = 0;
};

struct Options {
  std::uint64_t from = 0x00000001u;
  std::uint64_t to = 0x7F7FFFFFu;
  std::uint64_t step = 1;
  unsigned threads = 0;
  std::size_t show = 10;
  std::vector<const Impl*> selected;
};

constexpr std::size_t block = 1 << 16;

// The most threads --threads accepts.
constexpr std::uint64_t max_threads = 4096;

void check_block(const Options& opt, std::uint64_t first_index, std::size_t n, ThreadResult& res, MpfrLog& ref,
                 std::vector<float>& in, std::vector<float>& out, std::vector<std::uint32_t>& cand,
                 std::vector<std::uint32_t>& want) {
  for (std::size_t i = 0; i < n; ++i)
    in[i] = std::bit_cast<float>(static_cast<std::uint32_t>(opt.from + (first_index + i) * opt.step));
  for (std::size_t i = 0; i < n; i += lanes) {
    // The last group repeats the last argument in its unused lanes.
    std::uint32_t bits[lanes];
    for (std::size_t l = 0; l < lanes; ++l) bits[l] = std::bit_cast<std::uint32_t>(in[std::min(i + l, n - 1)]);
    DD v[lanes];
    dd_log(bits, v);
    for (std::size_t l = 0; l < lanes && i + l < n; ++l) {
      const double y = ws::log_kernel_bits(bits[l]);
      res.kernel.note(ulp_error(y, v[l]), bits[l]);
      res.divide.note(ulp_error(ws::log_kernel_divide_bits(bits[l]), v[l]), bits[l]);
      if (ws::log_ambiguous(y)) ++res.ambiguous;
      cand[i + l] = dd_round_float(v[l]);
    }
  }

  // The reference: runs of equal candidates confirmed at both ends.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && cand[j + 1] == cand[i]) ++j;
    const std::uint32_t a = ref(in[i]);
    const std::uint32_t b = j == i ? a : ref(in[j]);
    if (a == cand[i] && b == cand[i]) {
      std::fill(want.begin() + i, want.begin() + j + 1, cand[i]);
    } else {
      ++res.unconfirmed_runs;
      want[i] = a;
      want[j] = b;
      for (std::size_t k = i + 1; k < j; ++k) want[k] = ref(in[k]);
    }
    i = j + 1;
  }

  for (std::size_t s = 0; s < opt.selected.size(); ++s) {
    opt.selected[s]->fn(in.data(), out.data(), n);
    ImplResult& r = res.impls[s];
    for (std::size_t i = 0; i < n; ++i) {
      const auto got = std::bit_cast<std::uint32_t>(out[i]);
      if (got == want[i]) continue;
      ++r.mismatches;
      r.first.push_back({std::bit_cast<std::uint32_t>(in[i]), got, want[i]});
    }
    std::sort(r.first.begin(), r.first.end(), [](const Mismatch& p, const Mismatch& q) { return p.x < q.x; });
    if (r.first.size() > opt.show) r.first.resize(opt.show);
  }
}

bool parse_u64(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = v;
  return true;
}

constexpr const char* usage_line =
    "usage: %s [--from BITS] [--to BITS] [--step N] [--threads N] [--impl NAME]... [--show N] "
    "[--list-impls] [--help] [--version]\n";

int usage(const char* argv0) {
  std::fprintf(stderr, usage_line, argv0);
  std::fprintf(stderr, "  BITS: bit pattern of a positive finite float, 0x00000001 .. 0x7F7FFFFF\n");
  return 2;
}

int help(const char* argv0) {
  std::printf(usage_line, argv0);
  std::printf(
      "\nProves binary32 logarithms correctly rounded against MPFR: by default ws::log over\n"
      "every positive finite float.\n\n"
      "  --from BITS, --to BITS  the range, as bit patterns of positive finite floats,\n"
      "                          decimal or 0x hex (0x00000001 .. 0x7F7FFFFF)\n"
      "  --step N                every N-th bit pattern of the range\n"
      "  --threads N             1 to %llu threads (default: one per processor)\n"
      "  --impl NAME             an implementation to check, repeatable (see --list-impls)\n"
      "  --show N                the first N mismatches listed of each (default 10)\n"
      "  --list-impls            the implementations and which are checked by default\n\n"
      "Exit status: 0 when every implementation checked matches MPFR on every argument,\n"
      "1 on any mismatch, 2 on bad usage or when none can run.\n",
      static_cast<unsigned long long>(max_threads));
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list-impls") {
      for (const Impl& impl : impls)
        std::printf("%-16s %s%s\n", impl.name, impl.description, impl.by_default ? " (default)" : "");
      return 0;
    }
    if (a == "--help") return help(argv[0]);
    if (a == "--version") {
      std::printf("ws_logcheck %s (revision %s)\n", ws_version, ws_revision);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    const char* v = argv[++i];
    std::uint64_t n = 0;
    if (a == "--impl") {
      const Impl* found = nullptr;
      for (const Impl& impl : impls)
        if (std::strcmp(impl.name, v) == 0) found = &impl;
      if (!found) {
        std::fprintf(stderr, "unknown implementation '%s' (see --list-impls)\n", v);
        return 2;
      }
      opt.selected.push_back(found);
    } else if (!parse_u64(v, n)) {
      return usage(argv[0]);
    } else if (a == "--from") {
      opt.from = n;
    } else if (a == "--to") {
      opt.to = n;
    } else if (a == "--step") {
      opt.step = n;
    } else if (a == "--threads") {
      if (n > max_threads) {
        std::fprintf(stderr, "ws_logcheck: --threads takes at most %llu\n",
                     static_cast<unsigned long long>(max_threads));
        return usage(argv[0]);
      }
      opt.threads = static_cast<unsigned>(n);
    } else if (a == "--show") {
      opt.show = n;
    } else {
      return usage(argv[0]);
    }
  }
  if (opt.from < 1 || opt.to > 0x7F7FFFFFu || opt.from > opt.to || opt.step < 1) return usage(argv[0]);
  if (opt.selected.empty())
    for (const Impl& impl : impls)
      if (impl.by_default) opt.selected.push_back(&impl);
  {
    std::vector<const Impl*> runnable;
    for (const Impl* impl : opt.selected) {
      if (impl->isa && !ws::simd::isa_available(*impl->isa)) {
        std::printf("%s: skipped, not available (not built in, or this CPU lacks %s)\n", impl->name,
                    ws::simd::isa_name(*impl->isa));
      } else {
        runnable.push_back(impl);
      }
    }
    opt.selected = runnable;
  }
  if (opt.selected.empty()) {
    std::fprintf(stderr, "no selected implementation is available: nothing checked\n");
    return 2;
  }
  if (opt.threads == 0) opt.threads = std::max(1u, std::thread::hardware_concurrency());

  const std::uint64_t count = (opt.to - opt.from) / opt.step + 1;
  const std::uint64_t blocks = (count + block - 1) / block;
  const auto start = std::chrono::steady_clock::now();

  std::vector<ThreadResult> results(opt.threads);
  std::atomic<std::uint64_t> next_block{0};
  // Each thread takes the next block until none is left, so the blocks of a
  // thread that could not be started go to the others; with none started,
  // this thread checks them all.
  // A thread that cannot get its buffers takes no block either.
  std::atomic<unsigned> checking{0};
  auto work = [&](ThreadResult& res) {
    std::vector<float> in, out;
    std::vector<std::uint32_t> cand, want;
    try {
      res.impls.resize(opt.selected.size());
      in.resize(block);
      out.resize(block);
      cand.resize(block);
      want.resize(block);
    } catch (const std::bad_alloc&) {
      return;
    }
    checking.fetch_add(1);
    MpfrLog ref;
    for (std::uint64_t b; (b = next_block.fetch_add(1)) < blocks;) {
      const std::uint64_t first = b * block;
      check_block(opt, first, static_cast<std::size_t>(std::min<std::uint64_t>(block, count - first)), res, ref, in,
                  out, cand, want);
    }
    res.mpfr_calls = ref.calls;
    mpfr_free_cache();
  };
  std::vector<std::thread> pool;
  pool.reserve(opt.threads);
  for (unsigned t = 0; t < opt.threads; ++t) {
    try {
      pool.emplace_back(work, std::ref(results[t]));
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  for (auto& th : pool) th.join();
  if (checking.load() == 0) work(results[0]);
  if (checking.load() == 0) {
    std::fprintf(stderr, "ws_logcheck: out of memory: no thread could start checking\n");
    return 2;
  }
  const unsigned used = checking.load();
  if (used < opt.threads) {
    std::fprintf(stderr, "ws_logcheck: %u of %u threads started; they checked every block\n", used, opt.threads);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ThreadResult total;
  total.impls.resize(opt.selected.size());
  for (const ThreadResult& r : results) {
    for (std::size_t s = 0; s < r.impls.size(); ++s) {
      total.impls[s].mismatches += r.impls[s].mismatches;
      total.impls[s].first.insert(total.impls[s].first.end(), r.impls[s].first.begin(), r.impls[s].first.end());
    }
    total.kernel.note(r.kernel.ulp, r.kernel.x);
    total.divide.note(r.divide.ulp, r.divide.x);
    total.ambiguous += r.ambiguous;
    total.mpfr_calls += r.mpfr_calls;
    total.unconfirmed_runs += r.unconfirmed_runs;
  }

  std::printf("arguments checked: %llu (0x%08llX .. 0x%08llX, step %llu)\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(opt.from), static_cast<unsigned long long>(opt.to),
              static_cast<unsigned long long>(opt.step));
  bool ok = true;
  for (std::size_t s = 0; s < opt.selected.size(); ++s) {
    ImplResult& r = total.impls[s];
    std::sort(r.first.begin(), r.first.end(), [](const Mismatch& p, const Mismatch& q) { return p.x < q.x; });
    std::printf("%s: %llu mismatches\n", opt.selected[s]->name, static_cast<unsigned long long>(r.mismatches));
    for (std::size_t k = 0; k < r.first.size() && k < opt.show; ++k) {
      const Mismatch& m = r.first[k];
      std::printf("  x = 0x%08X (%a): got 0x%08X (%a), correctly rounded 0x%08X (%a)\n", m.x,
                  static_cast<double>(std::bit_cast<float>(m.x)), m.got,
                  static_cast<double>(std::bit_cast<float>(m.got)), m.want,
                  static_cast<double>(std::bit_cast<float>(m.want)));
    }
    if (r.mismatches) ok = false;
  }
  const float worst = std::bit_cast<float>(total.kernel.x);
  std::printf("largest kernel error: %.4f ulp at x = 0x%08X (%a), MPFR 256-bit: %.4f ulp; log_window = %llu ulp\n",
              total.kernel.ulp, total.kernel.x, static_cast<double>(worst),
              mpfr_ulp_error(worst, ws::log_kernel_bits(total.kernel.x)),
              static_cast<unsigned long long>(ws::log_window));
  const float divide_worst = std::bit_cast<float>(total.divide.x);
  std::printf("largest error of the dividing kernel (AVX2): %.4f ulp at x = 0x%08X (%a), MPFR 256-bit: %.4f ulp\n",
              total.divide.ulp, total.divide.x, static_cast<double>(divide_worst),
              mpfr_ulp_error(divide_worst, ws::log_kernel_divide_bits(total.divide.x)));
  if (std::max(total.kernel.ulp, total.divide.ulp) >= static_cast<double>(ws::log_window))
    std::printf("warning: the kernel error reaches log_window\n");
  std::printf("ambiguous kernel results: %llu\n", static_cast<unsigned long long>(total.ambiguous));
  std::printf("MPFR evaluations: %llu (%llu runs evaluated one by one)\n",
              static_cast<unsigned long long>(total.mpfr_calls),
              static_cast<unsigned long long>(total.unconfirmed_runs));
  std::printf("wall time: %.1f s on %u threads\n", seconds, used);
  return ok ? 0 : 1;
}
