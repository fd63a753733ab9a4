#include "common/scan/ordered_rows.h"

#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/fpflags/fpflags.h"
#include "common/record_io/record_io.h"

namespace ws {

int thread_count(const char* program, int knee) {
  if (const char* text = std::getenv("WS_THREADS")) {
    const std::string_view s(text);
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    const bool digits_only = !s.empty() && s.front() >= '0' && s.front() <= '9';
    if (!digits_only || ec != std::errc{} || end != s.data() + s.size() || n < 1 || n > max_threads) {
      std::fprintf(stderr, "%s: WS_THREADS must be a whole number from 1 to %d, not \"%s\"\n", program, max_threads,
                   shown_text(s).c_str());
      std::exit(2);
    }
    return n;
  }
  const int cpus = detail::usable_cpus();
  if (knee < 1) knee = 1;
  return cpus < knee ? cpus : knee;
}

namespace detail {

SignalsBlocked::SignalsBlocked() {
  sigset_t set;
  sigfillset(&set);
  // Signals of a fault stay deliverable to the thread that caused it.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int usable_cpus() {
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return cpus < 1 ? 1 : cpus;
}

void begin_worker() { clear_fp_flags(); }
unsigned end_worker() { return raised_fp_flags(); }
void raise_worker_flags(unsigned flags) { raise_fp_flags(flags); }

namespace {

// The stack of a worker: the row kernels and formatting need a few KiB (more
// under AddressSanitizer). Small, so that a worker takes little of a limited
// address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t worker_stack_size = std::size_t{1} << 20;
#else
constexpr std::size_t worker_stack_size = std::size_t{128} << 10;
#endif

// Freed memory stays with the process for the rest of the run instead of
// being unmapped (large blocks) or handed back (the top of a heap): each
// unmapping stops every CPU the process runs on, and the rows reuse the
// memory anyway. The workers keep a heap each, so that they do not contend
// for one lock, and each heap is made with room for 4 MiB more than its
// first block: grown a few pages at a time, each growth is a change of
// protection under the process's one address-space lock, which took a
// tenth of the CPU of a run on 15 threads (pages not touched cost nothing).
void tune_heap_for_threads() {
#ifdef __GLIBC__
  static const bool tuned = [] {
    mallopt(M_MMAP_THRESHOLD, 16 << 20);  // at most 16 MiB on 32-bit systems
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    return true;
  }();
  (void)tuned;
#endif
}

// The workers whose stacks fit in a sixteenth of the address space or data
// limit, when there is one, so that the stacks of the threads that start
// leave the rest to the rows and the writing, which a run on one thread
// needs too.
int workers_within_limits(int wanted) {
  std::uint64_t limit = ~std::uint64_t{0};
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit l{};
    if (getrlimit(resource, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur < limit) limit = l.rlim_cur;
  }
  if (limit == ~std::uint64_t{0}) return wanted;
  // A stack, its guard page and the thread's own blocks.
  const std::uint64_t per_worker = worker_stack_size + (std::uint64_t{64} << 10);
  const std::uint64_t fit = limit / 16 / per_worker;
  return fit < static_cast<std::uint64_t>(wanted) ? static_cast<int>(fit) : wanted;
}

// The stacks of the workers, made at once before any of them starts and
// kept for the next crew: a stack the C library makes costs a mapping and a
// protection change when its thread starts, and a release of its pages when
// it ends, each of which, once other threads run, stops every CPU the
// process runs on to flush its address translations. Each stack has a guard
// page below it.
class Stacks {
 public:
  // Room for n stacks; false when it cannot be mapped (the C library then
  // makes each thread's own).
  bool reserve(int n) {
    if (n <= count_) return true;
    release();
    const std::size_t size = static_cast<std::size_t>(n) * slot_size();
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<char*>(p);
    mapped_ = size;
    for (int k = 0; k < n; ++k) {
      if (::mprotect(stack(k), worker_stack_size, PROT_READ | PROT_WRITE) != 0) {
        // The stacks made so far serve.
        n = k;
        break;
      }
    }
    count_ = n;
    return n > 0;
  }
  int count() const { return count_; }
  void* stack(int k) const { return base_ + static_cast<std::size_t>(k) * slot_size() + guard_size(); }

 private:
  static std::size_t guard_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
  static std::size_t slot_size() { return worker_stack_size + guard_size(); }
  void release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    count_ = 0;
  }
  char* base_ = nullptr;
  std::size_t mapped_ = 0;  // the whole mapping, stacks that could not be made included
  int count_ = 0;
};

Stacks& worker_stacks() {
  static Stacks stacks;
  return stacks;
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The kernel compares the word with value and sleeps only if they are
  // equal, so a wake-up between the caller's check and the call is not lost.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void wake_one(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
void wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void Crew::start(int n, void (*body)(void*), void* arg) {
  join();
  n = 1 + workers_within_limits(n - 1);
  if (n < 2) return;
  tune_heap_for_threads();
  worker_stacks().reserve(n - 1);
  threads_ = std::make_unique<pthread_t[]>(static_cast<std::size_t>(n - 1));
  body_ = body;
  arg_ = arg;
  Stacks& stacks = worker_stacks();
  for (int k = 0; k < n - 1; ++k) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
      // Worker k runs on stack k of the ones made for the crew, if any.
      if (k < stacks.count()) {
        pthread_attr_setstack(&attr, stacks.stack(k), worker_stack_size);
      } else {
        pthread_attr_setstacksize(&attr, worker_stack_size);
      }
      error = pthread_create(&threads_[k], &attr, &Crew::entry, this);
      pthread_attr_destroy(&attr);
    }
    // This worker and the ones after it are left out.
    if (error != 0) break;
    created_ = k + 1;
  }
}

void* Crew::entry(void* crew) {
  Crew& c = *static_cast<Crew*>(crew);
  c.running_.fetch_add(1);
  c.body_(c.arg_);
  return nullptr;
}

void Crew::join() {
  for (int k = 0; k < created_; ++k) pthread_join(threads_[k], nullptr);
  threads_.reset();
  created_ = 0;
  running_.store(0);
}

}  // namespace detail
}  // namespace ws
