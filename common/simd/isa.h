// Code that is compiled once per instruction set (the units the build writes
// for each entry of isa_list.h) defines WS_ISA to that entry's name, so that
// every inline function and template instantiated there gets a symbol of its
// own and can never be merged with a baseline copy by the linker. Everything
// else uses the baseline name.
#pragma once

#ifndef WS_ISA
#define WS_ISA base
#endif
