// Test support of the end-to-end tests: the paths of the programs built by
// this project. Only tests that link wstest_programs (and so wait for the
// programs to be built) may use it.
#pragma once

#include <string>

namespace wstest {

// Path of the program name ("rscan", "ascan", "rpick" or "apick").
std::string program_path(const std::string& name);

}  // namespace wstest
