// Starts a program for the failure tests and reports on it: launcher
// <report file> <file size limit, 0 for none> <program>. The limit (with
// SIGXFSZ ignored, so that a write past it fails with EFBIG) and a ten-minute
// alarm apply to the program, which runs as a child of this small process:
// its peak resident set then counts nothing of the large test process that
// started the launcher. The report file receives that peak in KiB; the exit
// status is the program's, or 128 + the signal that ended it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: launcher <report file> <file size limit> <program>\n");
    return 120;
  }
  const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
  rlimit before{};
  if (getrlimit(RLIMIT_FSIZE, &before) != 0) return 121;
  if (limit != 0) {
    signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
    // Only the soft limit: it can be raised again for the report below.
    const rlimit r{static_cast<rlim_t>(limit), before.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 121;
  }
  const pid_t pid = fork();
  if (pid < 0) return 122;
  if (pid == 0) {
    alarm(600);  // a hang fails its case instead of the whole suite
    execl(argv[3], argv[3], static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  rusage usage{};
  while (wait4(pid, &st, 0, &usage) < 0) {
    if (errno != EINTR) return 123;
  }
  setrlimit(RLIMIT_FSIZE, &before);  // the limit was the program's, not the report's
  if (std::FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%ld\n", usage.ru_maxrss);
    std::fclose(f);
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}
