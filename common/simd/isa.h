// Code that is compiled once per instruction set (the vector scans) defines
// WS_ISA to a name of its own, so that every inline function and template
// instantiated there gets a symbol of its own and can never be merged with a
// baseline copy by the linker. Everything else uses the baseline name.
#pragma once

#ifndef WS_ISA
#define WS_ISA base
#endif
