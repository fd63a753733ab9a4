/*
 * Gathers formatted lines for the three data units in memory and hands them to write_batch in one
 * call. Adding a line appends its characters to its unit's text, then push records where it ends,
 * in the common order and in the unit's own list. Those ends are offsets into the text, so the
 * text must grow before push runs, and clear empties texts and records together. A broken
 * precondition aborts the process.
 */
#include "common/record_io/line_batch.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace ws {

void LineBatch::clear() {
  for (std::string& text : texts_) text.clear();
  order_.clear();
  for (std::vector<UnitLine>& own : own_) own.clear();
  listed_ = true;
}

void LineBatch::reserve(const std::array<std::size_t, 3>& lines, const std::array<std::size_t, 3>& bytes) {
  order_.reserve(order_.size() + lines[0] + lines[1] + lines[2]);
  for (std::size_t k = 0; k < 3; ++k) {
    texts_[k].reserve(texts_[k].size() + bytes[k]);
    own_[k].reserve(own_[k].size() + lines[k]);
  }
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

constexpr std::size_t listed_limit = 0xFFFFFFFFu;
}  // namespace

void LineBatch::push(int unit, std::size_t end) {
  const std::size_t place = order_.size();
  order_.push_back({unit, end});
  if (!listed_) return;
  // Both numbers are narrowed to 32 bits below. Once one does not fit, the lists stay incomplete
  // until clear, so write passes the order alone.
  if (place > listed_limit || end > listed_limit) {
    listed_ = false;
    return;
  }
  own_[static_cast<std::size_t>(unit - 1)].push_back(
      {static_cast<std::uint32_t>(place), static_cast<std::uint32_t>(end)});
}

LineBatch::Line LineBatch::add(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  std::string& text = text_of(texts_, unit);
  const std::size_t begin = text.size();
  if (!core::append_row(text, layout, std::span<const float>(values.begin(), values.size()))) {
    misuse("more values than F items in a layout");
  }
  push(unit, text.size());
  return {unit, begin, text.size()};
}

// For a line at [20, 31), ten characters and a line feed, length may be 0 to 10.
void LineBatch::add_prefix(int unit, const Line& from, std::size_t length) {
  const std::string& source = text_of(texts_, from.unit);
  if (from.begin >= from.end || from.end > source.size() || source[from.end - 1] != '\n') {
    misuse("a line prefix of a line not in the batch");
  }
  // The line without its line feed must hold the prefix.
  if (length >= from.end - from.begin) misuse("a line prefix longer than its line");
  std::string& text = text_of(texts_, unit);
  // When both units are the same, source and text are one string, which append allows.
  text.append(source, from.begin, length);
  text += '\n';
  push(unit, text.size());
}

void LineBatch::write() const {
  const std::array<std::string_view, 3> texts = {texts_[0], texts_[1], texts_[2]};
  if (listed_) {
    write_batch(texts, order_, UnitLines{own_[0], own_[1], own_[2]});
  } else {
    write_batch(texts, order_);
  }
}

}  // namespace ws
