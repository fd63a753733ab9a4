#include "common/scan/ordered_rows.h"

#include <pthread.h>

namespace ws::detail {

SignalsBlocked::SignalsBlocked() {
  sigset_t set;
  sigfillset(&set);
  // Signals of a fault stay deliverable to the thread that caused it.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

}  // namespace ws::detail
