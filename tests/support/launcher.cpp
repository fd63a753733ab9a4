// Starts a program for the test runner (process.cpp) and reports on it: launcher
// <report file> <file size limit, 0 for none> <program> [<address space
// limit in bytes, 0 for none>[ drop]]. The limits (the program itself must
// cope with SIGXFSZ) and a ten-minute alarm apply to the program, which runs
// as a child of this small process: its peak resident set then counts nothing
// of the large test process that started the launcher. With "drop", started
// as root, the program runs as user and group 65534, so that file permissions
// hold for it. SIGINT and SIGTERM sent to the launcher's process group reach
// the program; the launcher itself ignores them. The report file receives the
// peak in KiB; the exit status is the program's, or 128 + the signal that
// ended it.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: launcher <report file> <file size limit> <program> [<address space limit>[ drop]]\n");
    return 120;
  }
  const unsigned long long limit = std::strtoull(argv[2], nullptr, 10);
  char* rest = nullptr;
  const unsigned long long address_limit = argc == 5 ? std::strtoull(argv[4], &rest, 10) : 0;
  const bool drop = rest != nullptr && std::strcmp(rest, " drop") == 0;
  rlimit before{};
  if (getrlimit(RLIMIT_FSIZE, &before) != 0) return 121;
  if (limit != 0) {
    // Only the soft limit: it can be raised again for the report below.
    const rlimit r{static_cast<rlim_t>(limit), before.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 121;
  }
  const pid_t pid = fork();
  if (pid < 0) return 122;
  if (pid == 0) {
    if (address_limit != 0) {
      const rlimit r{static_cast<rlim_t>(address_limit), static_cast<rlim_t>(address_limit)};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(121);
    }
    if (drop && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(124);
    }
    alarm(600);  // a hang fails its case instead of the whole suite
    execl(argv[3], argv[3], static_cast<char*>(nullptr));
    _exit(127);
  }
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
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
