"""The making of a run's rows of the study's long-form tables, and the
replay of its pick, by the compiled rows (tools/rows)."""

from __future__ import annotations

import errno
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


def table_pass(source: IO[bytes], value: str, copy: IO[bytes] | None = None,
               rows: IO[bytes] | None = None, groups: IO[bytes] | None = None,
               pick: str | None = None, n: int = 0) -> native.TablePass:
    """One pass of the compiled rows over the table open in source
    (native.Library.table_pass)."""
    result: native.TablePass = _compiled(native.required().table_pass, source, value, copy,
                                         rows, groups, pick, _int64(n))
    return result


def _raise_errors(result: native.TablePass) -> None:
    """OSError for the first read or write of a pass that failed."""
    for error in (result.read_error, result.rows_error, result.groups_error):
        if error:
            raise OSError(error, os.strerror(error))


def wout_rows(value: str, lines: list[str], kinds: list[str]) -> bytes:
    """The bytes of a run's rows of Wout.tsv: the lines of its Wout.dat with
    their kinds, shown as in every part."""
    v = value + "\t"
    text = "".join(v + _fields(line) + "\t" + kind + "\n" for line, kind in zip(lines, kinds))
    return _shown(text.encode("ascii", errors="replace"))


def write_parts(task: RunTask, rec: RunRecord, prefix: str) -> dict[str, str]:
    """Writes the run's rows of each table to prefix.STEM, a new file;
    {stem: path}. OSError when a table cannot be read or a part written,
    the parts made so far then removed. The compiled rows go from each
    table's file straight to its part, so the process holds no table as
    Python objects."""
    parts: dict[str, str] = {}
    try:
        return _write_parts(task, rec, prefix, parts)
    except BaseException:
        for path in parts.values():
            try:
                os.unlink(path)
            except OSError:
                pass
        raise


def _write_parts(task: RunTask, rec: RunRecord, prefix: str,
                 parts: dict[str, str]) -> dict[str, str]:
    scan = SCANS[task.scan]
    rundir = Path(task.rundir)
    for name in scan.files:
        stem, source = name[:-4], rundir / name
        path = f"{prefix}.{stem}"
        if not source.is_file():    # no rows
            with open(path, "xb"):
                parts[stem] = path
            continue
        with open(source, "rb") as src, open(path, "xb") as f:
            parts[stem] = path
            _raise_errors(table_pass(src, task.value, rows=f))
    if not task.pick:
        return parts
    wout, path = rundir / PICK_OUTPUT, f"{prefix}.Wout"
    with open(path, "xb") as f:
        parts["Wout"] = path
        if rec.kinds is not None and wout.is_file():
            f.write(wout_rows(task.value, list(_lines(wout)), rec.kinds))
    path = f"{prefix}.groups"
    with open(rundir / scan.table, "rb") as src, open(path, "xb") as f:
        parts["groups"] = path
        _raise_errors(table_pass(src, task.value, groups=f))
    return parts


# A byte that no field of a table may hold as it is.
_UNSHOWN_RE = re.compile(rb"[^\t\n\x20-\x7e]")


def _shown(data: bytes) -> bytes:
    """The bytes of a part, each byte of a field that is not printable ASCII
    (a table of a program that wrote one) rewritten \\xHH, as in
    summary.tsv."""
    if _UNSHOWN_RE.search(data) is None:
        return data
    return _UNSHOWN_RE.sub(lambda c: b"\\x%02X" % c.group()[0], data)
