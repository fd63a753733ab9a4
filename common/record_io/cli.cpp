#include "common/record_io/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/record_io/record_io.h"
#include "common/record_io/revision.h"

namespace ws {

namespace {

struct Usage {
  const char* program;
  const char* text;  // what it asks for, reads and writes
};

constexpr Usage usages[] = {
    {"rscan",
     "Prompts for alpha on standard output and reads it from standard input.\n"
     "Scans the alpha model over r = 0.05 .. 5.00 and x = 0.0001 .. 5.0000 and\n"
     "writes the selected points to W.dat, Walt.dat and Wconst.dat in the\n"
     "working directory; prints the number of rows written to W.dat and\n"
     "Wconst.dat together.\n"},
    {"ascan",
     "Prompts for r on standard output and reads it from standard input.\n"
     "Scans the r model over alpha = 0.50 .. 2.00 and x = 0.0001 .. 5.0000 and\n"
     "writes the selected points to Wr.dat and Wralt.dat (and creates\n"
     "Wrconst.dat) in the working directory; prints the number of rows.\n"},
    {"rpick",
     "Prompts for alpha (unused) and a row limit N, read from standard input.\n"
     "Reads W.dat, a table of rscan, in the working directory in 99 passes, one\n"
     "per r = 0.05 .. 4.95, and writes r with the x and W of the picked row to\n"
     "Wout.dat. Ends with status 2 when its passes reach the end of W.dat.\n"},
    {"apick",
     "Prompts for r (unused) and a row limit N, read from standard input.\n"
     "Reads W.dat, a copy of a Wr.dat of ascan, in the working directory and\n"
     "writes alpha with the picked x to Wout.dat, one row per pass; prints the\n"
     "number of rows. Ends with status 2 when its passes reach the end of W.dat.\n"},
};

const char* usage_text(const char* program) {
  for (const Usage& u : usages) {
    if (std::strcmp(u.program, program) == 0) return u.text;
  }
  return "";
}

}  // namespace

void handle_arguments(int argc, char** argv, const char* program) {
  if (argc <= 1) return;
  const char* arg = argv[1];
  if (argc == 2 && std::strcmp(arg, "--help") == 0) {
    std::printf(
        "usage: %s [--help | --version]\n\n%s\nThe program takes no other argument; "
        "run it in a directory of its own.\nSee %s(1) for the file layouts; the model "
        "equations are in doc/models.md\n(share/doc/wstudy/models.md when installed).\n",
        program, usage_text(program), program);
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
