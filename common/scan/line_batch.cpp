/*
 * Collects formatted lines in memory, one growing text per data unit, with a shared list giving
 * each line's unit and end offset. Text is only appended, so a line starts where the previous one
 * of its unit ended, and a Line from add stays valid until clear. write hands both to write_batch.
 */
#include "common/scan/line_batch.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace ws {

void LineBatch::clear() {
  for (std::string& text : texts_) text.clear();
  order_.clear();
}

void LineBatch::reserve(std::size_t lines, const std::array<std::size_t, 3>& bytes) {
  order_.reserve(order_.size() + lines);
  for (std::size_t k = 0; k < 3; ++k) texts_[k].reserve(texts_[k].size() + bytes[k]);
}

namespace {
// A call that no input can cause, only a wrong program.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "record I/O misuse: %s\n", what);
  std::abort();
}

// The text of data unit `unit` among texts.
std::string& text_of(std::array<std::string, 3>& texts, int unit) {
  if (unit < 1 || unit > 3) misuse("a batch line for a unit that is not a data unit");
  return texts[static_cast<std::size_t>(unit - 1)];
}
}  // namespace

LineBatch::Line LineBatch::add(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  std::string& text = text_of(texts_, unit);
  const std::size_t begin = text.size();
  if (!core::append_row(text, layout, std::span<const float>(values.begin(), values.size()))) {
    misuse("more values than F items in a layout");
  }
  order_.push_back({unit, text.size()});
  return {unit, begin, text.size()};
}

void LineBatch::add_prefix(int unit, const Line& from, std::size_t length) {
  const std::string& source = text_of(texts_, from.unit);
  if (from.begin >= from.end || from.end > source.size() || source[from.end - 1] != '\n') {
    misuse("a line prefix of a line not in the batch");
  }
  // The line without its line feed must hold the prefix.
  if (length >= from.end - from.begin) misuse("a line prefix longer than its line");
  std::string& text = text_of(texts_, unit);
  // source and text are the same string when the units match; append allows that, and offsets
  // survive a reallocation.
  text.append(source, from.begin, length);
  text += '\n';
  order_.push_back({unit, text.size()});
}

void LineBatch::write() const {
  // The views borrow texts_, which must not change during the call.
  const std::array<std::string_view, 3> texts = {texts_[0], texts_[1], texts_[2]};
  write_batch(texts, order_);
}

}  // namespace ws
