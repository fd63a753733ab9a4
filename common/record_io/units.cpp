// The unit table's open rules: which files a unit may use, decided at the
// open so that a file the run cannot use ends it before any file is cut, and
// the locks that keep one run per file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/record_io/run.h"

namespace ws::rio {

namespace {

// Opens name for use, never waiting; -1 with errno on failure.
int open_file(const char* name, Use use) {
  const int access = use == Use::write ? O_WRONLY : O_RDONLY;
  while (true) {
    const int fd = ::open(name, access | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

void open_unit(Run& run, int unit, const char* name, Use use) {
  run.check_interrupt();
  if (!is_data_unit(unit)) run.programming_error("open_unit on unit " + std::to_string(unit));
  if (run.units[unit].fd >= 0) {
    run.programming_error("open_unit on unit " + std::to_string(unit) + ", already connected");
  }
  Unit& u = run.units[unit];
  u = Unit{};
  u.name = name;
  u.use = use;
  const ActiveUnit active(run, unit);

  const int fd = open_file(name, use);
  if (fd < 0) {
    // A FIFO or socket without a reader cannot be opened for writing.
    if (errno == ENXIO) run.fail(unit, Reason::cannot_open, "not a regular file or character device");
    run.fail_errno(unit, Reason::cannot_open, errno);
  }
  struct stat st {};
  std::string_view refusal;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    run.fail_errno(unit, Reason::cannot_open, error);
  }
  if (S_ISDIR(st.st_mode)) {
    refusal = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    refusal = "not a regular file or character device";
  }
  if (!refusal.empty()) {
    ::close(fd);
    run.fail(unit, Reason::cannot_open, refusal);
  }
  // Opened without waiting; from here on reads and writes wait as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    run.fail_errno(unit, Reason::cannot_open, error);
  }
  u.fd = fd;
  u.regular = S_ISREG(st.st_mode);
  u.data_file = u.regular;
  u.device = st.st_dev;
  u.inode = st.st_ino;
  if (!u.regular) return;
  // A file written through one unit would be cut or mixed under another.
  for (int other = 1; other <= 3; ++other) {
    const Unit& o = run.units[other];
    if (other == unit || o.fd < 0 || !o.regular || o.device != u.device || o.inode != u.inode) continue;
    if (o.use == Use::write || use == Use::write) {
      std::string detail = "the same file as ";
      run.append_unit_name(detail, other);
      run.fail(unit, Reason::cannot_open, detail);
    }
  }
  // One run per file: a file written is held exclusively, a file read is
  // shared with other readers, both until the run ends and the descriptor
  // closes. A file held otherwise by another run ends this one here, before
  // anything is cut; a file system without locks runs as before.
  const int operation = (use == Use::write ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) run.fail(unit, Reason::cannot_open, "another run holds it");
    break;
  }
}

}  // namespace ws::rio
