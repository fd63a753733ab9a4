// Test driver for the record I/O shell: performs one scripted sequence of
// record I/O calls, chosen by the first word of the file "scenario" in the
// working directory (the test harness starts programs without arguments).
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_io/cli.h"
#include "common/record_io/line_batch.h"
#include "common/record_io/record_io.h"

namespace {

std::string scenario_name() {
  std::ifstream f("scenario");
  std::string name;
  f >> name;
  return name;
}

// A data file with three rows, on unit 1.
void write_three_rows() {
  ws::open_unit(1, "W.dat", ws::Use::write);
  for (int i = 1; i <= 3; ++i) {
    const float r = static_cast<float>(i) * 0.05f;
    ws::write_layout(1, "(F6.2,2X,F10.8)", {r, r * 2.0f});
  }
}

// The text of units 1, 2 and 3 of a batch.
using Texts = std::array<std::string_view, 3>;

// The three rows of write_three_rows, formatted apart from the unit as a
// worker thread would, then handed over as a batch of whole lines.
void write_three_rows_as_lines() {
  constexpr ws::core::Layout layout = "(F6.2,2X,F10.8)";
  std::string lines;
  std::vector<ws::BatchLine> order;
  for (int i = 1; i <= 3; ++i) {
    const float r = static_cast<float>(i) * 0.05f;
    const float values[] = {r, r * 2.0f};
    ws::core::append_row(lines, layout, values);
    order.push_back({1, lines.size()});
  }
  ws::open_unit(1, "W.dat", ws::Use::write);
  // No line: the file is not cut yet.
  const ws::BatchLine empty_line[] = {{1, 0}};
  ws::write_batch(Texts{}, empty_line);
  ws::write_batch(Texts{lines, {}, {}}, order);
}

// ---- Batches ----------------------------------------------------------------
// One sequence of lines for units 1, 2 and 3 (W1.dat, W2.dat, W3.dat) in 80
// batches of 1 to 400 lines, written either as batches (write_batch) or one
// line at a time (write_layout), so that a test can hold the two against
// each other. A generator fixed by its seed gives each line's unit, in an
// order that changes from batch to batch, and its layout, of 6 to 62
// characters, so that the units' buffers fill at lines all over their
// batches. Unit 1 begins, unit 2's first line comes after line 40 of batch
// 1, unit 3's after line 80; about one entry in 30 is an empty line of a
// batch, which writes nothing. Some 130 kB to 200 kB a unit: every unit
// writes its buffer during the run.

constexpr ws::core::Layout batch_layouts[] = {"(F5.1)", "(F9.2,2X,F9.2)", "(F12.4,2X,F12.4,2X,F12.4)",
                                              "(F12.4,2X,F12.4,2X,F12.4,2X,F19.6)"};
// With "exact", every line of unit 1 is 64 bytes, so that its buffer
// fills exactly at the line that reaches 64 KiB.
constexpr ws::core::Layout exact_layout = "(F63.1)";

class BatchLines {
 public:
  // The next line of batch b: its unit, its layout and its values; false
  // for an empty entry (a unit, and no line).
  bool next(int b, std::size_t i, int& unit, const ws::core::Layout*& layout, std::array<float, 4>& values) {
    const std::uint32_t u = draw() % 100;
    if (b == 0 || (b == 1 && i < 40)) {
      unit = 1;
    } else if (b == 1 && i < 80) {
      unit = u < 55 ? 1 : 2;
    } else {
      unit = u < 40 ? 1 : u < 70 ? 2 : 3;
    }
    // Unit 2 lines of every length, unit 3 the longest ones.
    const std::uint32_t l = draw() % 4;
    layout = &batch_layouts[unit == 1 ? 1 + l / 2 : unit == 2 ? l : 2 + l / 2];
    if (exact && unit == 1) layout = &exact_layout;
    for (float& v : values) v = static_cast<float>(draw() % 1000000) * 0.001f;
    return draw() % 30 != 0;
  }
  std::size_t batch_size(int b) { return b == 1 ? 300 : 1 + draw() % 400; }
  bool exact = false;

 private:
  std::uint32_t draw() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint64_t state_ = 20261221;
};

// A line of the layout, one value for each of its fields.
void write_one(int unit, const ws::core::Layout& layout, const std::array<float, 4>& v) {
  switch (layout.fields()) {
    case 1:
      ws::write_layout(unit, layout, {v[0]});
      break;
    case 2:
      ws::write_layout(unit, layout, {v[0], v[1]});
      break;
    case 3:
      ws::write_layout(unit, layout, {v[0], v[1], v[2]});
      break;
    default:
      ws::write_layout(unit, layout, {v[0], v[1], v[2], v[3]});
  }
}

// Words after the first in the file "scenario": "lines" writes one line at a
// time instead of batches, "listed" writes batches with each unit's lines
// listed (UnitLines); "exact" makes unit 1's lines 64 bytes; "read2" opens
// unit 2 for reading, "no3" leaves unit 3 unconnected.
void write_batches() {
  std::ifstream f("scenario");
  std::string word;
  bool one_by_one = false, listed = false, read2 = false, no3 = false, exact = false;
  f >> word;
  while (f >> word) {
    one_by_one |= word == "lines";
    listed |= word == "listed";
    exact |= word == "exact";
    read2 |= word == "read2";
    no3 |= word == "no3";
  }
  ws::set_step("opening the data files");
  ws::open_unit(1, "W1.dat", ws::Use::write);
  ws::open_unit(2, "W2.dat", read2 ? ws::Use::read : ws::Use::write);
  if (!no3) ws::open_unit(3, "W3.dat", ws::Use::write);
  BatchLines lines;
  lines.exact = exact;
  std::array<std::string, 3> texts;
  std::vector<ws::BatchLine> order;
  std::array<std::vector<ws::UnitLine>, 3> own;
  for (int b = 0; b < 80; ++b) {
    ws::set_step("batch", b);
    for (std::string& t : texts) t.clear();
    order.clear();
    for (auto& o : own) o.clear();
    const std::size_t n = lines.batch_size(b);
    for (std::size_t i = 0; i < n; ++i) {
      int unit = 0;
      const ws::core::Layout* layout = nullptr;
      std::array<float, 4> values{};
      const bool line = lines.next(b, i, unit, layout, values);
      std::string& text = texts[static_cast<std::size_t>(unit - 1)];
      const std::span<const float> v(values.data(), layout->fields());
      if (line && one_by_one) write_one(unit, *layout, values);
      if (line) {
        ws::core::append_row(text, *layout, v);
        own[static_cast<std::size_t>(unit - 1)].push_back(
            {static_cast<std::uint32_t>(order.size()), static_cast<std::uint32_t>(text.size())});
      }
      order.push_back({unit, text.size()});
    }
    const std::array<std::string_view, 3> views{texts[0], texts[1], texts[2]};
    if (listed) {
      ws::write_batch(views, order, ws::UnitLines{own[0], own[1], own[2]});
    } else if (!one_by_one) {
      ws::write_batch(views, order);
    }
  }
}

// The sequences, by the name the file "scenario" gives.
struct Sequence {
  const char* name;
  void (*run)();
};
const Sequence sequences[] = {
    {"write3",
     [] {
       ws::set_step("writing rows");
       write_three_rows();
     }},
    {"lines3",
     [] {
       ws::set_step("writing rows");
       write_three_rows_as_lines();
     }},
    {"lines0",
     [] {
       ws::open_unit(1, "W.dat", ws::Use::write);
       const ws::BatchLine empty_lines[] = {{1, 0}, {1, 0}};
       ws::write_batch(Texts{}, {});
       ws::write_batch(Texts{}, empty_lines);
     }},
    {"lines_full",
     [] {
       // More than any unit buffer holds: the write itself fails.
       ws::open_unit(1, "full.dat", ws::Use::write);
       ws::set_step("writing lines");
       const std::string line = std::string(1 << 20, 'x') + "\n";
       const ws::BatchLine order[] = {{1, line.size()}};
       ws::write_batch(Texts{line, {}, {}}, order);
     }},
    {"batches", write_batches},
    {"write0",
     [] {
       ws::set_step("opening the data files");
       ws::open_unit(1, "W.dat", ws::Use::write);
     }},
    {"read1",
     [] {
       ws::set_step("opening the data files");
       ws::open_unit(1, "W.dat", ws::Use::read);
       ws::set_step("reading the table");
       float a = 0;
       ws::read_free(1, a);
     }},
    {"copy",
     [] {
       // Rows of two reals and an integer from in.dat to out.dat until in.dat ends.
       ws::write_free(6, "started");
       ws::set_step("opening the data files");
       ws::open_unit(1, "in.dat", ws::Use::read);
       ws::open_unit(2, "out.dat", ws::Use::write);
       for (std::int32_t row = 1;; ++row) {
         ws::set_step("row", row);
         float a = 0, b = 0;
         std::int32_t n = 0;
         ws::read_free(1, a, b, n);
         ws::write_layout(2, "(F8.3,X,F8.3)", {a, b});
         ws::write_free(2, "n=", n);
       }
     }},
    {"full",
     [] {
       ws::open_unit(1, "full.dat", ws::Use::write);
       ws::write_layout(1, "('one')");
       ws::write_layout(1, "('two')");
     }},
    {"dir",
     [] {
       ws::set_step("opening the data files");
       ws::open_unit(1, "d.dat", ws::Use::read);
     }},
    {"log_negative",
     [] {
       volatile float m = -1.0f;
       volatile float r = std::log(m);
       (void)r;
       ws::write_free(6, "done");
     }},
    {"quiet",
     [] {
       // Ordinary arithmetic, a read and written fields, one of them subnormal:
       // none of this raises a reported exception.
       float a = 0;
       ws::read_free(5, a);
       volatile float b = a * 2.0f;
       ws::write_layout(6, "(F10.8,X,F6.2)", {b, std::bit_cast<float>(0x00000001u)});
       ws::write_free(6, "done");
     }},
    {"prompt_then_die",
     [] {
       // Leaves without flushing: only what read_free flushed reaches the pipe.
       ws::write_free(6, "alpha=");
       float a = 0;
       ws::read_free(5, a);
       ws::write_free(6, "after the read");
       std::_Exit(3);
     }},
    {"echo_stdin",
     [] {
       ws::write_layout(6, "('alpha=',X,'N=')");
       ws::set_step("reading alpha and N");
       float a = 0;
       std::int32_t n = 0;
       ws::read_free(5, a, n);
       ws::set_step("echoing");
       ws::write_layout(6, "(F12.8)", {a});
       ws::write_free(6, "N=", n);
     }},
    {"closing",
     [] {
       ws::write_free(6, "number of rows=", 0);
       ws::write_free(6, "n=", -5);
       ws::write_free(6, "n=", INT32_MIN);
       ws::write_free(6, "n=", INT32_MAX);
       ws::write_free(6, "");
     }},
    {"mixed",
     [] {
       ws::set_step("mixing");
       ws::open_unit(1, "W.dat", ws::Use::write);
       ws::write_layout(1, "('x')");
       float a = 0;
       ws::read_free(1, a);
     }},
    {"row_limit",
     [] {
       ws::open_unit(1, "W.dat", ws::Use::read);
       ws::set_step("pass", 3);
       ws::fail_run(1, ws::Reason::row_limit, "row 50000 of yy");
     }},
};

const Sequence* scenario = nullptr;

// The scenario, ended by end_run.
void run() {
  scenario->run();
  ws::end_run();
}

}  // namespace

// A name that is no scenario ends with status 99.
int main(int argc, char** argv) {
  const std::string name = scenario_name();
  for (const Sequence& sequence : sequences) {
    if (name == sequence.name) scenario = &sequence;
  }
  if (scenario == nullptr) return 99;
  return ws::run_program(argc, argv, "rio_driver", "", run);
}
