#include "common/record_io/cli.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/record_io/record_io.h"
#include "common/record_io/revision.h"

namespace ws {

namespace {

// The arguments: -1 when there are none, so that the run begins, otherwise
// the exit status after --help, --version or a refused argument.
int handle_arguments(int argc, char** argv, const char* program, const char* help_text) {
  if (argc <= 1) return -1;
  const char* arg = argv[1];
  if (argc == 2 && std::strcmp(arg, "--help") == 0) {
    std::printf(
        "usage: %s [--help | --version]\n\n%s\nThe program takes no other argument; "
        "run it in a directory of its own.\nSee %s(1) for the file layouts; the model "
        "equations are in doc/models.md\n(share/doc/wstudy/models.md when installed).\n",
        program, help_text, program);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : 2;
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::printf("%s %s (revision %s)\n", program, ws_version, ws_revision);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : 2;
  }
  std::fprintf(stderr,
               "usage: %s [--help | --version] (it reads its input at a prompt; "
               "'%s' is not an argument)\n",
               program, shown_text(arg).c_str());
  return 2;
}

// An interrupted run ends by the same signal, so that its caller (a shell)
// sees an interrupt: the default action restored, the signal unblocked and
// raised. Returns only if the process outlives it.
int end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  return 128 + signal_number;
}

}  // namespace

int run_program(int argc, char** argv, const char* program, const char* help_text, void (*body)()) {
  if (const int status = handle_arguments(argc, argv, program, help_text); status >= 0) return status;
  try {
    if (!begin_run(program)) return 2;
    body();
    end_run();
  } catch (const RunEnd& end) {
    return end.signal_number != 0 ? end_by_signal(end.signal_number) : end.status;
  }
}

}  // namespace ws
