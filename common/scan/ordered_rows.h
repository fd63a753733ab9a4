// Rows of a scan computed on worker threads (and the calling thread) and
// handed to the calling thread in ascending order as they complete, so that
// writing overlaps the scan. The calling thread does all I/O; the workers
// only compute (and format).
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace ws {

// The threads of one run: WS_THREADS when set (a whole number from 1 to
// max_threads; anything else ends the run with a diagnostic naming program,
// status 2), otherwise the CPUs the process may run on, at most
// default_thread_cap. Call before any file is opened.
inline constexpr int max_threads = 1024;
inline constexpr int default_thread_cap = 8;
int thread_count(const char* program);

namespace detail {

// Blocks the asynchronous signals on the calling thread for as long as it
// lives, restoring the previous mask at the end: threads started meanwhile
// inherit the blocked mask, so that only the main thread receives them.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Clears the floating-point flags of a new worker; the flags it raised, for
// the main thread to raise again (see raise_fp_flags).
void begin_worker();
unsigned end_worker();
void raise_worker_flags(unsigned flags);
// Ends the run as out of memory, on the calling thread (ws::fail_out_of_memory).
[[noreturn]] void end_out_of_memory();

// The state shared between the calling thread and the workers. The row
// k places after the first uses slot k % slots.size(), so at most that many
// rows are under way or wait to be written.
template <class Row>
struct RowQueue {
  std::mutex mutex;
  std::condition_variable row_done;   // a worker completed a row
  std::condition_variable slot_free;  // the calling thread took a row
  std::vector<Row> slots;
  std::vector<char> ready;
  std::int32_t next = 0;     // the next row index to claim
  std::int32_t written = 0;  // rows below this index have been taken
  bool stop = false;
  bool out_of_memory = false;  // a worker could not get memory
  unsigned flags = 0;          // raised by the workers that have ended
  std::vector<std::thread> workers;

  // Also run by exit() when the run ends inside the calling thread's
  // sink (a failed write): the workers stop after their current row and
  // none is left running while the process shuts down.
  ~RowQueue() { finish(); }
  void finish() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    slot_free.notify_all();
    for (std::thread& t : workers) {
      if (t.joinable()) t.join();
    }
    workers.clear();
  }
};

}  // namespace detail

// Runs fill(i, row) for every i of [first, last] and then take(i, row) on the
// calling thread in ascending i. With threads > 1, fill runs on threads - 1
// worker threads and on the calling thread whenever it has no complete row
// to take; take runs as soon as the next row in order is complete. With 1
// everything runs on the calling thread and no thread is created. fill must
// touch nothing but its row and data that no one changes during the run.
// The floating-point flags the workers raised are raised on the calling
// thread before this returns.
template <class Row, class Fill, class Take>
void ordered_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Take take) {
  if (last < first) return;
  const std::int32_t rows = last - first + 1;
  if (threads > rows) threads = rows;
  if (threads <= 1) {
    Row row{};
    for (std::int32_t i = first; i <= last; ++i) {
      fill(i, row);
      take(i, row);
    }
    return;
  }
  // Static, so that exit() inside take joins the workers (the destructor)
  // before the rest of the process is torn down. One scan at a time.
  static detail::RowQueue<Row> q;
  q.slots.assign(static_cast<std::size_t>(4 * threads), Row{});
  q.ready.assign(q.slots.size(), 0);
  q.next = first;
  q.written = first;
  q.stop = false;
  q.flags = 0;
  const auto slots = static_cast<std::int32_t>(q.slots.size());
  auto slot = [&](std::int32_t i) { return static_cast<std::size_t>((i - first) % slots); };
  // Claims the next row and fills it; called and returning with the lock held.
  auto fill_next = [&](std::unique_lock<std::mutex>& lock) {
    const std::int32_t i = q.next++;
    // Wait for the slot: the row that held it has been taken.
    q.slot_free.wait(lock, [&] { return q.stop || i < q.written + slots; });
    if (q.stop) return;
    lock.unlock();
    fill(i, q.slots[slot(i)]);
    lock.lock();
    q.ready[slot(i)] = 1;
  };
  auto work = [&] {
    detail::begin_worker();
    std::unique_lock lock(q.mutex);
    try {
      while (!q.stop && q.next <= last) {
        fill_next(lock);
        q.row_done.notify_one();
      }
    } catch (const std::bad_alloc&) {
      // The calling thread, which does all I/O, ends the run; the others
      // stop after their current row.
      if (!lock.owns_lock()) lock.lock();
      q.out_of_memory = true;
      q.stop = true;
      q.row_done.notify_all();
      q.slot_free.notify_all();
    }
    q.flags |= detail::end_worker();
  };
  {
    detail::SignalsBlocked blocked;
    q.workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
      // A thread that cannot be created (no room for its stack, a limit on
      // processes) leaves its rows to the others: the calling thread alone
      // can compute them all, so the run goes on with the same results.
      try {
        q.workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  for (std::int32_t i = first; i <= last; ++i) {
    {
      std::unique_lock lock(q.mutex);
      while (q.ready[slot(i)] == 0) {
        if (q.out_of_memory) {
          lock.unlock();
          detail::end_out_of_memory();
        }
        // Nothing to take yet: compute a row too, when one is left whose
        // slot is free, rather than wait.
        if (q.next <= last && q.next < q.written + slots) {
          fill_next(lock);
        } else {
          q.row_done.wait(lock);
        }
      }
    }
    take(i, q.slots[slot(i)]);
    {
      std::lock_guard lock(q.mutex);
      q.ready[slot(i)] = 0;
      q.written = i + 1;
    }
    q.slot_free.notify_all();
  }
  q.finish();
  detail::raise_worker_flags(q.flags);
}

// The entry point that each scan builds on: fill(i, row) computes row i,
// and sink receives the rows on the calling thread in ascending i, as
// sink(row). A sink may also prepare each row on the thread that computed it
// (formatting its lines, say): with a member type Prepared and a member
// prepare(const Row&, Prepared&) const that touches nothing but its
// arguments, it receives sink(row, prepared) instead.
template <class Row, class Fill, class Sink>
void scan_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Sink& sink) {
  if constexpr (requires { typename Sink::Prepared; }) {
    struct Slot {
      Row row;
      typename Sink::Prepared prepared;
    };
    ordered_rows<Slot>(
        first, last, threads,
        [&](std::int32_t i, Slot& s) {
          fill(i, s.row);
          sink.prepare(s.row, s.prepared);
        },
        [&](std::int32_t, Slot& s) { sink(s.row, s.prepared); });
  } else {
    ordered_rows<Row>(first, last, threads, fill, [&](std::int32_t, Row& row) { sink(row); });
  }
}

}  // namespace ws
