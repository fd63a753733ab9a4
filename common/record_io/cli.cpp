/*
 * Answers --help and --version on standard output and refuses other arguments on standard error,
 * ending the process in each case, so control returns to the caller only when no argument was
 * given.
 */
#include "common/record_io/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/record_io/record_io.h"
#include "common/record_io/revision.h"

namespace ws {

void handle_arguments(int argc, char** argv, const char* program, const char* help_text) {
  if (argc <= 1) return;
  const char* arg = argv[1];
  // The count matters too: --help followed by a second argument is refused with status 2.
  if (argc == 2 && std::strcmp(arg, "--help") == 0) {
    std::printf(
        "usage: %s [--help | --version]\n\n%s\nThe program takes no other argument; "
        "run it in a directory of its own.\nSee %s(1) for the file layouts; the model "
        "equations are in doc/models.md\n(share/doc/wstudy/models.md when installed).\n",
        program, help_text, program);
    // std::exit would flush as well but drop the error; flushing here turns lost output into
    // status 2.
    std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : 2);
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::printf("%s %s (revision %s)\n", program, ws_version, ws_revision);
    std::exit(std::fflush(stdout) == 0 ? EXIT_SUCCESS : 2);
  }
  std::fprintf(stderr,
               "usage: %s [--help | --version] (it reads its input at a prompt; "
               "'%s' is not an argument)\n",
               program, shown_text(arg).c_str());
  std::exit(2);
}

}  // namespace ws
