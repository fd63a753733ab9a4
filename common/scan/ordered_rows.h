// Rows of a scan computed on worker threads and handed to the calling thread
// in ascending order, so that writing overlaps computing. The calling thread
// does all I/O; the workers only compute (and format).
#pragma once

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <new>

#include "common/fpflags/fpflags.h"
#include "common/process/threads.h"

namespace ws {

// The rows computed ahead of the writing at most, for each thread.
inline constexpr std::int64_t rows_ahead_per_thread = 8;

namespace detail {

// Blocks the asynchronous signals on the calling thread while it lives: the
// threads started meanwhile inherit the mask, so that only it receives them.
struct SignalsBlocked {
  SignalsBlocked();
  ~SignalsBlocked();
  sigset_t old;
};

// What the calling thread and the workers of one ordered_rows call share.
// Row k (from 0) is computed into slot k % window and stays there until it
// is taken: a worker that claims row k waits until row k - window is taken.
template <class Row, class Prepare, class Fill>
class RowPool {
 public:
  RowPool(std::int32_t first, std::uint32_t rows, std::uint32_t window, std::uint32_t parts, Prepare& prepare,
          Fill& fill)
      : prepare_(prepare),
        fill_(fill),
        first_(first),
        rows_(rows),
        window_(window),
        parts_(parts),
        slots_(std::make_unique<Row[]>(window)),
        state_(std::make_unique<std::atomic<std::uint32_t>[]>(window)),
        parts_left_(parts) {}
  // However the calling thread leaves (an exception from take or fill), the
  // workers stop after their current row and leave before the state goes.
  ~RowPool() {
    stop_.store(true);
    wake(room_);
    wait_for_workers();
  }

  // Starts a worker on each of the stacks, one after another while rows
  // remain unclaimed (the workers started first may claim them all); one
  // that cannot be created (a limit on processes) is left out with the ones
  // after it. The pool waits until each has left its state; the stacks'
  // owner joins them later. (A worker may count itself out before it is
  // counted in.)
  void start(WorkerStacks& stacks) {
    SignalsBlocked blocked;
    while (next_.load() < rows_ && stacks.start(&RowPool::worker, this)) count_workers(+1);
  }

  // Runs the parts not yet claimed, then waits until every part is done.
  // The last part wakes all the threads at once (a latch: they do not queue
  // for a mutex).
  void prepare_parts() {
    for (std::uint32_t p; (p = next_part_.fetch_add(1)) < parts_;) {
      prepare_(static_cast<std::int32_t>(p));
      parts_left_.count_down();
    }
    parts_left_.wait();
  }

  // On the calling thread: takes the rows in order. While the next is not
  // complete, it computes the next unclaimed row whose slot is free, unless
  // a worker waits for room (the writing is behind; such workers are woken
  // a quarter of the window at a time), or sleeps until the row is done.
  template <class Take>
  void take_in_order(Take& take) {
    for (std::uint32_t k = 0; k < rows_; ++k) {
      for (std::uint32_t s; (s = state(k).load()) != done(k);) {
        std::uint32_t j = next_.load();
        if (s == left(k)) {
          compute(k);
        } else if ((j <= k || (waiting_.load() == 0 && j < rows_ && j < k + window_)) &&
                   next_.compare_exchange_strong(j, j + 1)) {
          compute(j);
        } else {
          if (waiting_.load() != 0) wake(room_);
          awaited_.store(k);
          sleep_until(row_done_, [&] { return state(k).load() != s; });
          awaited_.store(none);
        }
      }
      take(row_index(k), slots_[k % window_]);
      taken_.store(k + 1);
      if (waiting_.load() != 0 && (k + 1) % (window_ / 4 + 1) == 0) wake(room_);
    }
  }

  // After the last row: the workers gone, their floating-point flags raised.
  void finish() {
    wait_for_workers();
    raise_fp_flags(flags_.load());
  }

 private:
  // A slot's state: done(k) once row k is complete in it, left(k) when its
  // worker had no memory for it and left it to the calling thread.
  static std::uint32_t done(std::uint32_t k) { return 2 * k + 2; }
  static std::uint32_t left(std::uint32_t k) { return 2 * k + 3; }
  std::atomic<std::uint32_t>& state(std::uint32_t k) { return state_[k % window_]; }
  std::int32_t row_index(std::uint32_t k) const { return static_cast<std::int32_t>(std::int64_t{first_} + k); }
  void set_state(std::uint32_t k, std::uint32_t value) {
    state(k).store(value);
    if (awaited_.load() == k) wake(row_done_);
  }
  void compute(std::uint32_t k) {
    fill_(row_index(k), slots_[k % window_]);
    set_state(k, done(k));
  }

  // Sleeps on cv until ready() holds; whoever makes it hold calls wake(cv),
  // whose lock makes sure the sleeper has seen the change or is asleep. No
  // spinning or yielding first: a thread that yields to one on its own CPU
  // stays queued behind it, one woken from a sleep goes to an idle CPU.
  template <class Ready>
  void sleep_until(std::condition_variable& cv, Ready ready) {
    std::unique_lock lock(mutex_);
    cv.wait(lock, ready);
  }
  void wake(std::condition_variable& cv) {
    { std::lock_guard lock(mutex_); }
    cv.notify_all();
  }
  // The workers still in the pool's state, counted under the mutex: the last
  // one's wake-up comes before the calling thread can see none left.
  void count_workers(int change) {
    std::lock_guard lock(mutex_);
    working_ += change;
    if (working_ == 0) all_done_.notify_all();
  }
  void wait_for_workers() {
    sleep_until(all_done_, [&] { return working_ == 0; });
  }

  // A worker: the parts, then rows claimed one at a time until none is left
  // or the run stops. One without memory for its row leaves it to the calling
  // thread and ends: the run fails only where one thread alone would.
  static void* worker(void* pool) {
    static_cast<RowPool*>(pool)->work();
    static_cast<RowPool*>(pool)->count_workers(-1);
    return nullptr;
  }
  void work() {
    clear_fp_flags();
    prepare_parts();
    while (!stop_.load()) {
      const std::uint32_t k = next_.fetch_add(1);
      if (k >= rows_) break;
      if (k >= taken_.load() + window_) {
        waiting_.fetch_add(1);
        sleep_until(room_, [&] { return k < taken_.load() + window_ || stop_.load(); });
        waiting_.fetch_sub(1);
      }
      if (stop_.load()) break;
      try {
        compute(k);
      } catch (const std::bad_alloc&) {
        set_state(k, left(k));
        break;
      }
    }
    flags_.fetch_or(raised_fp_flags());
  }

  Prepare& prepare_;
  Fill& fill_;
  const std::int32_t first_;
  const std::uint32_t rows_, window_, parts_;
  std::unique_ptr<Row[]> slots_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> state_;
  std::atomic<std::uint32_t> next_{0};     // the next row to claim
  std::atomic<std::uint32_t> taken_{0};    // the rows taken so far
  std::atomic<std::uint32_t> waiting_{0};  // workers waiting for room
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  std::atomic<std::uint32_t> awaited_{none};  // the row the calling thread sleeps on
  std::atomic<std::uint32_t> next_part_{0};
  std::latch parts_left_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> flags_{0};  // raised by the workers that have ended
  std::mutex mutex_;
  std::condition_variable row_done_, room_, all_done_;
  int working_ = 0;  // under mutex_
};

}  // namespace detail

// Runs fill(i, row) for every i of [first, last] and then take(i, row) on the
// calling thread in ascending i. With threads > 1, fill runs on up to
// threads - 1 workers and on the calling thread while the next row is not
// complete; take runs as soon as it is. With 1 no thread is created. fill
// must touch nothing but its row and data that no one changes during the
// run, and must set the whole row: it receives Row{} or a row already taken,
// whose memory it reuses. The workers' floating-point flags are raised on
// the calling thread before this returns. A worker whose fill throws
// std::bad_alloc leaves its row to the calling thread and stops; an
// exception on the calling thread leaves once the workers have stopped. At
// most 2^30 rows. With parts > 0, prepare(p) runs first for every p of
// [0, parts), shared by the threads as they start, and no row is computed
// before all are done: work that every row needs. prepare must not throw.
template <class Row, class Prepare, class Fill, class Take>
void ordered_rows(std::int32_t first, std::int32_t last, int threads, std::int32_t parts, Prepare prepare, Fill fill,
                  Take take) {
  const std::int64_t rows = std::int64_t{last} - first + 1;
  if (rows < 2 || threads < 2) {
    for (std::int32_t p = 0; p < parts; ++p) prepare(p);
    Row row{};
    for (std::int64_t i = first; i <= last; ++i) {
      fill(static_cast<std::int32_t>(i), row);
      take(static_cast<std::int32_t>(i), row);
    }
    return;
  }
  const std::int64_t n = std::min<std::int64_t>(threads, rows);
  WorkerStacks stacks(static_cast<unsigned>(n - 1));  // outlives the pool: its threads are joined last
  detail::RowPool<Row, Prepare, Fill> pool(first, static_cast<std::uint32_t>(rows),
                                           static_cast<std::uint32_t>(std::min(rows, rows_ahead_per_thread * n)),
                                           static_cast<std::uint32_t>(std::max(parts, 0)), prepare, fill);
  pool.start(stacks);
  pool.prepare_parts();
  pool.take_in_order(take);
  pool.finish();
}

template <class Row, class Fill, class Take>
void ordered_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Take take) {
  ordered_rows<Row>(
      first, last, threads, 0, [](std::int32_t) {}, fill, take);
}

// The entry point of the scans: fill(i, row) computes row i, and sink
// receives the rows on the calling thread in ascending i, as sink(row). A
// sink may also prepare each row on the thread that computed it (formatting
// its lines, say): with a member type Prepared and a member
// prepare(const Row&, Prepared&) const that touches nothing but its
// arguments, it receives sink(row, prepared) instead. parts and prepare are
// those of ordered_rows.
template <class Row, class Fill, class Sink, class Prepare>
void scan_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Sink& sink, std::int32_t parts,
               Prepare prepare) {
  if constexpr (requires { typename Sink::Prepared; }) {
    struct Slot {
      Row row;
      typename Sink::Prepared prepared;
    };
    ordered_rows<Slot>(
        first, last, threads, parts, prepare,
        [&](std::int32_t i, Slot& s) {
          fill(i, s.row);
          sink.prepare(s.row, s.prepared);
        },
        [&](std::int32_t, Slot& s) { sink(s.row, s.prepared); });
  } else {
    ordered_rows<Row>(first, last, threads, parts, prepare, fill, [&](std::int32_t, Row& row) { sink(row); });
  }
}
template <class Row, class Fill, class Sink>
void scan_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Sink& sink) {
  scan_rows<Row>(first, last, threads, fill, sink, 0, [](std::int32_t) {});
}

}  // namespace ws
