// The threads of a run, decided by the program's main before any file is
// opened: how many, and what the process sets up for them. A policy for the
// whole process, apart from the code that runs the threads.
#pragma once

#include <pthread.h>

#include <cstddef>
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
// or more, the heap keeps the memory freed during the run and grows in large
// steps (at most a sixteenth of the limit).
int prepare_thread_memory(int threads);

// The stacks of the worker threads of one run and the threads started on
// them: one mapping, a guard page below each stack, each of the small size a
// worker needs. The C library never hands back the pages of a stack it is
// given; its own stack for a thread it releases as the thread ends, which
// with other threads running can flush the address translations of every
// CPU the process runs on. The threads are joined before the mapping goes.
class WorkerStacks {
 public:
  // Up to n stacks: fewer, or none, when the memory cannot be mapped.
  explicit WorkerStacks(unsigned n);
  ~WorkerStacks();
  WorkerStacks(const WorkerStacks&) = delete;
  WorkerStacks& operator=(const WorkerStacks&) = delete;
  // Runs body(arg) on a new thread on the next stack; false when no stack is
  // left or the thread cannot be created.
  bool start(void* (*body)(void*), void* arg);

 private:
  char* base_ = nullptr;
  std::size_t mapped_ = 0, stacks_ = 0, started_ = 0;
  pthread_t* threads_ = nullptr;
};

}  // namespace ws
