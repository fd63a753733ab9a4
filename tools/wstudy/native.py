"""The compiled row code (libws_rows.so, built from tools/rows with the
programs, or by pip install through setup.py), loaded with ctypes: a
scan's table as rows of a long-form table, its whole-group reduction as
rows of groups.tsv, the replay of a pick by the programs' own pick core,
each from the bytes of a table to bytes, and the programs' row layouts and
number reader. The tools require it: without
it they end with one line saying so (required()).

The library is looked for beside this package (where it is installed), then
in the build trees of the source tree this package belongs to (the one
called "release" first, then the most recently built)."""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import IO, Any, Callable, NamedTuple, Union

from . import programs
from .errors import UsageError

NAME = "libws_rows.so"
INTERFACE = 5           # the ws_rows_interface() this package speaks
ENDS = ("completed", "end of file", "row limit", "unreadable row")
KINDS = {ord("m"): "matched", ord("c"): "carried", ord("p"): "placeholder"}
INT64 = (-(1 << 63), (1 << 63) - 1)

# (the lines of Wout.dat, their kinds, how the passes ended)
Replay = tuple[list[str], list[str], str]
# (key, program, parameter, ((width, decimals), ...), (column, ...)) of a table
LayoutRow = tuple[str, str, str, tuple[tuple[int, int], ...], tuple[str, ...]]


class TablePass(NamedTuple):
    """What one pass over a table gives (Library.table_pass). A digest is
    {"size": bytes, "sha256": hex}, as files.digest gives it; an error is
    the errno of what failed, 0 for none."""
    digest: dict[str, Any]      # of the table
    lines: int                  # its lines, as files.count_lines counts them
    rows: dict[str, Any]        # of its rows of the long-form table, as written
    groups: dict[str, Any]      # of its rows of groups.tsv, as written
    replay: Replay | None       # of the pick asked for
    read_error: int
    copy_error: int
    rows_error: int
    groups_error: int


class Library:
    """The functions of one loaded library."""

    def __init__(self, path: Union[str, os.PathLike[str]]) -> None:
        lib = ctypes.CDLL(str(path))
        if lib.ws_rows_interface() != INTERFACE:
            raise OSError(0, "it is of another version of these tools")
        out: list[Any] = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
        for name in ("ws_rows_table", "ws_rows_groups"):
            f = getattr(lib, name)
            f.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t] + out
            f.restype = ctypes.c_int
        lib.ws_rows_replay.argtypes = ([ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_int64] + out + out
                                       + [ctypes.POINTER(ctypes.c_int)])
        lib.ws_rows_replay.restype = ctypes.c_int
        for name in ("ws_rows_table_fd", "ws_rows_groups_fd"):
            f = getattr(lib, name)
            f.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
            f.restype = ctypes.c_int
        lib.ws_rows_replay_fd.argtypes = ([ctypes.c_int, ctypes.c_int, ctypes.c_int64] + out + out
                                          + [ctypes.POINTER(ctypes.c_int)])
        lib.ws_rows_replay_fd.restype = ctypes.c_int
        pass_args: list[Any] = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int64,
                                ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p,
                                ctypes.POINTER(ctypes.c_int)]
        lib.ws_rows_pass.argtypes = pass_args + out + out + [ctypes.POINTER(ctypes.c_int)]
        lib.ws_rows_pass.restype = ctypes.c_int
        lib.ws_rows_layouts.argtypes = out
        lib.ws_rows_layouts.restype = ctypes.c_int
        lib.ws_rows_read_real.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(ctypes.c_float)]
        lib.ws_rows_read_real.restype = ctypes.c_int
        lib.ws_rows_free.argtypes = [ctypes.c_void_p]
        lib.ws_rows_free.restype = None
        lib.ws_rows_sha256.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
        lib.ws_rows_sha256.restype = None
        lib.ws_rows_sha256_fd.argtypes = [ctypes.c_int, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_uint64)]
        lib.ws_rows_sha256_fd.restype = ctypes.c_int
        self.lib, self.path = lib, Path(path)

    def _take(self, p: ctypes.c_void_p, n: ctypes.c_size_t) -> bytes:
        try:
            return ctypes.string_at(p, n.value)
        finally:
            self.lib.ws_rows_free(p)

    def _rows(self, f: Callable[..., int], data: bytes, value: str) -> bytes:
        p, n = ctypes.c_void_p(), ctypes.c_size_t()
        v = value.encode("ascii")
        _check(f(data, len(data), v, len(v), ctypes.byref(p), ctypes.byref(n)))
        return self._take(p, n)

    def table_rows(self, data: bytes, value: str) -> bytes:
        """The rows of a long-form table of a scan's table of these bytes:
        the parameter, then the fields apart by tabs, a field of asterisks
        as nan (a line without fields: the parameter alone)."""
        return self._rows(self.lib.ws_rows_table, data, value)

    def group_rows(self, data: bytes, value: str) -> bytes:
        """The bytes of the run's rows of groups.tsv, runs.group_rows of a
        table of these bytes written as write_parts writes them."""
        return self._rows(self.lib.ws_rows_groups, data, value)

    def sha256(self, data: bytes) -> str:
        """The SHA-256 of data, in hexadecimal."""
        out = ctypes.create_string_buffer(32)
        self.lib.ws_rows_sha256(data, len(data), out)
        return out.raw.hex()

    def sha256_fd(self, fd: int) -> tuple[int, str]:
        """(size, SHA-256 in hexadecimal) of what fd reads to its end;
        OSError for a read that fails."""
        out, size = ctypes.create_string_buffer(32), ctypes.c_uint64()
        _check(self.lib.ws_rows_sha256_fd(fd, out, ctypes.byref(size)))
        return size.value, out.raw.hex()

    def layouts(self) -> list[LayoutRow]:
        """[(key, program, parameter, ((width, decimals), ...), (column, ...))]
        of the tables, as the programs write them."""
        p, n = ctypes.c_void_p(), ctypes.c_size_t()
        _check(self.lib.ws_rows_layouts(ctypes.byref(p), ctypes.byref(n)))
        out: list[LayoutRow] = []
        for line in self._take(p, n).decode("ascii").splitlines():
            key, program, parameter, fields, columns = line.split("\t")
            out.append((key, program, parameter,
                        tuple(_field(f) for f in fields.split()),
                        tuple(columns.split())))
        return out

    def read_real(self, text: Union[str, bytes]) -> float:
        """The binary32 value of a field as the programs read it, as a
        Python float; ValueError for a field they refuse."""
        b = text.encode("ascii", errors="replace") if isinstance(text, str) else text
        v = ctypes.c_float()
        if not self.lib.ws_rows_read_real(b, len(b), ctypes.byref(v)):
            raise ValueError(f"not a real as the programs read one: {text!r}")
        return v.value

    def replay(self, pick: str, data: bytes, n: int) -> Replay:
        """(the lines of Wout.dat, their kinds, how the replay ended) of the
        replay of pick on a W.dat of these bytes and this N."""
        return self._replay(self.lib.ws_rows_replay, pick, (data, len(data)), n)

    def _replay(self, f: Callable[..., int], pick: str, source: tuple[Any, ...],
                n: int) -> Replay:
        text, tn = ctypes.c_void_p(), ctypes.c_size_t()
        kinds, kn = ctypes.c_void_p(), ctypes.c_size_t()
        end = ctypes.c_int()
        _check(f(0 if pick == "rpick" else 1, *source, n, ctypes.byref(text), ctypes.byref(tn),
                 ctypes.byref(kinds), ctypes.byref(kn), ctypes.byref(end)))
        return self._replayed(text, tn, kinds, kn, end)

    def _replayed(self, text: ctypes.c_void_p, tn: ctypes.c_size_t, kinds: ctypes.c_void_p,
                  kn: ctypes.c_size_t, end: ctypes.c_int) -> Replay:
        lines = self._take(text, tn).decode("ascii").split("\n")
        lines.pop()
        return lines, [KINDS[k] for k in self._take(kinds, kn)], ENDS[end.value]

    def table_pass(self, source: IO[bytes], value: str, copy: IO[bytes] | None = None,
                   rows: IO[bytes] | None = None, groups: IO[bytes] | None = None,
                   pick: str | None = None, n: int = 0) -> TablePass:
        """One pass over the table open in source (binary, read from where
        it stands to its end): its digest and lines; its bytes written to
        copy, its rows of the long-form table (table_rows_to) to rows and of
        groups.tsv (group_rows_to) to groups, each byte that is no printable
        ASCII, tab or line feed written \\xHH; the replay of pick with this
        N (replay_from). Each file left out is not written. A read or a
        write that fails is told in the errors, and what depends on it is
        then not to be used; MemoryError when memory runs out."""
        v = value.encode("ascii")
        sizes = (ctypes.c_uint64 * 4)()
        digests = ctypes.create_string_buffer(96)
        errors = (ctypes.c_int * 4)()
        text, tn = ctypes.c_void_p(), ctypes.c_size_t()
        kinds, kn = ctypes.c_void_p(), ctypes.c_size_t()
        end = ctypes.c_int()
        _check(self.lib.ws_rows_pass(
            source.fileno(), v, len(v), -1 if copy is None else copy.fileno(),
            -1 if rows is None else rows.fileno(), -1 if groups is None else groups.fileno(),
            -1 if pick is None else 0 if pick == "rpick" else 1, n, sizes, digests, errors,
            ctypes.byref(text), ctypes.byref(tn), ctypes.byref(kinds), ctypes.byref(kn),
            ctypes.byref(end)))
        replay = self._replayed(text, tn, kinds, kn, end) if pick is not None else None
        raw = digests.raw
        return TablePass({"size": sizes[0], "sha256": raw[:32].hex()}, sizes[1],
                         {"size": sizes[2], "sha256": raw[32:64].hex()},
                         {"size": sizes[3], "sha256": raw[64:].hex()}, replay, *errors)

    # The same from files open for reading (read from where they stand to
    # their end) to files open for writing: the rows are written straight to
    # the file, and no table is held by Python. OSError for a read or a
    # write that fails, MemoryError when memory runs out.

    def table_rows_to(self, source: IO[bytes], value: str, target: IO[bytes]) -> None:
        v = value.encode("ascii")
        _check(self.lib.ws_rows_table_fd(source.fileno(), v, len(v), target.fileno()))

    def group_rows_to(self, source: IO[bytes], value: str, target: IO[bytes]) -> None:
        v = value.encode("ascii")
        _check(self.lib.ws_rows_groups_fd(source.fileno(), v, len(v), target.fileno()))

    def replay_from(self, pick: str, source: IO[bytes], n: int) -> Replay:
        return self._replay(self.lib.ws_rows_replay_fd, pick, (source.fileno(),), n)


def _field(text: str) -> tuple[int, int]:
    """(width, decimals) of a field written w.d."""
    width, decimals = text.split(".")
    return int(width), int(decimals)


def _check(status: int) -> None:
    if status == -1:
        raise MemoryError()
    if status != 0:
        raise OSError(status, os.strerror(status))


def candidates() -> list[Path]:
    """Where the library may be, in the order it is looked for."""
    built: list[tuple[bool, float, Path]] = []
    for tree in programs._build_trees():
        p = tree / "tools" / "rows" / NAME
        try:
            built.append((tree.name != "release", -p.stat().st_mtime, p))
        except OSError:
            pass
    return [Path(__file__).resolve().parent / NAME] + [p for *_, p in sorted(built)]


def load(path: Union[str, os.PathLike[str], None] = None
         ) -> tuple[Library | None, str | None]:
    """(Library, None), or (None, why it cannot be used)."""
    paths = [Path(path)] if path is not None else candidates()
    why = f"{NAME} not found"
    for p in paths:
        if not p.is_file():
            continue
        try:
            return Library(p), None
        except (OSError, AttributeError) as e:
            reason = e.strerror if isinstance(e, OSError) and e.strerror else e
            why = f"{p} cannot be loaded ({reason})"
    return None, why


_loaded: tuple[Library | None, str | None] | None = None


def library() -> Library | None:
    """The library of this process, loaded once; None when it cannot be."""
    global _loaded
    if _loaded is None:
        _loaded = load()
    return _loaded[0]


def required() -> Library:
    """The library of this process; UsageError saying why it is missing."""
    lib = library()
    if lib is None:
        why = _loaded[1] if _loaded is not None else f"{NAME} not found"
        raise UsageError(f"the compiled rows are needed and cannot be used: {why}; "
                         "they are built with the programs (cmake --build --preset release) "
                         "and installed beside these tools")
    return lib


def described() -> str:
    """How the rows are made, in a few words, for the opening line of a sweep."""
    return f"rows by {required().path}"
