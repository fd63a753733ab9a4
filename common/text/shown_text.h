// A value from outside (an argument, an environment variable, a field read)
// as a diagnostic echoes it: printable ASCII as it is, every other byte as
// \xHH, at most 40 characters and "..." after a longer text, so that a value
// can neither move the cursor nor forge a second line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ws {

inline void append_shown_text(std::string& out, std::string_view text) {
  constexpr std::size_t max_shown = 40;
  for (const char c : text.substr(0, max_shown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  if (text.size() > max_shown) out += "...";
}

}  // namespace ws
