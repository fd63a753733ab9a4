#include "common/process/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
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

// The threads besides the main one whose stacks fit in a sixteenth of the
// address-space or data limit.
int workers_within_limits(int wanted) {
  std::uint64_t limit = ~std::uint64_t{0};
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit l{};
    if (getrlimit(resource, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur < limit) limit = l.rlim_cur;
  }
  if (limit == ~std::uint64_t{0}) return wanted;
  // A stack, its guard page and the thread's own blocks.
  const std::uint64_t per_worker = thread_stack_size + (std::uint64_t{64} << 10);
  const std::uint64_t fit = limit / 16 / per_worker;
  return fit < static_cast<std::uint64_t>(wanted) ? static_cast<int>(fit) : wanted;
}

}  // namespace

int prepare_thread_memory(int threads) {
  if (threads < 2) return threads;
  threads = 1 + workers_within_limits(threads - 1);
  if (threads < 2) return threads;
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, thread_stack_size);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  // Freed memory stays with the process for the rest of the run instead of
  // being unmapped (large blocks) or handed back (the top of a heap): each
  // unmapping stops every CPU the process runs on, and the rows reuse the
  // memory anyway. Each thread allocates from a heap of its own, made with
  // room for 4 MiB more than its first block: grown a few pages at a time,
  // each growth is a change of protection under the process's one
  // address-space lock.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);  // at most 16 MiB on 32-bit systems
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
#endif
  return threads;
}

}  // namespace ws
