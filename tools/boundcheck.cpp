// ws_boundcheck [--from BITS] [--to BITS] [--threads N]
//
// Proves the brackets of the cheap logarithms (bounded_log and coarse_log,
// common/log/bounded_log.h) for every instruction set built and available,
// by default over every positive finite float 0x00000001 .. 0x7F7FFFFF: for
// each x and each bracket
//   - x subnormal: the lane is not usable (the scans take the exact path);
//   - x normal: usable, lo <= ws::log(x) <= hi (ws::log is proven correctly
//     rounded by ws_logcheck), lo = hi = 0 exactly when x = 1, and
//     otherwise lo and hi of one sign with magnitudes in [2^-25, 2^7], so
//     normal, never zero or subnormal (common/model/log_bracket.h relies
//     on that range);
//   - no floating-point flag raised while forming the brackets, nor by
//     ws::log (the vector form, the scans' exact path).
// It prints, per instruction set and bracket, the largest
// |ws::log(x) - y| / h over the normal x other than 1 (y the midpoint of
// the bracket, h its half-width). BITS are decimal or 0x hex.
//
// Exit status: 0 when every check holds, 1 on a failure, 2 on bad usage.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fpflags/fpflags.h"
#include "common/log/log_batch.h"

namespace {

bool parse_bits(const char* s, std::uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v > 0x7F7FFFFFull || v == 0) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool tame(float v) {
  const float a = std::fabs(v);
  return a >= 0x1p-25f && a <= 0x1p7f;
}

struct Result {
  std::uint64_t failures = 0;
  double worst = 0;  // in units of the relative half-width
  std::uint32_t worst_bits = 0;
  std::uint32_t first_failure = 0;
};

void check_block(ws::simd::Isa isa, bool coarse, std::uint32_t from, std::uint32_t to, Result& res) {
  const std::size_t n = to - from + 1;
  std::vector<float> in(n), want(n), lo(n), hi(n);
  std::vector<unsigned char> usable(n);
  for (std::size_t k = 0; k < n; ++k) in[k] = std::bit_cast<float>(static_cast<std::uint32_t>(from + k));
  // The exact logarithm of a positive finite float raises no flag either
  // (the scans skip it only where it would have raised none).
  ws::clear_fp_flags();
  ws::simd::log_batch(isa, in.data(), want.data(), n);
  const unsigned log_flags = ws::raised_fp_flags();
  ws::clear_fp_flags();
  ws::simd::bounded_log_batch(isa, in.data(), lo.data(), hi.data(), usable.data(), n, coarse);
  const unsigned flags = ws::raised_fp_flags();
  auto fail = [&](std::uint32_t b) {
    if (res.failures++ == 0 || b < res.first_failure) res.first_failure = b;
  };
  if (flags != 0 || log_flags != 0) fail(from);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t b = from + static_cast<std::uint32_t>(k);
    if (b < 0x00800000u) {
      if (usable[k]) fail(b);
      continue;
    }
    if (!usable[k]) {
      fail(b);
      continue;
    }
    const float c = want[k];
    if (!(lo[k] <= c && c <= hi[k])) {
      fail(b);
      continue;
    }
    if (b == 0x3F800000u) {
      if (std::bit_cast<std::uint32_t>(lo[k]) != 0 || std::bit_cast<std::uint32_t>(hi[k]) != 0) fail(b);
      continue;
    }
    if (!tame(lo[k]) || !tame(hi[k]) || std::signbit(lo[k]) != std::signbit(hi[k])) {
      fail(b);
      continue;
    }
    const double y = (static_cast<double>(lo[k]) + hi[k]) / 2;
    const double e = std::fabs(c - y) / ((static_cast<double>(hi[k]) - lo[k]) / 2);
    if (e > res.worst) {
      res.worst = e;
      res.worst_bits = b;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t from = 1, to = 0x7F7FFFFFu;
  unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if ((arg == "--from" || arg == "--to") && a + 1 < argc) {
      if (!parse_bits(argv[++a], arg == "--from" ? from : to)) {
        std::fprintf(stderr, "ws_boundcheck: %s takes the bits of a positive finite float\n", arg.c_str());
        return 2;
      }
    } else if (arg == "--threads" && a + 1 < argc) {
      const long t = std::strtol(argv[++a], nullptr, 10);
      if (t < 1 || t > 4096) {
        std::fprintf(stderr, "ws_boundcheck: --threads takes 1 to 4096\n");
        return 2;
      }
      threads = static_cast<unsigned>(t);
    } else {
      std::fprintf(stderr, "usage: ws_boundcheck [--from BITS] [--to BITS] [--threads N]\n");
      return 2;
    }
  }
  if (from > to) {
    std::fprintf(stderr, "ws_boundcheck: --from is above --to\n");
    return 2;
  }
  int status = 0;
  int ran = 0;
  for (ws::simd::Isa isa : ws::simd::built_isas()) {
    if (!ws::simd::isa_available(isa)) {
      std::printf("%s: skipped, not available on this CPU\n", ws::simd::isa_name(isa));
      continue;
    }
    ++ran;
    for (const bool coarse : {false, true}) {
      constexpr std::uint32_t block = 1u << 20;
      std::atomic<std::uint64_t> next{from};
      std::mutex mu;
      Result total;
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
          Result mine;
          for (;;) {
            const std::uint64_t b = next.fetch_add(block);
            if (b > to) break;
            const std::uint32_t e = static_cast<std::uint32_t>(std::min<std::uint64_t>(b + block - 1, to));
            check_block(isa, coarse, static_cast<std::uint32_t>(b), e, mine);
          }
          std::lock_guard<std::mutex> lock(mu);
          if (mine.failures != 0 && (total.failures == 0 || mine.first_failure < total.first_failure))
            total.first_failure = mine.first_failure;
          total.failures += mine.failures;
          if (mine.worst > total.worst) {
            total.worst = mine.worst;
            total.worst_bits = mine.worst_bits;
          }
        });
      }
      for (auto& th : pool) th.join();
      std::printf("%s: %s 0x%08X .. 0x%08X, %llu failures", ws::simd::isa_name(isa),
                  coarse ? "coarse_log" : "bounded_log", from, to, static_cast<unsigned long long>(total.failures));
      if (total.failures != 0) std::printf(" (first at 0x%08X)", total.first_failure);
      std::printf("; largest error %.4f of the half-width, at 0x%08X\n", total.worst, total.worst_bits);
      std::fflush(stdout);
      if (total.failures != 0) status = 1;
    }
  }
  if (ran == 0) {
    std::fprintf(stderr, "ws_boundcheck: no instruction set to check\n");
    return 2;
  }
  return status;
}
