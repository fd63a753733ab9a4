/*
 * Gathers rendered lines for different units in one string, then passes them to write_lines in the
 * order they were added.
 */
#include "common/line_batch.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/record_core.h"
#include "common/record_io.h"

namespace ws {

void LineBatch::clear() {
  text_.clear();
  lines_.clear();
}

void LineBatch::add(int unit, std::string_view layout, std::initializer_list<float> values) {
  const std::string error = core::render_layout(text_, layout, std::span<const float>(values.begin(), values.size()));
  if (!error.empty()) {
    // A wrong layout literal, never an input: stop at once.
    std::fprintf(stderr, "record I/O misuse: %s\n", error.c_str());
    std::abort();
  }
  text_ += '\n';
  // Only the end is stored, newline included, since each line begins where the previous one ended:
  // lines of 3 and 5 bytes give 3 and 8.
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
