// Rows of a scan computed on worker threads (and the calling thread) and
// handed to the calling thread in ascending order as they complete, so that
// writing overlaps the scan. The calling thread does all I/O; the workers
// only compute (and format).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ws {

// The threads of one run: WS_THREADS when set (a whole number from 1 to
// max_threads; anything else ends the run with a diagnostic naming program,
// status 2), otherwise the CPUs the process may run on, at most `knee`: the
// count past which the program's own scan measured no faster. Call before
// any file is opened.
inline constexpr int max_threads = 1024;
int thread_count(const char* program, int knee);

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

// Sleeps while word holds value (or until woken), without spinning first;
// wakes one or all of the threads sleeping on word.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value);
void wake_one(std::atomic<std::uint32_t>& word);
void wake_all(std::atomic<std::uint32_t>& word);

// Clears the floating-point flags of a new worker; the flags it raised, for
// the main thread to raise again (see raise_fp_flags).
void begin_worker();
unsigned end_worker();
void raise_worker_flags(unsigned flags);
// The CPUs the process may run on (its affinity mask), at least 1.
int usable_cpus();

// Up to n - 1 worker threads running body(arg), all started by the caller,
// one after another: a thread started by a worker that is already computing
// was measured to first run milliseconds later than one the caller starts,
// and the work begins as soon as the first one runs. A thread that cannot
// be created (no room for its stack, a limit on processes) is left out with
// the ones not started yet: the others do their work. The caller joins
// every worker. The asynchronous signals are blocked on every worker.
class Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() { join(); }

  // Starts the workers; returns once they are created.
  void start(int n, void (*body)(void*), void* arg);
  // Waits for every worker to end.
  void join();
  // The workers that have started so far.
  int running() const { return running_.load(); }

 private:
  static void* entry(void* crew);

  std::unique_ptr<pthread_t[]> threads_;
  int created_ = 0;  // threads_[0] to threads_[created_ - 1] run
  std::atomic<int> running_{0};
  void (*body_)(void*) = nullptr;
  void* arg_ = nullptr;
};

// The most rows an ordered_rows call keeps slots for at once (more when the
// threads need it); a scan with fewer rows has a slot for every row.
inline constexpr std::uint32_t all_rows_up_to = 1024;
inline constexpr int rows_ahead_per_thread = 8;

// The calling thread's time per row computed and per row written, so that
// it computes rows while it waits only where that does not hold up the
// writing: where the threads together write a row in less time than one of
// them computes one (few heavy rows), not where the writer is the bottleneck
// (many light rows with long lines).
class WriterPace {
 public:
  void computed(std::chrono::nanoseconds t) {
    compute_ += t;
    ++computes_;
  }
  void written(std::chrono::nanoseconds t) {
    write_ += t;
    ++writes_;
  }
  bool writing_keeps_up(int threads) const {
    if (computes_ == 0 || writes_ == 0) return false;
    // threads * (write_ / writes_) < compute_ / computes_
    return static_cast<double>(write_.count()) * threads * static_cast<double>(computes_) <
           static_cast<double>(compute_.count()) * static_cast<double>(writes_);
  }

 private:
  std::chrono::nanoseconds compute_{0}, write_{0};
  std::uint64_t computes_ = 0, writes_ = 0;
};

// The state shared between the calling thread and the workers of one
// ordered_rows call. Row offset k (row first + k) lives in slot k % capacity;
// where rows are few, capacity covers them all, and a worker waits for the
// calling thread only when it is ahead() rows past the writing.
template <class Row>
struct RowPool {
  static constexpr std::uint32_t none = ~std::uint32_t{0};

  std::int32_t first = 0;
  std::uint32_t rows = 0;
  std::uint32_t capacity = 0;
  std::unique_ptr<Row[]> slots;
  // Per slot, the state of the last row k placed in it: 2 (k + 1) when
  // complete, 2 (k + 1) + 1 when left by a worker that ran out of memory
  // (the calling thread computes it), 0 for none.
  std::unique_ptr<std::atomic<std::uint32_t>[]> done;
  std::atomic<std::uint32_t> next{0};       // the next offset to claim
  std::atomic<std::uint32_t> completed{0};  // rows computed so far
  std::atomic<std::uint32_t> taken{0};      // rows handed to take so far
  std::atomic<std::uint32_t> blocked{0};    // workers waiting for room ahead
  // The offset the calling thread sleeps on (none when awake), and the word
  // it sleeps on: only the worker that completes that row wakes it.
  std::atomic<std::uint32_t> awaited{none};
  std::atomic<std::uint32_t> wake{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> flags{0};  // raised by the workers that have ended
  // The parts of the work that comes before every row, claimed in turn by
  // every thread as it starts; the rows begin once all are done.
  std::uint32_t parts = 0;
  std::atomic<std::uint32_t> next_part{0};
  std::atomic<std::uint32_t> parts_done{0};
  // Where a slot serves one row only, the slots of rows already taken, whose
  // memory (the capacity of their vectors and strings) the next rows reuse:
  // what a run holds follows the rows computed ahead of the writing.
  std::mutex spare_mutex;
  std::unique_ptr<std::uint32_t[]> spare;
  std::uint32_t spares = 0;
  Crew crew;

  // Also run by exit() when the run ends inside take (a failed write): the
  // workers stop after their current row and none is left running while
  // the process shuts down.
  ~RowPool() { finish(); }
  void finish() {
    stop.store(true);
    // A worker waiting for a slot wakes when taken changes, sees stop and
    // ends without touching its slot.
    taken.fetch_add(1);
    wake_all(taken);
    crew.join();
  }
  std::size_t slot(std::uint32_t k) const { return k % capacity; }
  // How far past the rows taken a row may be computed: a few rows for each
  // thread that runs, so that the memory of rows waiting to be written
  // follows the threads that started, and the slots.
  std::uint32_t ahead() const {
    const auto a = static_cast<std::uint32_t>(rows_ahead_per_thread * (crew.running() + 1));
    return a < capacity ? a : capacity;
  }
  bool one_row_per_slot() const { return capacity == rows; }
  // Before offset k is computed: its slot takes over the memory of a taken row.
  void reuse_for(std::uint32_t k) {
    if (!one_row_per_slot()) return;
    std::uint32_t from;
    {
      std::lock_guard lock(spare_mutex);
      if (spares == 0) return;
      from = spare[--spares];
    }
    using std::swap;
    swap(slots[k], slots[from]);
  }
  // After offset k is taken: its memory may serve a later row.
  void give_back(std::uint32_t k) {
    if (!one_row_per_slot()) return;
    std::lock_guard lock(spare_mutex);
    spare[spares++] = k;
  }
  bool is_done(std::uint32_t k) const { return done[slot(k)].load() == 2 * (k + 1); }
  bool is_left(std::uint32_t k) const { return done[slot(k)].load() == 2 * (k + 1) + 1; }
  // Marks offset k computed; wakes the calling thread only when it sleeps on k.
  void complete(std::uint32_t k) {
    done[slot(k)].store(2 * (k + 1));
    completed.fetch_add(1);
    wake_for(k);
  }
  // A worker that could not get memory for offset k leaves it to the
  // calling thread and stops: the run goes on with fewer threads, and fails
  // only where one thread alone would.
  void leave(std::uint32_t k) {
    done[slot(k)].store(2 * (k + 1) + 1);
    wake_for(k);
  }
  // Does parts not yet claimed, then waits until every part is done.
  template <class Prepare>
  void prepare_parts(Prepare& prepare) {
    for (std::uint32_t p; (p = next_part.load()) < parts;) {
      if (!next_part.compare_exchange_weak(p, p + 1)) continue;
      prepare(static_cast<std::int32_t>(p));
      if (parts_done.fetch_add(1) + 1 == parts) wake_all(parts_done);
    }
    for (std::uint32_t d; (d = parts_done.load()) < parts;) sleep_while(parts_done, d);
  }
  void wake_for(std::uint32_t k) {
    if (awaited.load() == k) {
      wake.fetch_add(1);
      wake_one(wake);
    }
  }
};

}  // namespace detail

// Runs fill(i, row) for every i of [first, last] and then take(i, row) on the
// calling thread in ascending i. With threads > 1, fill runs on threads - 1
// worker threads, which claim rows one at a time in ascending order, and on
// the calling thread when no complete row is waiting to be written; take runs
// as soon as the next row in order is complete. With 1 everything runs on the
// calling thread and no thread is created. fill must touch nothing but its
// row and data that no one changes during the run, and must set the whole
// row: it receives Row{} or a row already taken, whose memory it reuses, so
// what a run holds follows the rows computed ahead of the writing (a few for
// each thread that runs), not the threads asked for. The floating-point
// flags the workers raised are raised on the calling thread before this
// returns. A worker that cannot get memory leaves its row to the
// calling thread and stops. At most 2^30 rows.
//
// With parts > 0, prepare(p) runs first for every p of [0, parts), on the
// threads as they start (the calling thread first), and no row is computed
// before all are done: work that every row needs, split so that the threads
// share it while the others are still starting. prepare must not throw.
template <class Row, class Prepare, class Fill, class Take>
void ordered_rows(std::int32_t first, std::int32_t last, int threads, std::int32_t parts, Prepare prepare, Fill fill,
                  Take take) {
  if (last < first) {
    for (std::int32_t p = 0; p < parts; ++p) prepare(p);
    return;
  }
  const auto rows = static_cast<std::uint32_t>(static_cast<std::int64_t>(last) - first + 1);
  if (static_cast<std::int64_t>(threads) > rows) threads = static_cast<int>(rows);
  if (threads <= 1) {
    for (std::int32_t p = 0; p < parts; ++p) prepare(p);
    Row row{};
    for (std::int64_t i = first; i <= last; ++i) {
      fill(static_cast<std::int32_t>(i), row);
      take(static_cast<std::int32_t>(i), row);
    }
    return;
  }
  using Pool = detail::RowPool<Row>;
  // Static, so that exit() inside take joins the workers (the destructor)
  // before the rest of the process is torn down. One scan at a time.
  static Pool q;
  q.first = first;
  q.rows = rows;
  const auto wanted = static_cast<std::uint32_t>(threads) * 8;
  q.capacity =
      rows <= detail::all_rows_up_to ? rows : (wanted > detail::all_rows_up_to ? wanted : detail::all_rows_up_to);
  if (q.capacity > rows) q.capacity = rows;
  q.slots = std::make_unique<Row[]>(q.capacity);
  q.done = std::make_unique<std::atomic<std::uint32_t>[]>(q.capacity);
  q.spare = q.one_row_per_slot() ? std::make_unique<std::uint32_t[]>(q.capacity) : nullptr;
  q.spares = 0;
  for (std::uint32_t s = 0; s < q.capacity; ++s) q.done[s].store(0);
  q.next.store(0);
  q.completed.store(0);
  q.taken.store(0);
  q.blocked.store(0);
  q.awaited.store(Pool::none);
  q.stop.store(false);
  q.flags.store(0);
  q.parts = parts > 0 ? static_cast<std::uint32_t>(parts) : 0;
  q.next_part.store(0);
  q.parts_done.store(0);

  // Computes offset k into its slot, on any thread.
  auto compute = [&](std::uint32_t k) {
    q.reuse_for(k);
    fill(static_cast<std::int32_t>(static_cast<std::int64_t>(first) + k), q.slots[q.slot(k)]);
    q.complete(k);
  };
  // On the calling thread, where running out of memory ends the run.
  auto compute_here = [&](std::uint32_t k) {
    fill(static_cast<std::int32_t>(static_cast<std::int64_t>(first) + k), q.slots[q.slot(k)]);
    q.complete(k);
  };
  using Compute = decltype(compute);
  struct Work {
    Pool& q;
    Compute& compute;
    Prepare& prepare;
    static void body(void* arg) {
      Work& w = *static_cast<Work*>(arg);
      Pool& q = w.q;
      detail::begin_worker();
      q.prepare_parts(w.prepare);
      while (!q.stop.load(std::memory_order_relaxed)) {
        const std::uint32_t k = q.next.fetch_add(1);
        if (k >= q.rows) break;
        // A row too far ahead of the writing (or whose slot still holds a
        // row not taken) waits until the calling thread has taken enough.
        std::uint32_t t = q.taken.load();
        while (k >= t + q.ahead() && !q.stop.load()) {
          q.blocked.fetch_add(1);
          t = q.taken.load();
          if (k >= t + q.ahead() && !q.stop.load()) detail::sleep_while(q.taken, t);
          q.blocked.fetch_sub(1);
          t = q.taken.load();
        }
        if (q.stop.load()) break;
        try {
          w.compute(k);
        } catch (const std::bad_alloc&) {
          q.leave(k);
          break;
        }
      }
      q.flags.fetch_or(detail::end_worker());
    }
  } work{q, compute, prepare};

  {
    detail::SignalsBlocked blocked;
    q.crew.start(threads, &Work::body, &work);
  }
  // The run may end inside take or a row computed here (RunEnd thrown): the
  // workers, which use this frame, stop and are joined before it unwinds.
  struct JoinOnUnwind {
    Pool& q;
    ~JoinOnUnwind() {
      if (std::uncaught_exceptions() > 0) q.finish();
    }
  } join_on_unwind{q};
  q.prepare_parts(prepare);
  const bool compute_ahead = threads <= 4 || threads < detail::usable_cpus();
  detail::WriterPace pace;
  std::uint32_t woken_at = 0;  // taken when the waiting workers were last woken
  const std::uint32_t wake_batch = std::max<std::uint32_t>(1, q.ahead() / 4);
  for (std::uint32_t k = 0; k < rows; ++k) {
    while (!q.is_done(k)) {
      if (q.is_left(k)) {
        compute_here(k);
        continue;
      }
      // Compute the next unclaimed row here rather than sleep, when its
      // slot is free and it is this row, which no worker has claimed; or,
      // where the threads are few or leave a CPU free, when either no
      // complete row waits behind this one or writing is cheap beside
      // computing: the rows it delays are written long before the others
      // are computed. With many threads and one on every CPU, a row
      // computed here shares a CPU with a worker and was measured to hold
      // up the writing by milliseconds, for a share of the work of 1 in 8
      // or less; with 2 threads on 2 CPUs it is half the work.
      if (q.next.load() <= k ||
          (compute_ahead && (q.completed.load() == k || pace.writing_keeps_up(q.crew.running() + 1)))) {
        std::uint32_t j = q.next.load();
        if (j < rows && j < k + q.ahead() && q.next.compare_exchange_strong(j, j + 1)) {
          const auto start = std::chrono::steady_clock::now();
          compute(j);
          pace.computed(std::chrono::steady_clock::now() - start);
          continue;
        }
      }
      // Before sleeping, the workers waiting for room get what there is.
      if (q.blocked.load() != 0 && woken_at != k) {
        woken_at = k;
        detail::wake_all(q.taken);
      }
      const std::uint32_t w = q.wake.load();
      q.awaited.store(k);
      if (!q.is_done(k) && !q.is_left(k)) detail::sleep_while(q.wake, w);
      q.awaited.store(Pool::none);
    }
    Row& row = q.slots[q.slot(k)];
    const auto start = std::chrono::steady_clock::now();
    take(static_cast<std::int32_t>(static_cast<std::int64_t>(first) + k), row);
    pace.written(std::chrono::steady_clock::now() - start);
    q.give_back(k);
    q.taken.store(k + 1);
    // Workers waiting for room are woken a few rows at a time, not for
    // every row.
    if (q.blocked.load() != 0 && k + 1 - woken_at >= wake_batch) {
      woken_at = k + 1;
      detail::wake_all(q.taken);
    }
  }
  q.finish();
  q.slots.reset();
  q.done.reset();
  q.spare.reset();
  detail::raise_worker_flags(q.flags.load());
}

template <class Row, class Fill, class Take>
void ordered_rows(std::int32_t first, std::int32_t last, int threads, Fill fill, Take take) {
  ordered_rows<Row>(
      first, last, threads, 0, [](std::int32_t) {}, fill, take);
}

// The entry point that each scan builds on: fill(i, row) computes row i,
// and sink receives the rows on the calling thread in ascending i, as
// sink(row). A sink may also prepare each row on the thread that computed it
// (formatting its lines, say): with a member type Prepared and a member
// prepare(const Row&, Prepared&) const that touches nothing but its
// arguments, it receives sink(row, prepared) instead.
// With parts > 0, prepare(p) for every p of [0, parts) comes first, shared
// by the threads as they start (see ordered_rows).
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
