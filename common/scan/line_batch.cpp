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

void LineBatch::reserve(std::size_t lines, std::size_t bytes) {
  lines_.reserve(lines_.size() + lines);
  text_.reserve(text_.size() + bytes);
}

namespace {
// A call that no input can cause, only a wrong program.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "record I/O misuse: %s\n", what);
  std::abort();
}
}  // namespace

std::size_t LineBatch::add(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  if (!core::append_row(text_, layout, std::span<const float>(values.begin(), values.size()))) {
    misuse("more values than F items in a layout");
  }
  lines_.push_back({unit, text_.size()});
  return lines_.size() - 1;
}

void LineBatch::add_prefix(int unit, std::size_t from, std::size_t length) {
  if (from >= lines_.size()) misuse("a line prefix of a line not in the batch");
  const std::size_t begin = from == 0 ? 0 : lines_[from - 1].end;
  // The line without its line feed must hold the prefix.
  if (length >= lines_[from].end - begin) misuse("a line prefix longer than its line");
  text_.append(text_, begin, length);
  text_ += '\n';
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
