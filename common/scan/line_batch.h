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
  // One line shaped by a layout, as write_layout would write it.
  // Pure: touches nothing but this batch.
  void add(int unit, const core::Layout& layout, std::initializer_list<float> values);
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
