// The row driver: every row once, taken in order on the calling thread, no
// thread at all for one, signals blocked on the workers, the workers'
// floating-point flags raised on the calling thread, the rows waiting for
// the writing bounded, and an exception from the calling thread leaving only
// once the workers have stopped; under a limit on the address space, fewer
// workers' stacks and the same rows. And the default thread count: the CPUs
// the process may run on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fpflags/fpflags.h"
#include "common/process/threads.h"
#include "common/scan/ordered_rows.h"

namespace {

struct Row {
  std::int32_t i = 0;
  std::thread::id filled_on;
  bool signals_blocked = false;
  std::vector<std::int32_t> data;
};

bool async_signals_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM}) {
    if (!sigismember(&mask, sig)) return false;
  }
  return true;
}

class OrderedRows : public testing::TestWithParam<int> {};

TEST_P(OrderedRows, EveryRowOnceInOrderOnTheCallingThread) {
  const int threads = GetParam();
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::int32_t> taken;
  std::set<std::thread::id> fillers;
  ws::ordered_rows<Row>(
      -3, 40, threads,
      [](std::int32_t i, Row& row) {
        row.i = i;
        row.filled_on = std::this_thread::get_id();
        row.signals_blocked = async_signals_blocked();
        // Uneven work, so that rows complete out of order.
        row.data.assign(static_cast<std::size_t>((i * 7919) % 5000 + 5000), i);
      },
      [&](std::int32_t i, Row& row) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(row.i, i);
        for (const std::int32_t v : row.data) ASSERT_EQ(v, i);
        if (threads == 1) {
          EXPECT_EQ(row.filled_on, caller) << "one thread computes on the calling thread";
        }
        // A worker has the asynchronous signals blocked; the calling thread,
        // which may compute rows too, does not.
        EXPECT_EQ(row.signals_blocked, row.filled_on != caller) << "row " << i;
        taken.push_back(i);
        fillers.insert(row.filled_on);
      });
  std::vector<std::int32_t> want;
  for (std::int32_t i = -3; i <= 40; ++i) want.push_back(i);
  EXPECT_EQ(taken, want);
  EXPECT_LE(fillers.size(), static_cast<std::size_t>(threads));
  EXPECT_FALSE(async_signals_blocked()) << "the calling thread's mask is restored";
}

TEST_P(OrderedRows, EveryPartOnceBeforeAnyRowAndItsFlagsRaised) {
  const int threads = GetParam();
  constexpr std::int32_t parts = 25;
  std::atomic<int> runs[parts] = {};
  std::atomic<int> parts_done{0};
  std::atomic<int> rows_before_parts{0};
  volatile float zero = 0.0f;
  ws::clear_fp_flags();
  ws::ordered_rows<Row>(
      1, 60, threads, parts,
      [&](std::int32_t p) {
        // Uneven parts; only the last raises anything (0/0).
        volatile int spin = 0;
        for (int k = 0; k < (p * 7919) % 20000; ++k) spin = spin + 1;
        if (p == parts - 1) {
          volatile float q = zero / zero;
          (void)q;
        }
        runs[p].fetch_add(1);
        parts_done.fetch_add(1);
      },
      [&](std::int32_t i, Row& row) {
        if (parts_done.load() != parts) rows_before_parts.fetch_add(1);
        row.i = i;
      },
      [&](std::int32_t i, Row& row) { EXPECT_EQ(row.i, i); });
  for (std::int32_t p = 0; p < parts; ++p) EXPECT_EQ(runs[p].load(), 1) << "part " << p;
  EXPECT_EQ(rows_before_parts.load(), 0);
  EXPECT_EQ(ws::raised_fp_flags(), ws::fp_invalid);
  ws::clear_fp_flags();

  // No rows: the parts still run, once each.
  int empty_runs = 0;
  ws::ordered_rows<Row>(
      5, 4, threads, 3, [&](std::int32_t) { ++empty_runs; }, [](std::int32_t, Row&) {}, [](std::int32_t, Row&) {});
  EXPECT_EQ(empty_runs, 3);
}

INSTANTIATE_TEST_SUITE_P(Threads, OrderedRows, testing::Values(1, 2, 3, 7, 64));

TEST(OrderedRows, FlagsOfTheWorkersAreRaisedOnTheCallingThread) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    ws::clear_fp_flags();
    volatile float zero = 0.0f;
    ws::ordered_rows<Row>(
        1, 9, threads,
        [&](std::int32_t i, Row&) {
          // Only row 6 raises anything: an invalid operation (0/0).
          if (i == 6) {
            volatile float q = zero / zero;
            (void)q;
          }
        },
        [](std::int32_t, Row&) {});
    EXPECT_EQ(ws::raised_fp_flags(), ws::fp_invalid);
    ws::clear_fp_flags();
    ws::ordered_rows<Row>(
        1, 9, threads, [](std::int32_t, Row&) {}, [](std::int32_t, Row&) {});
    EXPECT_EQ(ws::raised_fp_flags(), 0u) << "nothing raised, nothing noted";
  }
}

TEST(OrderedRows, MoreRowsThanSlotsAndRowsThatReuseMemory) {
  // More rows than the driver keeps slots for: workers wait for the slots
  // to be taken. Each row is filled whole (rows come back with the memory
  // of earlier ones), and every row arrives once, in order.
  for (const int threads : {2, 5, 16}) {
    SCOPED_TRACE(threads);
    std::int32_t expect = 0;
    ws::ordered_rows<Row>(
        0, 2999, threads,
        [](std::int32_t i, Row& row) {
          row.i = i;
          row.data.assign(static_cast<std::size_t>(i % 97 + 1), i);
        },
        [&](std::int32_t i, Row& row) {
          ASSERT_EQ(i, expect++);
          ASSERT_EQ(row.i, i);
          ASSERT_EQ(row.data.size(), static_cast<std::size_t>(i % 97 + 1));
          for (const std::int32_t v : row.data) ASSERT_EQ(v, i);
        });
    EXPECT_EQ(expect, 3000);
  }
}

TEST(OrderedRows, AWorkerWithoutMemoryLeavesItsRowToTheCallingThread) {
  // A worker whose fill throws bad_alloc stops; the calling thread computes
  // the row it left, and the run goes on with every row.
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> thrown{0};
    std::vector<std::int32_t> taken;
    ws::ordered_rows<Row>(
        1, 60, threads,
        [&](std::int32_t i, Row& row) {
          if (std::this_thread::get_id() != caller && i % 3 == 0) {
            thrown.fetch_add(1);
            throw std::bad_alloc();
          }
          row.i = i;
          row.filled_on = std::this_thread::get_id();
          // Slow enough that the workers take rows of their own.
          row.data.assign(20000, i);
        },
        [&](std::int32_t i, Row& row) {
          EXPECT_EQ(row.i, i);
          if (i % 3 == 0) {
            EXPECT_EQ(row.filled_on, caller) << i;
          }
          taken.push_back(i);
        });
    EXPECT_EQ(taken.size(), 60u);
    EXPECT_LE(thrown.load(), threads - 1) << "a worker that ran out of memory takes no further row";
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The address space the process has mapped, from /proc/self/status.
std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    std::uint64_t kib = 0;
    if (key == "VmSize:" && status >> kib) return kib << 10;
  }
  return 0;
}

// In a child process: under a limit that leaves room for 16 stacks but not
// 32, the stacks' mapping is tried again with fewer, and a run asked for 64
// threads still gives every row in order. The exit status says which failed.
int run_with_little_address_space() {
  const std::uint64_t in_use = address_space_in_use();
  const rlimit limit{in_use + (std::uint64_t{3} << 20), in_use + (std::uint64_t{3} << 20)};
  if (in_use == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  int started = 0;
  {
    ws::WorkerStacks stacks(64);
    while (stacks.start([](void*) -> void* { return nullptr; }, nullptr)) ++started;
  }
  if (started < 1 || started >= 32) return 10 + started;
  std::int32_t expect = 0;
  ws::ordered_rows<Row>(
      0, 499, 64, [](std::int32_t i, Row& row) { row.i = i; },
      [&](std::int32_t i, Row& row) { expect += (row.i == i && i == expect) ? 1 : 1000; });
  return expect == 500 ? 0 : 3;
}
#endif

TEST(WorkerStacks, UnderAnAddressSpaceLimitFewerStacksAndTheSameRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps more address space than such a limit leaves";
#else
  EXPECT_EXIT(_exit(run_with_little_address_space()), testing::ExitedWithCode(0), "");
#endif
}

TEST(OrderedRows, RowsWaitingForTheWritingStayWithinTheWindow) {
  // A slow writer: the workers run ahead of it, but no more rows are being
  // computed or waiting to be taken than the window of each thread allows.
  for (const int threads : {2, 4, 9}) {
    SCOPED_TRACE(threads);
    std::atomic<int> held{0}, most{0};
    ws::ordered_rows<Row>(
        1, 600, threads,
        [&](std::int32_t i, Row& row) {
          const int h = held.fetch_add(1) + 1;
          for (int m = most.load(); h > m && !most.compare_exchange_weak(m, h);) {
          }
          row.i = i;
        },
        [&](std::int32_t i, Row& row) {
          EXPECT_EQ(row.i, i);
          volatile int spin = 0;
          for (int k = 0; k < 20000; ++k) spin = spin + 1;
          held.fetch_sub(1);
        });
    EXPECT_LE(most.load(), ws::rows_ahead_per_thread * threads);
  }
}

TEST(OrderedRows, AnExceptionFromTakeLeavesOnceTheWorkersHaveStopped) {
  // A failed write on the calling thread: the exception reaches the caller,
  // and by then no worker is computing (the pool's state is gone, so a
  // worker still running would touch freed memory).
  for (const int threads : {2, 5, 16}) {
    SCOPED_TRACE(threads);
    std::atomic<int> filling{0};
    std::atomic<int> taken{0};
    EXPECT_THROW(ws::ordered_rows<Row>(
                     1, 3000, threads,
                     [&](std::int32_t i, Row& row) {
                       filling.fetch_add(1);
                       row.i = i;
                       row.data.assign(5000, i);
                       filling.fetch_sub(1);
                     },
                     [&](std::int32_t i, Row&) {
                       if (i == 40) throw std::runtime_error("the write failed");
                       taken.fetch_add(1);
                     }),
                 std::runtime_error);
    EXPECT_EQ(filling.load(), 0);
    EXPECT_EQ(taken.load(), 39);
  }
}

// Restricts the calling thread to the first n CPUs it may run on, and
// WS_THREADS to value (unset for nullopt), for one scope.
class RunOn {
 public:
  RunOn(int n, const std::optional<std::string>& value) {
    sched_getaffinity(0, sizeof old_cpus_, &old_cpus_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, left = n; cpu < CPU_SETSIZE && left > 0; ++cpu) {
      if (CPU_ISSET(cpu, &old_cpus_)) {
        CPU_SET(cpu, &set);
        --left;
      }
    }
    sched_setaffinity(0, sizeof set, &set);
    if (const char* old = getenv("WS_THREADS")) old_value_ = old;
    if (value)
      setenv("WS_THREADS", value->c_str(), 1);
    else
      unsetenv("WS_THREADS");
  }
  ~RunOn() {
    sched_setaffinity(0, sizeof old_cpus_, &old_cpus_);
    if (old_value_)
      setenv("WS_THREADS", old_value_->c_str(), 1);
    else
      unsetenv("WS_THREADS");
  }

 private:
  cpu_set_t old_cpus_;
  std::optional<std::string> old_value_;
};

TEST(ThreadCount, TheCpusTheProcessMayRunOnUnlessWsThreadsSaysOtherwise) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  for (const int n : {1, 2, 3}) {
    if (n > CPU_COUNT(&all)) continue;
    SCOPED_TRACE(n);
    {
      const RunOn on(n, std::nullopt);
      const ws::ThreadCount count = ws::thread_count();
      EXPECT_EQ(count.threads, n);
      EXPECT_EQ(count.refusal, "");
    }
    {
      const RunOn on(n, "7");
      EXPECT_EQ(ws::thread_count().threads, 7) << "WS_THREADS counts, not the CPUs";
    }
  }
  const RunOn on(1, "0");
  EXPECT_EQ(ws::thread_count().refusal, "WS_THREADS must be a whole number from 1 to 1024, not \"0\"");
}

TEST(FpFlags, RaiseSetsExactlyTheGivenFlags) {
  for (const unsigned flags : {unsigned{ws::fp_invalid}, unsigned{ws::fp_divbyzero | ws::fp_underflow},
                               unsigned{ws::fp_overflow}, unsigned{ws::fp_denormal}}) {
#if !(defined(__x86_64__) || defined(__i386__))
    if (flags == ws::fp_denormal) continue;
#endif
    ws::clear_fp_flags();
    ws::raise_fp_flags(flags);
    EXPECT_EQ(ws::raised_fp_flags(), flags) << ws::describe_fp_flags(flags);
  }
  ws::clear_fp_flags();
}

}  // namespace
