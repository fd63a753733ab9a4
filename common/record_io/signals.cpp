// The signals of a run: SIGINT and SIGTERM only recorded by their handler
// (the run ends at its next record I/O call or check_interrupt), SIGPIPE and
// SIGXFSZ ignored so that such a write fails and ends the run through its
// failure path. Process-wide by nature: a handler can reach no object.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/record_io/run.h"

namespace ws::rio {

namespace {

std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The handler also writes a byte here, so that a wait for a pipe or terminal
// (poll on both) cannot miss a signal that came just before it.
int signal_pipe[2] = {-1, -1};

extern "C" void record_signal(int signal_number) {
  const int saved_errno = errno;
  pending_signal.store(signal_number);
  const char byte = 1;
  if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

void install_signal_handlers() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  if (::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe[0] = signal_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read or write returns at once
  for (const int signal_number : {SIGINT, SIGTERM}) {
    // A signal ignored by the caller (a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int signal_wake_fd() { return signal_pipe[0]; }

int pending_signal_number() { return pending_signal.load(); }

bool Run::signal_pending() { return pending_signal.load(std::memory_order_relaxed) != 0; }

}  // namespace ws::rio
