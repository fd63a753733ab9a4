#include "common/process/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string_view>

#include "common/text/shown_text.h"

namespace ws {

ThreadCount thread_count() {
  const char* text = std::getenv("WS_THREADS");
  if (text == nullptr) return {usable_cpus(), {}};
  const std::string_view s(text);
  int n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  const bool digits_only = !s.empty() && s.front() >= '0' && s.front() <= '9';
  if (digits_only && ec == std::errc{} && end == s.data() + s.size() && n >= 1 && n <= max_threads) return {n, {}};
  std::string refusal = "WS_THREADS must be a whole number from 1 to ";
  refusal += std::to_string(max_threads);
  refusal += ", not \"";
  append_shown_text(refusal, s);
  refusal += '"';
  return {0, refusal};
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) < 1 ? 1 : CPU_COUNT(&set);
}

namespace {

// The stack of a worker: the row kernels and formatting need a few KiB (more
// under AddressSanitizer). Small, so that a worker takes little of a limited
// address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t thread_stack_size = std::size_t{1} << 20;
#else
constexpr std::size_t thread_stack_size = std::size_t{128} << 10;
#endif

// The lower of the address-space and data limits, if there is one.
std::uint64_t memory_limit() {
  std::uint64_t limit = ~std::uint64_t{0};
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit l{};
    if (getrlimit(resource, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur < limit) limit = l.rlim_cur;
  }
  return limit;
}

// The threads besides the main one whose stacks fit in a sixteenth of the
// limit.
int workers_within(std::uint64_t limit, int wanted) {
  // A stack, its guard page and the thread's own blocks.
  const std::uint64_t per_worker = thread_stack_size + (std::uint64_t{64} << 10);
  const std::uint64_t fit = limit / 16 / per_worker;
  return fit < static_cast<std::uint64_t>(wanted) ? static_cast<int>(fit) : wanted;
}

}  // namespace

int prepare_thread_memory(int threads) {
  if (threads < 2) return threads;
  const std::uint64_t limit = memory_limit();
  threads = 1 + workers_within(limit, threads - 1);
  if (threads < 2) return threads;
#ifdef __GLIBC__
  // Freed memory stays with the process for the rest of the run instead of
  // being unmapped (large blocks) or handed back (the top of a heap): each
  // unmapping stops every CPU the process runs on, and the rows reuse the
  // memory anyway. Each thread allocates from a heap of its own, made with
  // room for 4 MiB more than its first block (a sixteenth of a limit on
  // the memory at most: a growth that does not fit fails whole, where one
  // thread's smaller growths fit): grown a few pages at a time, each growth
  // is a change of protection under the process's one address-space lock.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);  // at most 16 MiB on 32-bit systems
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, static_cast<int>(std::min<std::uint64_t>(std::uint64_t{4} << 20, limit / 16)));
#endif
  return threads;
}

namespace {

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
std::size_t stack_slot() { return page_size() + thread_stack_size; }

}  // namespace

WorkerStacks::WorkerStacks(unsigned n) {
  if (n == 0 || (threads_ = new (std::nothrow) pthread_t[n]) == nullptr) return;
  // All the stacks in one mapping or, where it does not fit, half as many.
  for (; n > 0 && base_ == nullptr; n /= 2) {
    void* p =
        mmap(nullptr, n * stack_slot(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      base_ = static_cast<char*>(p);
      mapped_ = n;
    }
  }
  // Without room for more mappings, the stacks below the guard that failed.
  while (stacks_ < mapped_ && mprotect(base_ + stacks_ * stack_slot(), page_size(), PROT_NONE) == 0) ++stacks_;
}

WorkerStacks::~WorkerStacks() {
  for (std::size_t k = 0; k < started_; ++k) pthread_join(threads_[k], nullptr);
  if (base_ != nullptr) munmap(base_, mapped_ * stack_slot());
  delete[] threads_;
}

bool WorkerStacks::start(void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (started_ == stacks_ || pthread_attr_init(&attr) != 0) return false;
  // pthread_create: std::thread cannot be given a stack.
  pthread_attr_setstack(&attr, base_ + started_ * stack_slot() + page_size(), thread_stack_size);
  const bool started = pthread_create(&threads_[started_], &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  if (started) ++started_;
  return started;
}

}  // namespace ws
