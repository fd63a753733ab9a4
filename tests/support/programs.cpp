/*
 * Maps each known program name to a path fixed at compile time; an unknown name throws, never
 * returning an empty path.
 */
#include "programs.h"

#include <stdexcept>

namespace wstest {

std::string program_path(const std::string& name) {
  if (name == "rscan") return WS_BIN_RSCAN;
  if (name == "ascan") return WS_BIN_ASCAN;
  if (name == "rpick") return WS_BIN_RPICK;
  if (name == "apick") return WS_BIN_APICK;
  throw std::runtime_error("unknown program " + name);
}

}  // namespace wstest
