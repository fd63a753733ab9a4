// Formatting one row of each layout of the programs, over rows of values in
// the ranges of their tables: the compiled layout with the integer method of
// the fixed-point field (as the programs write rows), the same walk with the
// general conversion of each field, and a layout string compiled again for
// every row. Reports time and TSC ticks per row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/record_io/record_core.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define WS_HAVE_TSC 1
#endif

namespace {

struct RowKind {
  const char* name;
  ws::core::Layout layout;
  const char* text;
  // Ranges of the columns, in order.
  std::vector<std::pair<float, float>> ranges;
};

const RowKind& row_kind(int i) {
  static const RowKind kinds[] = {
      {"rscan_W",
       "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)",
       "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)",
       {{0.05f, 5.0f}, {0.0f, 1.0f}, {-10.0f, 10.0f}, {-1.0f, 1.0f}}},
      {"rscan_Walt", "(F6.2,2X,F10.8,2X,F10.6)", "(F6.2,2X,F10.8,2X,F10.6)", {{0.05f, 5.0f}, {0.0f, 1.0f}}},
      {"ascan_Wr",
       "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)",
       "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)",
       {{0.0f, 1.5f}, {0.0f, 1.0f}, {-1.0f, 1.0f}, {-10.0f, 10.0f}}},
      {"ascan_Wralt", "(F6.2,2X,F10.6,2X,F10.7)", "(F6.2,2X,F10.6,2X,F10.7)", {{0.0f, 1.5f}, {0.0f, 1.0f}}},
      {"rpick_Wout",
       "(F6.2,2X,F10.8,2X,F10.8)",
       "(F6.2,2X,F10.8,2X,F10.8)",
       {{0.05f, 5.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}}},
      {"apick_Wout", "(F6.2,2X,F12.10)", "(F6.2,2X,F12.10)", {{0.0f, 5.0f}, {0.0f, 1.0f}}},
  };
  return kinds[i];
}

constexpr int kind_count = 6;
constexpr std::size_t row_count = 4096;

std::vector<std::vector<float>> rows_of(const RowKind& kind) {
  std::mt19937 rng(1234);
  std::vector<std::vector<float>> rows(row_count);
  for (auto& row : rows) {
    for (const auto& [lo, hi] : kind.ranges) row.push_back(std::uniform_real_distribution<float>(lo, hi)(rng));
  }
  return rows;
}

enum class Method { compiled, general_fields, compiled_each_row };

void format_rows(benchmark::State& state, Method method) {
  const RowKind& kind = row_kind(static_cast<int>(state.range(0)));
  const auto rows = rows_of(kind);
  std::string out;
  out.reserve(4096);
  std::size_t i = 0;
#ifdef WS_HAVE_TSC
  const std::uint64_t start = __rdtsc();
#endif
  for (auto _ : state) {
    const std::vector<float>& row = rows[i++ % row_count];
    out.clear();
    switch (method) {
      case Method::compiled:
        ws::core::append_row(out, kind.layout, row);
        break;
      case Method::general_fields: {
        // The walk of the compiled layout, each field by the general path.
        std::size_t next = 0;
        for (const ws::core::LayoutItem& item : kind.layout.items()) {
          out.append(item.blanks, ' ');
          if (!item.field) {
            out.append(item.text);
          } else {
            ws::core::append_fixed_general(out, row[next++], item.w, item.d);
          }
        }
        out += '\n';
        break;
      }
      case Method::compiled_each_row:
        benchmark::DoNotOptimize(ws::core::render_layout(out, kind.text, row));
        out += '\n';
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(kind.name);
#ifdef WS_HAVE_TSC
  const auto ticks = static_cast<double>(__rdtsc() - start);
  state.counters["tsc_per_row"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
#endif
}

void BM_row_compiled(benchmark::State& state) { format_rows(state, Method::compiled); }
void BM_row_general_fields(benchmark::State& state) { format_rows(state, Method::general_fields); }
void BM_row_layout_compiled_each_row(benchmark::State& state) { format_rows(state, Method::compiled_each_row); }

BENCHMARK(BM_row_compiled)->DenseRange(0, kind_count - 1);
BENCHMARK(BM_row_general_fields)->DenseRange(0, kind_count - 1);
BENCHMARK(BM_row_layout_compiled_each_row)->DenseRange(0, kind_count - 1);

}  // namespace

BENCHMARK_MAIN();
