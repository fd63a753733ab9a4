"""Writing files safely, their digests, and the lock of a study folder."""

from __future__ import annotations

import errno
import fcntl
import io
import os
import re
import stat
import struct
import threading
import time
from contextlib import contextmanager
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Callable, Iterator, Mapping, Union, cast

from .errors import UsageError

if TYPE_CHECKING:
    from .native import Library

PathLike = Union[str, "os.PathLike[str]"]

# The letters of the names new_file and new_directory make, as tempfile's.
_NAME_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_"
_NAME_TRIES = 100


def _new_name(directory: PathLike, prefix: str, suffix: str) -> str:
    letters = "".join(_NAME_LETTERS[b % len(_NAME_LETTERS)] for b in os.urandom(8))
    return os.path.join(directory, f"{prefix}{letters}{suffix}")


def new_file(directory: PathLike, prefix: str, suffix: str = "") -> tuple[int, str]:
    """(descriptor open for writing, path) of a new file made in directory
    as tempfile.mkstemp makes one (exclusively, never through a name or
    symlink already there, not inherited by a program run), but with the
    mode of an ordinary new file. The tools make their own: tempfile and
    the shutil it imports cost more at every start than all they make."""
    flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for _ in range(_NAME_TRIES):
        path = _new_name(directory, prefix, suffix)
        try:
            return os.open(path, flags, 0o666), path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no unused name for a new file", str(directory))


def new_directory(prefix: str, parent: PathLike | None = None) -> str:
    """The path of a new directory (mode 0700) made as tempfile.mkdtemp makes
    one: in parent, or else in the system's temporary directory (TMPDIR,
    TEMP or TMP, else /tmp, /var/tmp, /usr/tmp, else the working
    directory)."""
    if parent is not None:
        places = [os.fspath(parent)]
    else:
        places = [d for d in (os.environ.get(n) for n in ("TMPDIR", "TEMP", "TMP")) if d]
        places += ["/tmp", "/var/tmp", "/usr/tmp", os.getcwd()]
    error: OSError = FileExistsError(errno.EEXIST, "no unused name for a new directory")
    for place in places:
        for _ in range(_NAME_TRIES):
            path = _new_name(os.path.abspath(place), prefix, "")
            try:
                os.mkdir(path, 0o700)
                return path
            except FileExistsError as e:
                error = e
            except OSError as e:
                if parent is not None:
                    raise
                error = e
                break   # not a usable place: the next one
    raise error


@contextmanager
def replacing(path: PathLike, encoding: str = "ascii",
              binary: bool = False) -> Iterator[IO[Any]]:
    """A text stream whose content replaces path when the block ends without
    an exception. The stream is a new file created exclusively in the same
    directory (never through a planted name or symlink) and renamed over
    path; on any failure it is removed and path is left as it was."""
    path = Path(path)
    f: IO[Any] | None
    fd, tmp = new_file(path.parent, f".{path.name}.", ".tmp")
    f = None
    try:
        f = os.fdopen(fd, "wb") if binary else os.fdopen(fd, "w", encoding=encoding, newline="\n")
        yield f
        f.close()
        os.replace(tmp, path)
    except BaseException:
        # The failure that stopped the block is the one told: closing the
        # stream, which may fail to write what it holds, must not hide it.
        try:
            if f is not None:
                f.close()
            else:
                os.close(fd)
        except OSError:
            pass
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_text(path: PathLike, text: str, encoding: str = "ascii") -> None:
    with replacing(path, encoding) as f:
        f.write(text)


def write_bytes(path: PathLike, data: bytes) -> None:
    with replacing(path, binary=True) as f:
        f.write(data)


def copy_file(source: PathLike, target: PathLike) -> None:
    """Copies source to target through a new file renamed into place."""
    with open(source, "rb") as src, replacing(target, binary=True) as dst:
        append(src, dst)


def append(source: IO[bytes], target: IO[bytes]) -> None:
    """Appends the rest of the file source to the file target (binary
    streams, target flushed)."""
    while append_piece(source.fileno(), target.fileno(), 1 << 30):
        pass


def append_piece(source: int, target: int, size: int) -> int:
    """Appends at most size bytes more of the file open at source to the one
    open at target, each from its own offset: in the kernel where it can,
    else through a buffer. The bytes appended, 0 at the end of source."""
    try:
        return os.copy_file_range(source, target, size)
    except (AttributeError, OSError) as e:
        if isinstance(e, OSError) and e.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL,
                                                      errno.EOPNOTSUPP, errno.EBADF):
            raise
    block = memoryview(os.read(source, min(size, 1 << 20)))
    done = len(block)
    while block:
        block = block[os.write(target, block):]
    return done


def table_lines(data: bytes) -> list[str]:
    """The lines of a table's bytes as the programs read them: they end at a
    newline only (a carriage return is a blank to them)."""
    lines = data.decode("ascii", errors="replace").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def read_table_lines(path: PathLike) -> list[str]:
    """table_lines of the file at path; OSError when it cannot be read."""
    with open(path, "rb") as f:
        return table_lines(f.read())


def remove(path: PathLike) -> None:
    """Removes path if it is a file or a symlink (not following it)."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as e:
        if e.errno in (errno.EISDIR, errno.EPERM) and Path(path).is_dir():
            return  # a directory in the way is left for the program to meet
        raise


def open_regular(path: PathLike) -> io.BufferedReader:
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


def read_small(path: PathLike, limit: int = 1 << 26) -> bytes:
    """The bytes of a regular file of at most limit bytes; OSError otherwise."""
    with open_regular(path) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise OSError(errno.EFBIG, f"larger than {limit} bytes", str(path))
    return data


_blocks = threading.local()


def _blocks_of(f: io.BufferedReader) -> Iterator[memoryview]:
    """The blocks of the binary stream f to its end, each a view of one
    buffer of this thread (valid until the next block), so that reading a
    file allocates nothing."""
    buf: bytearray | None = getattr(_blocks, "buf", None)
    if buf is None:
        buf = _blocks.buf = bytearray(1 << 20)
    view = memoryview(buf)
    while True:
        n = f.readinto(buf)
        if not n:
            return
        yield view[:n]


def digest(path: PathLike) -> dict[str, Any]:
    """{"size": bytes, "sha256": hex} of a regular file; OSError otherwise."""
    lib = _rows()
    with open_regular(path) as f:
        if lib is not None:
            size, hexdigest = lib.sha256_fd(f.fileno())
            return {"size": size, "sha256": hexdigest}
        import hashlib
        h = hashlib.sha256()
        size = 0
        for block in _blocks_of(f):
            size += len(block)
            h.update(block)
    return {"size": size, "sha256": h.hexdigest()}


def digest_of(data: bytes) -> dict[str, Any]:
    """digest() of these bytes."""
    return {"size": len(data), "sha256": sha256_of(data)}


def sha256_of(data: bytes) -> str:
    """The SHA-256 of data in hexadecimal: by the compiled rows, which the
    study tools load anyway, else by hashlib (whose start costs more than
    the digests of a sweep's start)."""
    lib = _rows()
    if lib is not None:
        return lib.sha256(data)
    import hashlib
    return hashlib.sha256(data).hexdigest()


def _rows() -> Library | None:
    from . import native    # not at the top: native imports the modules that import this
    return native.library()


def count_lines(path: PathLike) -> int:
    """The lines of a file, the last one counted whether or not it ends in a
    line feed; OSError when it cannot be read."""
    count, last = 0, 10
    with open(path, "rb") as f:
        for block in _blocks_of(f):
            count += cast(bytearray, block.obj).count(b"\n", 0, len(block))
            last = block[-1]
    return count + (last != 10)


def change_of(path: PathLike, recorded: Mapping[str, Any]) -> str | None:
    """Why the file at path is not the recorded one, or None when it is."""
    try:
        now = digest(path)
    except FileNotFoundError:
        return f"{Path(path).name} is missing"
    except OSError as e:
        return f"{Path(path).name} cannot be read ({e.strerror or e})"
    if now["size"] != recorded.get("size"):
        return (f"{Path(path).name} changed ({recorded.get('size')} bytes recorded, "
                f"{now['size']} now)")
    if now["sha256"] != recorded.get("sha256"):
        return f"{Path(path).name} changed (same size, other content)"
    return None


class Locked(Exception):
    """Another process holds the lock (its pid is the message)."""


class LockFailed(Exception):
    """The lock file cannot be made or locked (the reason is the message)."""


LOCK_NAME = ".ws_sweep.lock"


def make_directory(path: Path, label: str) -> None:
    """Makes the directory path (and its parents) unless it is one already;
    UsageError, its text beginning with label, when it cannot be made."""
    if path.exists() and not path.is_dir():
        raise UsageError(f"{label}: not a directory")
    try:
        path.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise UsageError(f"{label}: cannot make the directory: {e.strerror or e}")


# The lock file holds two locks, both POSIX record locks, which a process
# holds alone and loses when it ends, however it ends: a forked process never
# inherits them. Byte 0, exclusive: the sweep (or merge) that owns the
# folder. Byte 1, shared: each worker process of that sweep, so that a sweep
# after one that died waits until the workers it left have ended.
_OWNER, _WORKERS = 0, 1
# How long a sweep waits for the workers of an ended sweep to end.
STRAGGLER_WAIT = 30.0


def _holder(fd: int, byte: int) -> int:
    """The pid of a process holding a lock that conflicts with an exclusive
    lock of byte, as the kernel tells it; 0 when it does not."""
    try:
        query = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, byte, 1, 0)
        answer = fcntl.fcntl(fd, fcntl.F_GETLK, query)
        kind, _, _, _, pid = struct.unpack("hhqqi", answer[:struct.calcsize("hhqqi")])
        return int(pid) if kind != fcntl.F_UNLCK and pid > 0 else 0
    except (OSError, struct.error, ValueError):
        return 0


def _shown_holder(fd: int, byte: int) -> str:
    pid = _holder(fd, byte)
    if pid:
        return str(pid)
    # A holder on another host (a shared file system) is not told: the pid it
    # wrote is.
    text = os.pread(fd, 64, 0).decode("ascii", "replace").split()
    return f"{text[0]}, as it wrote" if text and text[0].isdigit() else "unknown"


@contextmanager
def folder_lock(folder: PathLike,
                waiting: Callable[[int], None] | None = None) -> Iterator[int]:
    """Holds the exclusive lock of the study folder for the block; Locked
    (naming the live process that holds it) when another sweep has it. The
    workers of a sweep that ended, which may still be ending their runs, are
    waited for (waiting(pids) is called once when they are); yields the
    descriptor of the lock file, for worker_lock."""
    path = Path(folder) / LOCK_NAME
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK, 0o644)
    except OSError as e:
        raise LockFailed(f"cannot make {path}: {e.strerror or e}")
    try:
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise LockFailed(f"{path} is not a regular file")
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, _OWNER)
        except (BlockingIOError, PermissionError):
            raise Locked(_shown_holder(fd, _OWNER))
        except OSError as e:
            raise LockFailed(f"cannot lock {path}: {e.strerror or e}")
        deadline = time.monotonic() + STRAGGLER_WAIT
        told = False
        while True:
            try:
                fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, _WORKERS)
                fcntl.lockf(fd, fcntl.LOCK_UN, 1, _WORKERS)
                break
            except (BlockingIOError, PermissionError):
                pid = _holder(fd, _WORKERS)
                if time.monotonic() > deadline:
                    raise Locked(f"{pid or 'unknown'}, a worker of an ended sweep")
                if not told and waiting is not None:
                    waiting(pid)
                    told = True
                time.sleep(0.02)
            except OSError as e:
                raise LockFailed(f"cannot lock {path}: {e.strerror or e}")
        try:
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
        except OSError:
            pass  # the pid is only for the message of a second sweep elsewhere
        yield fd
    finally:
        os.close(fd)


def worker_lock(fd: int) -> None:
    """Takes the shared lock of a worker process of the sweep that holds the
    folder lock fd (inherited at fork); never released but by its end."""
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, _WORKERS)
    except OSError:
        pass  # the next sweep then cannot wait for this worker


# What a sweep or merge killed on its way leaves in a folder, made by
# replacing() or mkdtemp(): .NAME.XXXXXXXX.tmp beside NAME, and its parts.
_TEMPORARY_RE = re.compile(r"\.(.+)\.[A-Za-z0-9_]{8}\.tmp")
PARTS_PREFIX = ".ws_sweep.parts."


def leftovers(folder: PathLike, names: set[str] | frozenset[str],
              parts: bool = False) -> list[str]:
    """The temporary files of the names (and, with parts, the part folders)
    that an ended sweep left in folder."""
    try:
        entries = os.listdir(folder)
    except OSError:
        return []
    out = []
    for e in sorted(entries):
        m = _TEMPORARY_RE.fullmatch(e)
        if (m and m.group(1) in names) or (parts and e.startswith(PARTS_PREFIX)):
            out.append(e)
    return out


def remove_tree(path: PathLike, ignore_errors: bool = True) -> None:
    """Removes a directory and what it holds, as shutil.rmtree does; an
    empty one (as a sweep's own are at its end) without importing shutil,
    whose start costs more than the removal."""
    try:
        os.rmdir(path)
        return
    except FileNotFoundError:
        if ignore_errors:
            return
        raise
    except OSError:
        pass
    import shutil
    shutil.rmtree(path, ignore_errors=ignore_errors)


def remove_leftovers(folder: PathLike, entries: list[str]) -> list[str]:
    """Removes the leftovers named (a part folder with what it holds, a
    symlink by that name itself); the names removed."""
    removed = []
    for e in entries:
        p = os.path.join(folder, e)
        try:
            if os.path.isdir(p) and not os.path.islink(p):
                remove_tree(p, ignore_errors=False)
            else:
                os.unlink(p)
            removed.append(e)
        except FileNotFoundError:
            pass
        except OSError:
            pass  # it stays, and the sweep goes on without it
    return removed
