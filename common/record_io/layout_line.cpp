// The layout line: the items of a compiled layout walked into one line,
// and the layout compiled at run time for the tests.
#include <cstring>
#include <span>
#include <string>

#include "common/record_io/core_detail.h"
#include "common/record_io/record_core.h"

namespace ws::core {

using detail::put_fixed;
using detail::put_run;

namespace {

// Writes the line of layout at p (a line feed after it when asked); p has
// room for layout.width() + 1 characters. Returns the end.
char* put_line(char* p, const Layout& layout, std::span<const float> values, bool line_feed) {
  std::size_t next = 0;
  for (const LayoutItem& item : layout.items()) {
    if (item.field && next == values.size()) break;
    p = put_run(p, ' ', item.blanks);
    if (item.field) {
      p = put_fixed(p, values[next++], item.w, item.d);
    } else {
      std::memcpy(p, item.text.data(), item.text.size());
      p += item.text.size();
    }
  }
  if (line_feed) *p++ = '\n';
  return p;
}

// Appends the line of layout to out in one piece, built on the stack when it
// is short (all lines of the programs are).
bool append_line(std::string& out, const Layout& layout, std::span<const float> values, bool line_feed) {
  if (values.size() > layout.fields()) return false;
  char small[256];
  if (layout.width() + 1 <= sizeof small) {
    out.append(small, static_cast<std::size_t>(put_line(small, layout, values, line_feed) - small));
    return true;
  }
  const std::size_t old = out.size();
  out.resize(old + layout.width() + 1);
  char* end = put_line(out.data() + old, layout, values, line_feed);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return true;
}

}  // namespace

void Layout::malformed_layout(const char* what) { (void)what; }

bool append_row(std::string& out, const Layout& layout, std::span<const float> values) {
  return append_line(out, layout, values, true);
}

std::string render_layout(std::string& out, std::string_view text, std::span<const float> values) {
  Layout layout;
  const LayoutError error = Layout::compile(text, layout);
  if (error.what) {
    return std::string(error.what) + " at position " + std::to_string(error.pos + 1) + " of the layout \"" +
           std::string(text) + "\"";
  }
  if (!append_line(out, layout, values, false)) {
    return "more values (" + std::to_string(values.size()) + ") than F items (" + std::to_string(layout.fields()) +
           ") in the layout \"" + std::string(text) + "\"";
  }
  return {};
}

}  // namespace ws::core
