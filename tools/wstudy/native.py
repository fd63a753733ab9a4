"""The compiled row code (libws_rows.so, built from tools/rows), loaded with
ctypes: a scan's table as rows of a long-form table, its whole-group
reduction as rows of groups.tsv, and the replay of a pick, each from the
bytes of a table to bytes, exactly as the Python code of runs.py and
replay.py gives them (that code is the reference, and the fallback when the
library is absent).

The library is looked for beside this package (where it is installed), then
in the build trees of the source tree this package belongs to (the one
called "release" first, then the most recently built). WSTUDY_PYTHON_ROWS=1
in the environment keeps to the Python code."""

import ctypes
import os
from pathlib import Path

from . import programs

NAME = "libws_rows.so"
INTERFACE = 2           # the ws_rows_interface() this package speaks
ENDS = ("completed", "end of file", "row limit", "unreadable row")
KINDS = {ord("m"): "matched", ord("c"): "carried", ord("p"): "placeholder"}
INT64 = (-(1 << 63), (1 << 63) - 1)


class Library:
    """The functions of one loaded library."""

    def __init__(self, path):
        lib = ctypes.CDLL(str(path))
        if lib.ws_rows_interface() != INTERFACE:
            raise OSError(0, "it is of another version of these tools")
        out = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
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
        lib.ws_rows_free.argtypes = [ctypes.c_void_p]
        lib.ws_rows_free.restype = None
        self.lib, self.path = lib, Path(path)

    def _take(self, p, n):
        try:
            return ctypes.string_at(p, n.value)
        finally:
            self.lib.ws_rows_free(p)

    def _rows(self, f, data, value):
        p, n = ctypes.c_void_p(), ctypes.c_size_t()
        v = value.encode("ascii")
        _check(f(data, len(data), v, len(v), ctypes.byref(p), ctypes.byref(n)))
        return self._take(p, n)

    def table_rows(self, data, value):
        """runs._table_rows_python(data, value)."""
        return self._rows(self.lib.ws_rows_table, data, value)

    def group_rows(self, data, value):
        """The bytes of the run's rows of groups.tsv, runs.group_rows of a
        table of these bytes written as write_parts writes them."""
        return self._rows(self.lib.ws_rows_groups, data, value)

    def replay(self, pick, data, n):
        """(the lines of Wout.dat, their kinds, how the replay ended) of the
        replay of pick on a W.dat of these bytes and this N."""
        return self._replay(self.lib.ws_rows_replay, pick, (data, len(data)), n)

    def _replay(self, f, pick, source, n):
        text, tn = ctypes.c_void_p(), ctypes.c_size_t()
        kinds, kn = ctypes.c_void_p(), ctypes.c_size_t()
        end = ctypes.c_int()
        _check(f(0 if pick == "rpick" else 1, *source, n, ctypes.byref(text), ctypes.byref(tn),
                 ctypes.byref(kinds), ctypes.byref(kn), ctypes.byref(end)))
        lines = self._take(text, tn).decode("ascii").split("\n")
        lines.pop()
        return lines, [KINDS[k] for k in self._take(kinds, kn)], ENDS[end.value]

    # The same from files open for reading (read from where they stand to
    # their end) to files open for writing: the rows are written straight to
    # the file, and no table is held by Python. OSError for a read or a
    # write that fails, MemoryError when memory runs out.

    def table_rows_to(self, source, value, target):
        v = value.encode("ascii")
        _check(self.lib.ws_rows_table_fd(source.fileno(), v, len(v), target.fileno()))

    def group_rows_to(self, source, value, target):
        v = value.encode("ascii")
        _check(self.lib.ws_rows_groups_fd(source.fileno(), v, len(v), target.fileno()))

    def replay_from(self, pick, source, n):
        return self._replay(self.lib.ws_rows_replay_fd, pick, (source.fileno(),), n)


def _check(status):
    if status == -1:
        raise MemoryError()
    if status != 0:
        raise OSError(status, os.strerror(status))


def candidates():
    """Where the library may be, in the order it is looked for."""
    built = []
    for tree in programs._build_trees():
        p = tree / "tools" / "rows" / NAME
        try:
            built.append((tree.name != "release", -p.stat().st_mtime, p))
        except OSError:
            pass
    return [Path(__file__).resolve().parent / NAME] + [p for *_, p in sorted(built)]


def load(path=None):
    """(Library, None), or (None, why the Python rows are used)."""
    if os.environ.get("WSTUDY_PYTHON_ROWS", "") not in ("", "0") and path is None:
        return None, "WSTUDY_PYTHON_ROWS is set"
    paths = [Path(path)] if path is not None else candidates()
    why = f"{NAME} not found (build the project)"
    for p in paths:
        if not p.is_file():
            continue
        try:
            return Library(p), None
        except (OSError, AttributeError) as e:
            why = f"{p} cannot be loaded ({e.strerror if isinstance(e, OSError) and e.strerror else e})"
    return None, why


_loaded = None


def library():
    """The library of this process, loaded once; None for the Python rows."""
    global _loaded
    if _loaded is None:
        _loaded = load()
    return _loaded[0]


def described():
    """How the rows are made, in a few words, for the opening line of a sweep."""
    library()
    lib, why = _loaded
    return f"rows by {lib.path}" if lib is not None else f"rows by the Python code: {why}"
