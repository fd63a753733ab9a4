"""Writing files safely, their digests, and the lock of a study folder."""

import errno
import fcntl
import hashlib
import os
import stat
import tempfile
import threading
from contextlib import contextmanager
from pathlib import Path

from .errors import UsageError

_UMASK = os.umask(0)
os.umask(_UMASK)
UMASK = _UMASK


@contextmanager
def replacing(path, encoding="ascii", binary=False):
    """A text stream whose content replaces path when the block ends without
    an exception. The stream is a new file created exclusively in the same
    directory (never through a planted name or symlink) and renamed over
    path; on any failure it is removed and path is left as it was."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=path.parent)
    try:
        os.fchmod(fd, 0o666 & ~_UMASK)  # as an ordinary new file, not mkstemp's 0600
        f = os.fdopen(fd, "wb") if binary else os.fdopen(fd, "w", encoding=encoding, newline="\n")
        with f:
            yield f
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_text(path, text, encoding="ascii"):
    with replacing(path, encoding) as f:
        f.write(text)


def copy_file(source, target):
    """Copies source to target through a new file renamed into place."""
    with open(source, "rb") as src, replacing(target, binary=True) as dst:
        append(src, dst)


def append(source, target):
    """Appends the rest of the file source to the file target (binary
    streams, target flushed): in the kernel where it can, else through a
    buffer from where that stopped."""
    try:
        while os.copy_file_range(source.fileno(), target.fileno(), 1 << 30) > 0:
            pass
        return
    except (AttributeError, OSError) as e:
        if isinstance(e, OSError) and e.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL,
                                                      errno.EOPNOTSUPP, errno.EBADF):
            raise
    while True:
        block = source.read(1 << 20)
        if not block:
            break
        target.write(block)


def table_lines(data):
    """The lines of a table's bytes as the programs read them: they end at a
    newline only (a carriage return is a blank to them)."""
    lines = data.decode("ascii", errors="replace").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def read_table_lines(path):
    """table_lines of the file at path; OSError when it cannot be read."""
    with open(path, "rb") as f:
        return table_lines(f.read())


def remove(path):
    """Removes path if it is a file or a symlink (not following it)."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as e:
        if e.errno in (errno.EISDIR, errno.EPERM) and Path(path).is_dir():
            return  # a directory in the way is left for the program to meet
        raise


def open_regular(path):
    """A binary stream of the regular file at path, opened without following
    a symlink or waiting on a FIFO; OSError for anything else."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", str(path))
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def read_small(path, limit=1 << 26):
    """The bytes of a regular file of at most limit bytes; OSError otherwise."""
    with open_regular(path) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise OSError(errno.EFBIG, f"larger than {limit} bytes", str(path))
    return data


_blocks = threading.local()


def _blocks_of(f):
    """The blocks of the binary stream f to its end, each a view of one
    buffer of this thread (valid until the next block), so that reading a
    file allocates nothing."""
    buf = getattr(_blocks, "buf", None)
    if buf is None:
        buf = _blocks.buf = bytearray(1 << 20)
    view = memoryview(buf)
    while True:
        n = f.readinto(buf)
        if not n:
            return
        yield view[:n]


def digest(path):
    """{"size": bytes, "sha256": hex} of a regular file; OSError otherwise."""
    h = hashlib.sha256()
    size = 0
    with open_regular(path) as f:
        for block in _blocks_of(f):
            size += len(block)
            h.update(block)
    return {"size": size, "sha256": h.hexdigest()}


def count_lines(path):
    """The lines of a file, the last one counted whether or not it ends in a
    line feed; OSError when it cannot be read."""
    count, last = 0, 10
    with open(path, "rb") as f:
        for block in _blocks_of(f):
            count += block.obj.count(b"\n", 0, len(block))
            last = block[-1]
    return count + (last != 10)


def change_of(path, recorded):
    """Why the file at path is not the recorded one, or None when it is."""
    try:
        now = digest(path)
    except FileNotFoundError:
        return f"{Path(path).name} is missing"
    except OSError as e:
        return f"{Path(path).name} cannot be read ({e.strerror or e})"
    if now["size"] != recorded.get("size"):
        return f"{Path(path).name} changed ({recorded.get('size')} bytes recorded, {now['size']} now)"
    if now["sha256"] != recorded.get("sha256"):
        return f"{Path(path).name} changed (same size, other content)"
    return None


class Locked(Exception):
    """Another process holds the lock (its pid is the message)."""


class LockFailed(Exception):
    """The lock file cannot be made or locked (the reason is the message)."""


LOCK_NAME = ".ws_sweep.lock"


def make_directory(path, label):
    """Makes the directory path (and its parents) unless it is one already;
    UsageError, its text beginning with label, when it cannot be made."""
    if path.exists() and not path.is_dir():
        raise UsageError(f"{label}: not a directory")
    try:
        path.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise UsageError(f"{label}: cannot make the directory: {e.strerror or e}")


@contextmanager
def folder_lock(folder):
    """Holds an exclusive lock on the study folder for the block; Locked
    (naming the process that holds it) when another sweep has it."""
    path = Path(folder) / LOCK_NAME
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK, 0o644)
    except OSError as e:
        raise LockFailed(f"cannot make {path}: {e.strerror or e}")
    try:
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise LockFailed(f"{path} is not a regular file")
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.pread(fd, 64, 0).decode("ascii", "replace").strip()
            raise Locked(holder or "unknown")
        except OSError as e:
            raise LockFailed(f"cannot lock {path}: {e.strerror or e}")
        try:
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
        except OSError:
            pass  # the pid is only for the message of a second sweep
        yield
    finally:
        os.close(fd)
