#include "pick/pick_core.h"

#include <cstddef>

namespace ws::pick {

namespace {

// Loop bounds formed in 64 bits, so that no n overflows a counter: the last
// element of a pass, n - 1 (below 2 for n <= 2: no row), and the last row of
// apick's phase 1, n (below 1 for n <= 0: no row).
constexpr std::int64_t pass_last_element(std::int32_t n) { return std::int64_t{n} - 1; }
constexpr std::int64_t phase1_last_row(std::int32_t n) { return std::int64_t{n}; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One free-form read of count values from the next line of the table on.
// Nearly every row holds its values apart by blanks on one line: those are
// taken from it directly, as the free-form reader would split them; any
// other line (a comma among them, too few values) is read by the reader.
Outcome read_row(core::LineSource& table, int count, float* const* targets) {
  std::string_view line;
  if (!table.next_line(line)) return {End::end_of_file, {}};
  std::string_view fields[3];
  int found = 0;
  std::size_t pos = 0;
  bool comma = false;
  while (found < count) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) break;
    const std::size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) comma |= line[pos++] == ',';
    fields[found++] = line.substr(start, pos - start);
  }
  if (found == count && !comma) {
    for (int i = 0; i < count; ++i) {
      if (!core::parse_real(fields[i], *targets[i])) return {End::unreadable_row, fields[i]};
    }
    return {End::completed, {}};
  }
  core::FreeReader reader(table, line);
  for (int i = 0; i < count; ++i) {
    std::string_view text;
    const core::Field field = reader.next(text);
    if (field == core::Field::end_of_input) return {End::end_of_file, {}};
    if (field == core::Field::empty_value || !core::parse_real(text, *targets[i])) return {End::unreadable_row, text};
  }
  return {End::completed, {}};
}

// One pass for value; zz null for rows of two values. matched tells whether
// a row matched; yout and zout carry over from the pass before.
Outcome run_pass(core::LineSource& table, float value, std::int32_t n, float* yy, float* zz, float& yout, float& zout,
                 bool& matched) {
  std::int32_t k = 1;
  matched = false;
  // j stays within int32: the row limit ends the passes at element 50001.
  const std::int64_t last = pass_last_element(n);
  for (std::int32_t j = 2; j <= last; ++j) {
    if (j > max_elements) return {End::row_limit, {}};
    float in = 0.0f;
    float* const targets[] = {&in, &yy[j - 1], zz != nullptr ? &zz[j - 1] : nullptr};
    if (const Outcome read = read_row(table, zz != nullptr ? 3 : 2, targets); read.end != End::completed) return read;
    if (in == value) {
      // Compared with the previous matching row, not with the best so far;
      // equal values and NaNs keep the earlier row.
      const std::int32_t pick = yy[j - 1] > yy[k - 1] ? j : k;
      yout = yy[pick - 1];
      if (zz != nullptr) zout = zz[pick - 1];
      k = j;
      matched = true;
    }
    if (in > value) break;
  }
  return {End::completed, {}};
}

// Tells each pick's kind as the passes go.
struct Picks {
  Report& report;
  bool any_match = false;

  void pass_done(std::int32_t i, float value, float yout, float zout, bool matched) {
    const Kind kind = matched ? Kind::matched : any_match ? Kind::carried : Kind::placeholder;
    any_match = any_match || matched;
    report.picked({i, value, yout, zout, kind});
  }
};

constexpr std::int32_t rpick_passes = 99;

Outcome run_rpick(core::LineSource& table, std::int32_t n, float* yy, float* zz, Report& report) {
  // The pick carries over from one pass to the next; 0.0 until a row matches.
  float yout = 0.0f;
  float zout = 0.0f;
  Picks picks{report};
  for (std::int32_t i = 1; i <= rpick_passes; ++i) {
    report.pass(i);
    // Formed afresh from i in every pass, never a running sum.
    const float r = static_cast<float>(i) * r_step;
    bool matched = false;
    if (const Outcome o = run_pass(table, r, n, yy, zz, yout, zout, matched); o.end != End::completed) return o;
    picks.pass_done(i, r, yout, zout, matched);
  }
  return {End::completed, {}};
}

constexpr float hundred = 100.0f;
constexpr std::int32_t apick_last_pass = 500;
// Start index when phase 1 meets no stop row: above the last pass, no pass.
constexpr std::int32_t no_pass = apick_last_pass + 1;

Outcome run_apick(core::LineSource& table, std::int32_t n, float* yy, Report& report) {
  // Phase 1: the stop row is the first whose first value is not above s. It
  // stays consumed, and so do the rows before it.
  report.phase1();
  float s = 0.0f;
  std::int32_t istart = no_pass;
  // A 64-bit counter: with n = INT32_MAX and a table longer than that, the
  // loop still ends after n rows.
  const std::int64_t last_row = phase1_last_row(n);
  for (std::int64_t m = 1; m <= last_row; ++m) {
    float ain = 0.0f;
    float unused = 0.0f;
    float* const targets[] = {&ain, &unused};
    if (const Outcome read = read_row(table, 2, targets); read.end != End::completed) return read;
    if (!(ain > s)) {
      const float astart = s;
      // Truncation; s stops growing near 262144 (0.01 is then below half its
      // spacing), so 100 s stays far inside int32.
      istart = static_cast<std::int32_t>(hundred * astart);
      break;
    }
    s = s + alpha_step;
  }

  // The pick carries over from one pass to the next; 0.0 until a row matches.
  float yout = 0.0f;
  float unused = 0.0f;
  Picks picks{report};
  for (std::int32_t i = istart; i <= apick_last_pass; ++i) {
    report.pass(i);
    const float alpha = static_cast<float>(i) * alpha_step;
    bool matched = false;
    if (const Outcome o = run_pass(table, alpha, n, yy, nullptr, yout, unused, matched); o.end != End::completed) {
      return o;
    }
    picks.pass_done(i, alpha, yout, 0.0f, matched);
  }
  return {End::completed, {}};
}

}  // namespace

Outcome run_passes(Program program, core::LineSource& table, std::int32_t n, float* yy, float* zz, Report& report) {
  return program == Program::rpick ? run_rpick(table, n, yy, zz, report) : run_apick(table, n, yy, report);
}

}  // namespace ws::pick
