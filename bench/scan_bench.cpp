// Full-grid scans, literal against fast, and the logarithms, measured side
// by side in one run. Prints Google Benchmark's table, then a summary with
// the time per grid point and the speed-up over the literal scan with the
// platform's logf (what a straightforward port does).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ascan/scan.h"
#include "common/log/log.h"
#include "common/log/log_batch.h"
#include "rscan/scan.h"
#include "tests/reference/reference_scans.h"

namespace {

using ws::simd::Isa;

// Point counts are grid rows times 50000 values of x. They only scale the reported times and do
// not drive the scans, so they have to follow any change of a grid.
constexpr double rscan_points = 100.0 * 50000.0;
// The ascan rows run over alpha indices 50 to 200 inclusive, hence 151 rows and 7,550,000 points.
constexpr double ascan_points = 151.0 * 50000.0;

// The fast scans as the programs run them, on one thread: every row through
// the scan's entry point, W and both row tests included.
std::size_t rscan_fast(float alpha, Isa isa) {
  std::size_t rows = 0;
  // The sink only adds up the selected points, so nothing is formatted or written inside the timed
  // region.
  ws::rscan::scan(isa, alpha, 1, [&](const ws::rscan::Row& row) { rows += row.points.size(); });
  return rows;
}

std::size_t ascan_fast(float r, Isa isa) {
  std::size_t rows = 0;
  ws::ascan::scan(isa, r, 1, [&](const ws::ascan::Row& row) { rows += row.points.size(); });
  return rows;
}

// Turns a scan's size into nanoseconds per point. The library multiplies the value by the
// iteration count, divides by the elapsed seconds and, for kInvert, takes the reciprocal. With
// 5,000,000 points and 10 ms per iteration the rate is 0.005 / 0.010 = 0.5, which inverts to 2 ns.
void set_points(benchmark::State& state, double points) {
  state.counters["ns_per_point"] =
      benchmark::Counter(points * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RscanLiteral(benchmark::State& state, float alpha, wsref::LogKind kind) {
  // Passing the size to DoNotOptimize keeps the result in use, so the compiler cannot drop the
  // scan.
  for (auto _ : state) benchmark::DoNotOptimize(wsref::rscan_literal(alpha, kind).size());
  set_points(state, rscan_points);
}
void BM_RscanFast(benchmark::State& state, float alpha, Isa isa) {
  for (auto _ : state) benchmark::DoNotOptimize(rscan_fast(alpha, isa));
  set_points(state, rscan_points);
}
void BM_AscanLiteral(benchmark::State& state, float r, wsref::LogKind kind) {
  for (auto _ : state) benchmark::DoNotOptimize(wsref::ascan_literal(r, kind).size());
  set_points(state, ascan_points);
}
void BM_AscanFast(benchmark::State& state, float r, Isa isa) {
  for (auto _ : state) benchmark::DoNotOptimize(ascan_fast(r, isa));
  set_points(state, ascan_points);
}

// Arguments spread over the positive floats the scans feed the logarithm.
const std::vector<float>& log_args() {
  // Built once, on the first call, and then shared, so the platform, scalar and vector loops all
  // read the same 65536 values. The fixed seed repeats them from run to run.
  static const std::vector<float> args = [] {
    std::vector<float> v(1 << 16);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-8.0f, 8.0f);
    // A uniform exponent in -8 to 8 gives arguments from 1/256 to 256, with each power of two
    // equally represented.
    for (float& a : v) a = std::exp2(dist(gen));
    return v;
  }();
  return args;
}
void BM_LogPlatform(benchmark::State& state) {
  const auto& in = log_args();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (std::size_t k = 0; k < in.size(); ++k) out[k] = std::log(in[k]);
    benchmark::DoNotOptimize(out.data());
  }
  // This is what creates the items_per_second counter that SummaryReporter looks for. The scan
  // benchmarks do not set it, so they appear only among the times.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
void BM_LogScalar(benchmark::State& state) {
  const auto& in = log_args();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (std::size_t k = 0; k < in.size(); ++k) out[k] = ws::log(in[k]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
void BM_LogVector(benchmark::State& state, Isa isa) {
  const auto& in = log_args();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    ws::simd::log_batch(isa, in.data(), out.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// Collects the real time per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Both maps are keyed by the full benchmark name. A later run of the same name replaces the
  // earlier value, and the summary comes out in name order.
  std::map<std::string, double> seconds;
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // The factor relies on the default nanosecond unit; a registration that chose another Unit
      // would need a different one.
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e-9;  // time unit ns
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rate[run.benchmark_name()] = it->second.value;
    }
    // The base class prints the usual table; without this call only the summary would appear.
    ConsoleReporter::ReportRuns(runs);
  }
};

// The fast variants run on every instruction set this CPU has, or only on the
// one WS_ISA names.
void register_all() {
  using wsref::LogKind;
  const ws::simd::IsaCover cover = ws::simd::isas_to_cover();
  if (!cover.refusal.empty()) {
    std::fprintf(stderr, "scan_bench: %s\n", cover.refusal.c_str());
    std::exit(2);
  }
  const std::vector<Isa>& isas = cover.isas;
  for (float alpha : {0.5f, 1.5f}) {
    // Both values are exact in binary, so the comparison is reliable. The text becomes part of the
    // name, which main matches by prefix.
    const std::string a = alpha == 0.5f ? "0.5" : "1.5";
    benchmark::RegisterBenchmark(("rscan/" + a + "/literal_logf").c_str(), BM_RscanLiteral, alpha, LogKind::platform);
    benchmark::RegisterBenchmark(("rscan/" + a + "/literal_crlog").c_str(), BM_RscanLiteral, alpha,
                                 LogKind::correctly_rounded);
    for (Isa isa : isas) {
      benchmark::RegisterBenchmark(("rscan/" + a + "/fast_" + ws::simd::isa_name(isa)).c_str(), BM_RscanFast, alpha,
                                   isa);
    }
  }
  // Here 0.5 is r, not alpha.
  benchmark::RegisterBenchmark("ascan/0.5/literal_logf", BM_AscanLiteral, 0.5f, LogKind::platform);
  benchmark::RegisterBenchmark("ascan/0.5/literal_crlog", BM_AscanLiteral, 0.5f, LogKind::correctly_rounded);
  for (Isa isa : isas) {
    benchmark::RegisterBenchmark((std::string("ascan/0.5/fast_") + ws::simd::isa_name(isa)).c_str(), BM_AscanFast, 0.5f,
                                 isa);
  }
  benchmark::RegisterBenchmark("log/platform_logf", BM_LogPlatform);
  benchmark::RegisterBenchmark("log/scalar", BM_LogScalar);
  for (Isa isa : isas) {
    benchmark::RegisterBenchmark((std::string("log/vector_") + ws::simd::isa_name(isa)).c_str(), BM_LogVector, isa);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nsummary (speed-up over the literal scan with the platform logf)\n");
  for (const char* scan : {"rscan/0.5", "rscan/1.5", "ascan/0.5"}) {
    const std::string base = std::string(scan) + "/literal_logf";
    // A filter on the command line or a failed run can leave the baseline out, and then there is
    // nothing to divide by.
    if (!reporter.seconds.count(base)) continue;
    const double points = scan[0] == 'r' ? rscan_points : ascan_points;
    for (const auto& [name, s] : reporter.seconds) {
      // True only for names that begin with this scan's prefix.
      if (name.rfind(scan, 0) != 0) continue;
      // The baseline's own line shows x 1.00; a variant taking 10 ms against 80 ms shows x 8.00.
      std::printf("  %-28s %9.2f ms  %7.3f ns/point  x%6.2f\n", name.c_str(), s * 1e3, s * 1e9 / points,
                  reporter.seconds[base] / s);
    }
  }
  for (const auto& [name, r] : reporter.rate) {
    std::printf("  %-28s %9.1f M arguments/s\n", name.c_str(), r * 1e-6);
  }
  return 0;
}
