// What a failing run loses, for each of the four programs: every way a run
// ends through the failure path (the end of its table, a malformed row, an
// interrupt, and for the scans the end of the run itself) against every way
// its files can refuse lines (a file system with no room left, a limit on
// the size of the files it writes, a link to /dev/full). The diagnostic names
// what ended the run and then every unit that could not take its lines; each
// file it wrote holds whole lines from the top of what the clean run wrote,
// exactly as many as could go.
//
// An interrupt comes while the run waits on a terminal: the picks on a table
// that is a terminal holding its first rows, the scans on a first table that
// is a terminal taking no more output. The scans read only their answer
// before they open a file: its end or a malformed value ends the run before
// any table exists, whatever the files would do.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"
#include "tables.h"

namespace {

using namespace wsfail;

constexpr std::uint64_t page = 4096;

// How the files refuse lines.
enum class Fault { full_device, size_limit, dev_full };
const Fault faults[] = {Fault::full_device, Fault::size_limit, Fault::dev_full};

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::full_device:
      return "FullDevice";
    case Fault::size_limit:
      return "SizeLimit";
    case Fault::dev_full:
      return "DevFull";
  }
  return "";
}

// The errno of a write the fault refuses.
int fault_error(Fault f) { return f == Fault::size_limit ? EFBIG : ENOSPC; }

// The pages a text takes on a tmpfs.
std::uint64_t pages_of(const std::string& text) { return (text.size() + page - 1) / page * page; }

// "; unit N (name): file cannot be written: <reason>", a unit named after
// what ended the run.
std::string lost(int number, const std::string& name, int error) {
  return "; " + unit(number, name) + ": file cannot be written" + os_error(error);
}

// A case whose working directory and limits give the fault to every file
// written, or (dev_full) to the files named. For full_device the files of
// the setup fill a file system that has no page left for anything else;
// filler pads it to the given pages when the setup holds no text.
Case with_fault(Case c, Fault f, const std::vector<std::string>& dev_full_files, std::uint64_t size_limit) {
  c.name += fault_name(f);
  switch (f) {
    case Fault::full_device: {
      std::uint64_t size = 0;
      for (const Setup& s : c.setup)
        if (s.kind == Setup::text) size += pages_of(s.content);
      if (size == 0) {
        c.setup.push_back(text_file("filler", std::string(page, '#')));
        size = page;
      }
      c.device_size = size;
      break;
    }
    case Fault::size_limit:
      c.file_size_limit = size_limit;
      break;
    case Fault::dev_full:
      for (const std::string& name : dev_full_files) c.setup.push_back(full_device(name));
      break;
  }
  return c;
}

// What a file refusing lines under the fault holds afterwards: nothing on a
// full device (the run cut it at its first line), the rows within the
// limit, and /dev/full is not compared.
Check out_check(Fault f, const std::string& name, std::size_t rows_within_limit) {
  switch (f) {
    case Fault::full_device:
      return exact(name, "");
    case Fault::size_limit:
      return reference_lines(name, rows_within_limit);
    case Fault::dev_full:
      return not_compared(name);
  }
  return not_compared(name);
}

void run_cases(const std::string& program, const Reference& reference, const std::vector<Case>& cases,
               const std::string& only) {
  for (const Case& c : cases) {
    if (c.name != only) continue;
    check_case(wstest::program_path(program), reference, c);
    return;
  }
  FAIL() << "no case " << only;
}

// ---- rpick ------------------------------------------------------------------
// The regular rpick table of the failure cases (tables.h): with
// N = 1000 a failure on row q ends the run in pass round(q / 3), after the
// rows of the passes before it. A limit of ten rows of "Wout.dat".

const std::vector<Row> rpick_table = rpick_regular_rows();
const Reference rpick_reference{"0.7 1000\n", {text_file("W.dat", table_text(rpick_table))}};

std::vector<Case> rpick_cases() {
  const std::string prompt = "alpha= N=\n";
  constexpr std::size_t row_bytes = 31;
  std::vector<Case> cases;
  for (const Fault f : faults) {
    const int e = fault_error(f);
    const std::string eof_table = table_text(first_rows(rpick_table, 150));
    cases.push_back(
        with_fault({.name = "EndOfTable",
                    .input = rpick_reference.input,
                    .setup = {text_file("W.dat", eof_table)},
                    .status = 2,
                    .diagnostic = {"pass 50: " + unit(1, "W.dat"), at_line(151), "end of file", lost(2, "Wout.dat", e)},
                    .checks = {out_check(f, "Wout.dat", 10), exact("W.dat", eof_table), exact("<stdout>", prompt)}},
                   f, {"Wout.dat"}, 10 * row_bytes));
    const std::string bad_table = table_text(with_value(rpick_table, 150, 1, "******"));
    cases.push_back(
        with_fault({.name = "MalformedRow",
                    .input = rpick_reference.input,
                    .setup = {text_file("W.dat", bad_table)},
                    .status = 2,
                    .diagnostic = {"pass 50: " + unit(1, "W.dat"), at_line(150), "malformed real", quoted("******"),
                                   lost(2, "Wout.dat", e)},
                    .checks = {out_check(f, "Wout.dat", 10), exact("W.dat", bad_table), exact("<stdout>", prompt)}},
                   f, {"Wout.dat"}, 10 * row_bytes));
    // The first 20 groups: pass 20 waits for row 61 with 19 rows pending.
    cases.push_back(with_fault({.name = "Interrupted",
                                .input = rpick_reference.input,
                                .setup = {terminal("W.dat", table_text(first_rows(rpick_table, 60)))},
                                .status = 128 + SIGTERM,
                                .diagnostic = {"pass 20: interrupted by SIGTERM", lost(2, "Wout.dat", e)},
                                .checks = {out_check(f, "Wout.dat", 10), exact("<stdout>", prompt)},
                                .signal = {.number = SIGTERM, .file = "<waiting>"}},
                               f, {"Wout.dat"}, 10 * row_bytes));
  }
  return cases;
}

// ---- apick ------------------------------------------------------------------
// Ten rows in every group 0.50 to 5.00 and a last row 5.01 (as in apick's
// failure cases): phase 1 ends at row 57, pass 55 reads rows 58 to 61 and
// pass 56 + k the rows 62 + 10k to 71 + 10k. A limit of ten rows.

std::vector<Row> apick_rows() {
  std::vector<Row> rows;
  for (int i = 50; i <= 500; ++i) {
    for (int m = 1; m <= 10; ++m) rows.push_back({decimal(i, 2), decimal(i * 100 + m, 6), "0.3031241", "-0.0028482"});
  }
  rows.push_back({"5.01", "0.999999", "0.3031241", "-0.0028482"});
  return rows;
}

const std::vector<Row> apick_table = apick_rows();
const Reference apick_reference{"0.5 1000\n", {text_file("W.dat", table_text(apick_table))}};

// The rows with the two values apick reads only, so that a terminal holds
// many of them.
std::string short_rows(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r[0] + " " + r[1] + "\n";
  return out;
}

std::vector<Case> apick_cases() {
  const std::string prompt = "r= N=\n";
  constexpr std::size_t row_bytes = 21;
  std::vector<Case> cases;
  for (const Fault f : faults) {
    const int e = fault_error(f);
    const std::string eof_table = table_text(first_rows(apick_table, 1510));
    cases.push_back(with_fault(
        {.name = "EndOfTable",
         .input = apick_reference.input,
         .setup = {text_file("W.dat", eof_table)},
         .status = 2,
         .diagnostic = {"pass 200: " + unit(1, "W.dat"), at_line(1511), "end of file", lost(2, "Wout.dat", e)},
         .checks = {out_check(f, "Wout.dat", 10), exact("W.dat", eof_table), exact("<stdout>", prompt)}},
        f, {"Wout.dat"}, 10 * row_bytes));
    const std::string bad_table = table_text(with_value(apick_table, 1001, 1, "1.49."));
    cases.push_back(
        with_fault({.name = "MalformedRow",
                    .input = apick_reference.input,
                    .setup = {text_file("W.dat", bad_table)},
                    .status = 2,
                    .diagnostic = {"pass 149: " + unit(1, "W.dat"), at_line(1001), "malformed real", quoted("1.49."),
                                   lost(2, "Wout.dat", e)},
                    .checks = {out_check(f, "Wout.dat", 10), exact("W.dat", bad_table), exact("<stdout>", prompt)}},
                   f, {"Wout.dat"}, 10 * row_bytes));
    // 201 rows: pass 70 waits for row 202 with the 15 rows of passes 55 to
    // 69 pending.
    cases.push_back(with_fault({.name = "Interrupted",
                                .input = apick_reference.input,
                                .setup = {terminal("W.dat", short_rows(first_rows(apick_table, 201)))},
                                .status = 128 + SIGTERM,
                                .diagnostic = {"pass 70: interrupted by SIGTERM", lost(2, "Wout.dat", e)},
                                .checks = {out_check(f, "Wout.dat", 10), exact("<stdout>", prompt)},
                                .signal = {.number = SIGTERM, .file = "<waiting>"}},
                               f, {"Wout.dat"}, 10 * row_bytes));
  }
  return cases;
}

// ---- The scans --------------------------------------------------------------
// The answer's end and a malformed answer end the run at the prompt, before
// any file is opened. An interrupt comes while the first table, a terminal
// that takes nothing, holds up a write: of ascan (r = 0.5, 255 kB in
// "Wr.dat") when its first 64 kB go, with "Wralt.dat" still buffered; of
// rscan (alpha = 1, 13 points) at the closing line, with every table
// buffered. The end of the run meets the fault in every table.

const Reference ascan_reference{"0.5\n", {}};
const Reference rscan_reference{"1\n", {}};

struct Scan {
  std::string program;
  const Reference* reference;
  std::string prompt;
  std::string step;                 // the step of the prompt
  std::vector<std::string> tables;  // units 1, 2 and 3
  std::string interrupted_step;
  std::uint64_t size_limit;
  // Under the limit: the tables the interrupt finds too large (units 2 and
  // 3), and those the end of the run finds too large, first the one that
  // fails.
  std::vector<int> over_limit_at_interrupt;
  std::vector<int> over_limit_at_end;
  std::string ending_step;  // where the end of the run first writes
};

const Scan ascan_scan{"ascan",
                      &ascan_reference,
                      " r=\n",
                      "reading r: ",
                      {"Wr.dat", "Wralt.dat", "Wrconst.dat"},
                      "writing rows",
                      10000,
                      {2},
                      {1, 2},
                      "writing rows: "};
const Scan rscan_scan{"rscan",
                      &rscan_reference,
                      " alpha=\n",
                      "reading alpha: ",
                      {"W.dat", "Walt.dat", "Wconst.dat"},
                      "writing the closing line",
                      300,
                      {3},
                      {1, 3},
                      "writing the closing line: "};

std::vector<Case> scan_cases(const Scan& s) {
  std::vector<Case> cases;
  const std::string earlier = "an earlier table\n";
  for (const Fault f : faults) {
    const int e = fault_error(f);
    for (const auto& [name, input, reason] :
         {std::tuple<std::string, std::string, std::vector<std::string>>{"EndOfInput", "", {at_line(1), "end of file"}},
          {"MalformedAnswer", "0.5x\n", {at_line(1), "malformed real", quoted("0.5x")}}}) {
      std::vector<std::string> diagnostic = {s.step + stdin_unit()};
      diagnostic.insert(diagnostic.end(), reason.begin(), reason.end());
      Case c{.name = name,
             .input = input,
             .setup = {text_file(s.tables[1], earlier)},
             .status = 2,
             .diagnostic = diagnostic,
             .checks = {absent(s.tables[0]), exact(s.tables[1], earlier), absent(s.tables[2]),
                        exact("<stdout>", s.prompt)}};
      // A full device holds the earlier table only.
      cases.push_back(with_fault(c, f, {}, s.size_limit));
    }

    // Interrupted while the first table waits: it loses what the terminal
    // did not take, and the others what the fault refuses.
    Case i{.name = "Interrupted",
           .input = s.reference->input,
           .setup = {full_terminal(s.tables[0])},
           .status = 128 + SIGTERM,
           .diagnostic = {s.interrupted_step + ": interrupted by SIGTERM", lost(1, s.tables[0], EINTR)},
           .checks = {},
           .signal = {.number = SIGTERM, .file = "<waiting>"}};
    for (int u = 2; u <= 3; ++u) {
      const bool refused =
          f != Fault::size_limit || std::find(s.over_limit_at_interrupt.begin(), s.over_limit_at_interrupt.end(), u) !=
                                        s.over_limit_at_interrupt.end();
      const bool written = s.program == "rscan" || u == 2;  // ascan writes nothing to Wrconst.dat
      if (refused && written) i.diagnostic.push_back(lost(u, s.tables[static_cast<std::size_t>(u - 1)], e));
      const std::string& t = s.tables[static_cast<std::size_t>(u - 1)];
      if (f == Fault::dev_full) {
        i.checks.push_back(not_compared(t));
      } else if (!written || f == Fault::full_device) {
        i.checks.push_back(exact(t, ""));
      } else {
        i.checks.push_back(refused ? line_prefix(t, 0) : as_reference(t));
      }
    }
    i.checks.push_back(exact("<stdout>", s.prompt));
    cases.push_back(with_fault(i, f, {s.tables[1], s.tables[2]}, s.size_limit));

    // The end of the run: every table refuses its lines.
    Case end{.name = "EndOfRun", .input = s.reference->input, .setup = {}, .status = 2, .diagnostic = {}, .checks = {}};
    const std::vector<int> failing = f == Fault::size_limit ? s.over_limit_at_end
                                     : s.program == "ascan" ? std::vector<int>{1, 2}
                                                            : std::vector<int>{1, 2, 3};
    end.diagnostic = {s.ending_step + unit(failing[0], s.tables[static_cast<std::size_t>(failing[0] - 1)]),
                      ": file cannot be written" + os_error(e)};
    for (std::size_t k = 1; k < failing.size(); ++k)
      end.diagnostic.push_back(lost(failing[k], s.tables[static_cast<std::size_t>(failing[k] - 1)], e));
    for (int u = 1; u <= 3; ++u) {
      const std::string& t = s.tables[static_cast<std::size_t>(u - 1)];
      const bool fails = std::find(failing.begin(), failing.end(), u) != failing.end();
      if (f == Fault::dev_full) {
        end.checks.push_back(not_compared(t));
      } else if ((s.program == "ascan" && u == 3) || f == Fault::full_device) {
        end.checks.push_back(exact(t, ""));
      } else {
        end.checks.push_back(fails ? line_prefix(t, 0) : as_reference(t));
      }
    }
    // The closing line is never written after a lost row.
    end.checks.push_back(exact("<stdout>", s.prompt));
    cases.push_back(with_fault(end, f, s.tables, s.size_limit));
  }
  return cases;
}

// ---- The tables of cases ----------------------------------------------------

std::vector<std::string> names_of(const std::vector<Case>& cases) {
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  return names;
}

class RpickLoses : public ::testing::TestWithParam<std::string> {};
TEST_P(RpickLoses, OnlyWhatItNames) { run_cases("rpick", rpick_reference, rpick_cases(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, RpickLoses, ::testing::ValuesIn(names_of(rpick_cases())),
                         [](const auto& info) { return info.param; });

class ApickLoses : public ::testing::TestWithParam<std::string> {};
TEST_P(ApickLoses, OnlyWhatItNames) { run_cases("apick", apick_reference, apick_cases(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, ApickLoses, ::testing::ValuesIn(names_of(apick_cases())),
                         [](const auto& info) { return info.param; });

class AscanLoses : public ::testing::TestWithParam<std::string> {};
TEST_P(AscanLoses, OnlyWhatItNames) { run_cases("ascan", ascan_reference, scan_cases(ascan_scan), GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, AscanLoses, ::testing::ValuesIn(names_of(scan_cases(ascan_scan))),
                         [](const auto& info) { return info.param; });

class RscanLoses : public ::testing::TestWithParam<std::string> {};
TEST_P(RscanLoses, OnlyWhatItNames) { run_cases("rscan", rscan_reference, scan_cases(rscan_scan), GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, RscanLoses, ::testing::ValuesIn(names_of(scan_cases(rscan_scan))),
                         [](const auto& info) { return info.param; });

}  // namespace
