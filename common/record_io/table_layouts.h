// The row layouts of the data files of the four programs, each written here
// once: the programs write their rows with them, and the study tools
// (tools/rows, exported to Python) recognise and read the tables by them.
#pragma once

#include <cstddef>

#include "common/record_io/record_core.h"

namespace ws::layouts {

// rscan: "W.dat" and "Wconst.dat" (r, x, W, wminf); "Walt.dat" takes the
// first two values of a point (r, x) in the layout of three fields.
inline constexpr core::Layout rscan_row = "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)";
inline constexpr core::Layout rscan_alt = "(F6.2,2X,F10.8,2X,F10.6)";
// ascan: "Wr.dat" (alpha, x, W, dW); "Wralt.dat" (alpha, x) likewise.
inline constexpr core::Layout ascan_row = "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)";
inline constexpr core::Layout ascan_alt = "(F6.2,2X,F10.6,2X,F10.7)";
// The picks: "Wout.dat" (r, x, W) of rpick, (alpha, x) of apick.
inline constexpr core::Layout rpick_row = "(F6.2,2X,F10.8,2X,F10.8)";
inline constexpr core::Layout apick_row = "(F6.2,2X,F12.10)";

// The tables as the study tools know them: a short key, the program that
// writes them and the parameter typed at its prompt, the layout and the
// fields its lines have (values given), and the names of those fields.
struct Table {
  const char* key;
  const char* program;
  const char* parameter;
  const core::Layout* layout;
  std::size_t fields;
  const char* columns;  // apart by blanks
};
inline constexpr Table tables[] = {
    {"W", "rscan", "alpha", &rscan_row, 4, "r x W wminf"}, {"Walt", "rscan", "alpha", &rscan_alt, 2, "r x"},
    {"Wr", "ascan", "r", &ascan_row, 4, "alpha x W dW"},   {"Wralt", "ascan", "r", &ascan_alt, 2, "alpha x"},
    {"rpick", "rpick", "alpha", &rpick_row, 3, "r x W"},   {"apick", "apick", "r", &apick_row, 2, "alpha x"},
};

}  // namespace ws::layouts
