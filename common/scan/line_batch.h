// Lines for the data units formatted ahead of writing (on a worker thread,
// say) and written later, each to its unit, in the order they were added.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/record_io/record_core.h"
#include "common/record_io/record_io.h"

namespace ws {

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
