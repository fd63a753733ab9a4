"""The making of a run's rows of the study's long-form tables, and the
replay of its pick, by the compiled rows (tools/rows)."""

from __future__ import annotations

import errno
import mmap
import os
import re
from pathlib import Path
from typing import IO, Any, Callable, Iterator

from . import native
from .programs import PICK_OUTPUT, SCANS
from .record import RunRecord, RunTask


def _fields(line: str) -> str:
    """The fields of a line of a table, tab-separated; a field of asterisks
    (a value too wide for it) becomes nan."""
    fields = line.split()
    if "*" in line:
        fields = ["nan" if f.startswith("*") else f for f in fields]
    return "\t".join(fields)


def _lines(path: str | os.PathLike[str]) -> Iterator[str]:
    """The lines of a table, one at a time, as the replay reads them."""
    with open(path, "rb") as f:
        for raw in f:
            yield raw.decode("ascii", errors="replace").rstrip("\r\n")


def _compiled(call: Callable[..., Any], *args: Any) -> Any:
    """A call of the compiled rows; its failure is an OSError, as one of the
    files would be."""
    try:
        return call(*args)
    except MemoryError:
        raise OSError(errno.ENOMEM, f"{os.strerror(errno.ENOMEM)} (in the compiled rows)")


def _int64(n: int) -> int:
    """N within the int64 the compiled replay takes: beyond int32 the
    passes end as at its bounds (see tools/rows)."""
    return min(max(n, native.INT64[0]), native.INT64[1])


def replay_table(pick: str, data: bytes, n: int) -> Any:
    """(the lines of Wout.dat, their kinds, how the passes ended) of pick on
    a W.dat of these bytes and this N, by the programs' own pick core."""
    return _compiled(native.required().replay, pick, data, _int64(n))


def replay_from(pick: str, table: IO[bytes], n: int) -> Any:
    """replay_table of the W.dat open in table (a binary stream); OSError
    when it cannot be read."""
    return _compiled(native.required().replay_from, pick, table, _int64(n))


def _write_rows(compiled: str, source: IO[bytes], value: str, target: IO[bytes]) -> None:
    """The rows of the table open in source written to target by the
    compiled rows, straight from file to file."""
    _compiled(getattr(native.required(), compiled), source, value, target)


def write_parts(task: RunTask, rec: RunRecord, prefix: str) -> dict[str, str]:
    """Writes the run's rows of each table to prefix.STEM, a new file;
    {stem: path}. OSError when a table cannot be read or a part written.
    The compiled rows go from each table's file straight to its part, so
    the process holds no table as Python objects."""
    scan = SCANS[task.scan]
    rundir = Path(task.rundir)
    parts = {}
    v = task.value + "\t"
    for name in scan.files:
        stem, source = name[:-4], rundir / name
        path = f"{prefix}.{stem}"
        if not source.is_file():    # no rows
            with open(path, "xb"):
                parts[stem] = path
            continue
        with open(source, "rb") as src, open(path, "xb") as f:
            parts[stem] = path
            _write_rows("table_rows_to", src, task.value, f)
    if not task.pick:
        return _shown_parts(parts)
    wout, path = rundir / PICK_OUTPUT, f"{prefix}.Wout"
    with open(path, "x", encoding="ascii", errors="replace", newline="\n") as f:
        parts["Wout"] = path
        if rec.kinds is not None and wout.is_file():
            for line, kind in zip(_lines(wout), rec.kinds):
                f.write(v + _fields(line) + "\t" + kind + "\n")
    path = f"{prefix}.groups"
    with open(rundir / scan.table, "rb") as src, open(path, "xb") as f:
        parts["groups"] = path
        _write_rows("group_rows_to", src, task.value, f)
    return _shown_parts(parts)


# A byte that no field of a table may hold as it is.
_UNSHOWN_RE = re.compile(rb"[^\t\n\x20-\x7e]")


def _shown_parts(parts: dict[str, str]) -> dict[str, str]:
    """The parts, each byte of a field that is not printable ASCII (a table
    of a program that wrote one) rewritten \\xHH, as in summary.tsv."""
    for path in parts.values():
        with open(path, "r+b") as f:
            if os.fstat(f.fileno()).st_size == 0:
                continue
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
                if _UNSHOWN_RE.search(m) is None:
                    continue
                data = _UNSHOWN_RE.sub(lambda c: b"\\x%02X" % c.group()[0], m)
            f.seek(0)
            f.write(data)
            f.truncate()
    return parts
