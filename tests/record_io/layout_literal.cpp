// Compiled by layout_literal_check.cmake with WS_LAYOUT set to a layout
// literal: a well-formed one must compile, a malformed one must not.
#include "common/record_io/record_core.h"

constexpr ws::core::Layout layout = WS_LAYOUT;
static_assert(layout.items().size() > 0);

int main() { return static_cast<int>(layout.fields()); }
