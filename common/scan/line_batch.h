// Lines for the data units formatted ahead of writing (on a worker thread,
// say) and written later, each to its unit, in the order they were added.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_io/record_core.h"

namespace ws {

class LineBatch {
 public:
  void clear();
  // Room for `lines` more lines of `bytes` characters in all, so that a
  // batch filled on a worker thread allocates once, not at every doubling.
  void reserve(std::size_t lines, std::size_t bytes);
  // One line shaped by a layout, as write_layout would write it.
  // Pure: touches nothing but this batch.
  // Returns the line's index in the batch.
  std::size_t add(int unit, const core::Layout& layout, std::initializer_list<float> values);
  // A line holding the first length characters of line `from` of the batch:
  // the line of a layout that shares its first fields with from's (see
  // core::Layout::shares_fields), without formatting them again.
  void add_prefix(int unit, std::size_t from, std::size_t length);
  // Writes the lines in order, one write_lines call each, exactly as the
  // same write_layout calls would.
  void write() const;
  std::size_t size() const { return lines_.size(); }

 private:
  struct Line {
    int unit;
    std::size_t end;  // one past its line feed in text_
  };
  std::string text_;
  std::vector<Line> lines_;
};

}  // namespace ws
