// The threads of a run, decided by the program's main before any file is
// opened: how many, and what the process sets up for them. A policy for the
// whole process, apart from the code that runs the threads.
#pragma once

#include <string>

namespace ws {

// WS_THREADS when set, otherwise the CPUs the process may run on (its
// affinity mask); ordered_rows starts no more threads than there are rows.
// A WS_THREADS that is not a whole number from 1 to max_threads gives the
// reason instead, for main to refuse the run with (refuse_run: status 2).
inline constexpr int max_threads = 1024;
struct ThreadCount {
  int threads = 1;
  std::string refusal;  // empty when threads holds the count
};
ThreadCount thread_count();

// The CPUs the process may run on, at least 1.
int usable_cpus();

// Sets the process up for a run on `threads` threads (the main thread among
// them) and returns how many of them to use: as many as have their stacks
// within a sixteenth of the limit on the address space or the data size, if
// there is one, so that the stacks of the threads that start leave the rest
// to the rows and the writing, which a run on one thread needs too. With 2
// or more, every thread started afterwards gets a small stack, and the heap
// keeps the memory freed during the run and grows in large steps.
int prepare_thread_memory(int threads);

}  // namespace ws
