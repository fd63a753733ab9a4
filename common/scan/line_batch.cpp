#include "common/scan/line_batch.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/record_io/record_core.h"
#include "common/record_io/record_io.h"

namespace ws {

void LineBatch::clear() {
  text_.clear();
  lines_.clear();
}

void LineBatch::add(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  if (!core::append_row(text_, layout, std::span<const float>(values.begin(), values.size()))) {
    // More values than F items: a programming error, never an input.
    std::fprintf(stderr, "record I/O misuse: more values than F items in a layout\n");
    std::abort();
  }
  lines_.push_back({unit, text_.size()});
}

void LineBatch::write() const {
  std::size_t begin = 0;
  for (const Line& line : lines_) {
    write_lines(line.unit, std::string_view(text_).substr(begin, line.end - begin));
    begin = line.end;
  }
}

}  // namespace ws
