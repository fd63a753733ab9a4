// Lines for the data units formatted ahead of writing (on a worker thread,
// say) and written later, each to its unit, in the order they were added:
// the batch write of the record I/O (write_batch) and LineBatch, which
// gathers the lines of a batch and writes them through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_io/record_core.h"

namespace ws {

// Whole lines for the data units formatted ahead of writing (on worker
// threads, say), written as one batch: texts[u - 1] holds the lines of unit
// u, each ending in a line feed (as append_row gives them), and order the
// sequence they are written in, each entry naming the unit of the next line
// and where that line ends in its unit's text (one past its line feed). The
// files, diagnostics and status are exactly those of the same lines written
// one at a time by write_layout, in that order: each unit is checked and its
// file cut at its first line, its buffered lines go to the file after the
// same line, so a failed write leaves the same whole lines. An empty line
// writes nothing. An interrupt is seen as the batch begins and at every
// write of a buffer, not between its lines.
struct BatchLine {
  int unit;
  std::size_t end;
};
void write_batch(std::span<const std::string_view, 3> texts, std::span<const BatchLine> order);
// The same batch with, for each data unit u, lines[u - 1]: its lines that
// are not empty, in order, each with its place in order and where it ends
// in the unit's text. Where every unit with lines in the batch has had its
// first line already (its file is cut), the writer goes from one line where
// a unit's buffer fills to the next by searching these, instead of walking
// every line, so the lines are only copied. Otherwise, or where a unit's
// buffer must grow, it walks order.
struct UnitLine {
  std::uint32_t place;
  std::uint32_t end;
};
using UnitLines = std::array<std::span<const UnitLine>, 3>;
void write_batch(std::span<const std::string_view, 3> texts, std::span<const BatchLine> order, const UnitLines& lines);

class LineBatch {
 public:
  // A line of the batch, as add gives it: its unit and where it lies in that
  // unit's text, [begin, end) with its line feed.
  struct Line {
    int unit;
    std::size_t begin, end;
  };

  void clear();
  // Room for lines[u - 1] more lines and bytes[u - 1] more characters of
  // unit u, so that a batch filled on a worker thread allocates once, not
  // at every doubling.
  void reserve(const std::array<std::size_t, 3>& lines, const std::array<std::size_t, 3>& bytes);
  // One line shaped by a layout for data unit 1, 2 or 3, as write_layout
  // would write it. Pure: touches nothing but this batch.
  Line add(int unit, const core::Layout& layout, std::initializer_list<float> values);
  // A line holding the first length characters of line `from` of the batch:
  // the line of a layout that shares its first fields with from's (see
  // core::Layout::shares_fields), without formatting them again.
  void add_prefix(int unit, const Line& from, std::size_t length);
  // Writes the lines in order (write_batch, with each unit's lines listed
  // so that the writer need not walk them), exactly as the same
  // write_layout calls would.
  void write() const;
  std::size_t size() const { return order_.size(); }

 private:
  void push(int unit, std::size_t end);
  // Each unit's lines, one after another, the order of all lines, and each
  // unit's lines with their places in that order (while every place and
  // end fits in 32 bits; past that the writer walks the order).
  std::array<std::string, 3> texts_;
  std::vector<BatchLine> order_;
  std::array<std::vector<UnitLine>, 3> own_;
  bool listed_ = true;
};

}  // namespace ws
