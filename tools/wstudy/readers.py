"""The readers of ws_plot: the study a table belongs to, the tables of the
programs (.dat) and of a study (.tsv), read in blocks, never whole."""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Optional, Union, cast

from . import cli, files, layouts, manifest
from .errors import Refused
from .plotcommon import BLOCK, KINDS, NA_TEXTS, NL, article, warn_of
from .programs import PICK_TABLE, SCANS
from .record import DEFAULT_PICK_N, RECORD, read_record
from .rows import replay_table

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    from .layouts import Layout
    from .record import RunRecord
    from .series import Sink


@dataclass
class Study:
    """The sweep a table comes from: its folder, its values in order and
    what summary.tsv says of each."""
    folder: Path
    scan: str
    parameter: str
    values: list[str]           # the values this folder holds, in order
    identity: str               # the sweep's identity, in one line
    # {value: (status, table_rows)}
    outcome: dict[str, tuple[str, str]] = field(default_factory=dict)
    # The run folders named by the .dat tables given, when only those are
    # drawn (None: the whole study, as from its .tsv tables).
    scope: Optional[set[str]] = None

    def in_scope(self) -> list[str]:
        if self.scope is None:
            return self.values
        dir_name = SCANS[self.scan].dir_name
        return [v for v in self.values if dir_name(v) in self.scope]

    def why_missing(self, value: str) -> str:
        status, rows = self.outcome.get(value, ("incomplete", None))
        if status == "failed":
            return "failed"
        if status == "incomplete":
            return "incomplete"
        if rows == "0":
            return "empty"
        return "nothing"


STUDIES: dict[Path, Optional[Study]] = {}


def study_of(folder: Union[str, os.PathLike[str]]) -> Optional[Study]:
    """The study whose sweep.json is in folder, or None."""
    folder = Path(folder).absolute()
    if folder in STUDIES:
        return STUDIES[folder]
    study = None
    try:
        data = manifest.read(folder)
    except (OSError, ValueError):
        data = None
    if data is not None:
        k, n = data["shard"]
        values = data["values"][k - 1::n]
        param = "alpha" if data["scan"] == "rscan" else "r"
        what = data["scan"] + (f" then {'rpick' if data['scan'] == 'rscan' else 'apick'} "
                               f"(N={data['N']})" if data["pick"] else "")
        ident = (f"{what}, {data['count']} values, values sha256 {data['values_sha256'][:16]}"
                 + (f", slice {k} of {n}" if n > 1 else ""))
        study = Study(folder, data["scan"], param, values, ident)
        try:
            blocks = tsv_blocks(folder / "summary.tsv", None, (0, 1, 3),
                                header_check=lambda h: h[1:4] == ["status", "scan_rows",
                                                                  "table_rows"])
            next(blocks)
            for _, cols in blocks:
                for v, s, t in zip(*cols):
                    study.outcome[v.decode()] = (s.decode(), t.decode())
        except (Refused, OSError, UnicodeDecodeError):
            study.outcome = {}
    STUDIES[folder] = study
    return study


@dataclass
class Meta:
    """What a series is: its axes, its parameter value, where it comes from."""
    x: str
    y: str
    param: Optional[str]    # the parameter's name (alpha or r), None if unknown
    value: Optional[str]    # its value as written, None if unknown
    name: str               # where it comes from (shown when value is None)
    pick: bool = False      # rows of a pick, told apart by kind
    groups: bool = False    # rows of groups.tsv
    summary: bool = False   # the parameter itself on the x axis
    study: Optional[Study] = None


def _record_beside(path: Union[str, os.PathLike[str]],
                   layout: Layout) -> Optional[RunRecord]:
    """The run record of the directory of path, when it speaks for this file;
    else None, with a warning saying why."""
    rundir = Path(path).absolute().parent
    rec_path = rundir / RECORD
    if not os.path.lexists(rec_path):
        warn_of(f"no {RECORD} beside it", f"{path}: no {RECORD} beside it: drawn under its "
                "path, parameter unknown")
        return None
    rec, why = read_record(rec_path)
    if rec is None:
        assert why is not None      # read_record says why it gives no record
        warn_of(f"the {RECORD} beside it cannot be used",
                f"{path}: the {RECORD} beside it cannot be used "
                f"({why.removeprefix('its ')}): drawn under its path")
        return None
    ident = rec.identity if isinstance(rec.identity, dict) else {}
    progs = {ident.get("scan")} | ({"rpick" if ident.get("scan") == "rscan" else "apick"}
                                   if ident.get("pick") else set())
    if layout.program not in progs or rec.parameter != layout.parameter:
        warn_of(f"the {RECORD} beside it is of another program",
                f"{path}: the {RECORD} beside it is of a run of {ident.get('scan')}, not of "
                f"{layout.program}: drawn under its path")
        return None
    name = Path(path).name
    recorded = rec.files.get(name) if isinstance(rec.files, dict) else None
    if recorded is None or files.change_of(path, recorded):
        warn_of("changed since the run",
                f"{path}: not the {name} its {RECORD} records (changed since the run): drawn "
                "under its path")
        return None
    return rec


def kinds_of_wout(pick: str, wout_lines: Iterable[str], table: bytes,
                  n: int) -> Optional[list[str]]:
    """Kinds of the rows of a Wout.dat, replayed from its W.dat (its bytes);
    None when the replay does not give that Wout.dat, so the kinds would be
    guesses."""
    lines, kinds, _ = replay_table(pick, table, n)
    if lines != list(wout_lines):
        return None
    return cast(list[str], kinds)


def _kinds_of_pick(path: Union[str, os.PathLike[str]], layout: Layout,
                   rec: Optional[RunRecord], rows: Sequence[Sequence[str]],
                   quiet: bool) -> Optional[list[str]]:
    rundir = Path(path).absolute().parent
    n = DEFAULT_PICK_N
    if rec is not None and isinstance(rec.identity.get("N"), int):
        n = rec.identity["N"]
    if rec is not None and isinstance(rec.kinds, list) and len(rec.kinds) == len(rows) \
            and all(k in KINDS for k in rec.kinds):
        return rec.kinds
    if (rundir / PICK_TABLE).is_file():
        try:
            wout = files.read_table_lines(path)
            return kinds_of_wout(layout.program, wout, (rundir / PICK_TABLE).read_bytes(), n)
        except OSError:
            pass
    if not quiet:
        warn_of("every row drawn as matched", f"{path}: no W.dat beside it that gives these "
                "rows: every row is drawn as matched")
    return None


class DatSource:
    """A .dat table of one of the programs: one series."""

    rec: Optional[RunRecord]

    def __init__(self, path: str, ycol: str, ccol: Optional[str],
                 max_bytes: Optional[int]) -> None:
        self.path, self.ycol, self.ccol, self.max_bytes = path, ycol, ccol, max_bytes

    def read(self, sink: Sink, quiet: bool = False) -> None:
        import numpy as np
        # A table of the programs is read whole: it has a limit by default.
        layout, rows = layouts.read_rows(self.path, self.max_bytes or layouts.DEFAULT_MAX_BYTES)
        if layout is None:
            # Emptied between the look at its size and the reading.
            raise Refused("it is empty: a table with no rows")
        cols = layout.columns
        for c in (self.ycol, self.ccol):
            if c is not None and c not in cols:
                raise Refused(f"{article(layout.key)} table has no column {c} "
                              f"(it has {', '.join(cols)})")
        if self.ycol == cols[0]:
            raise Refused(f"--y {self.ycol} is the x axis of this table")
        rec = _record_beside(self.path, layout) if not quiet else self._rec(layout)
        self.rec = rec
        kinds = _kinds_of_pick(self.path, layout, rec, rows, quiet) if layout.is_pick else None
        study = study_of(Path(self.path).absolute().parent.parent) if rec else None

        def column(name: str) -> npt.NDArray[np.float64]:
            i = cols.index(name)
            return np.array([np.nan if (v := layouts.number(f[i])) is None else v for f in rows])

        meta = Meta(cols[0], self.ycol, layout.parameter, rec.value if rec else None,
                    str(self.path), pick=layout.is_pick, study=study)
        k = np.array([KINDS.index(t) for t in kinds], dtype=np.int8) if kinds else \
            np.zeros(len(rows), dtype=np.int8)
        sink.add(sink.series(meta), column(cols[0]), column(self.ycol), k,
                 column(self.ccol) if self.ccol else None)

    def _rec(self, layout: Layout) -> Optional[RunRecord]:
        # The second reading (the density) repeats no warning.
        saved = cli.say
        cli.say = lambda *a, **k: None
        try:
            return _record_beside(self.path, layout)
        finally:
            cli.say = saved


def tsv_blocks(path: Union[str, os.PathLike[str]], max_bytes: Optional[int],
               wanted: Union[Iterable[int], Callable[[list[str]], Iterable[int]]],
               header_check: Optional[Callable[[list[str]], bool]] = None,
               max_line: int = 1 << 16) -> Iterator[tuple[Any, Any]]:
    """Reads a table with a header line in blocks: yields (header, None) once,
    then (first line number, [column of fields]) for the columns wanted (an
    iterable of indices, or a function of the header giving them). Fields are
    bytes. Refused names the line of a damaged row."""
    if max_bytes is not None:
        layouts.check_size(path, max_bytes)
    what = "a table of tab-separated fields"
    try:
        f = open(path, "rb")
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    with f:
        try:
            raw = f.readline(max_line + 2)
        except OSError as e:
            raise Refused(f"cannot read it: {e.strerror or e}")
        if not raw:
            raise Refused("it is empty")
        if not raw.endswith(b"\n"):
            raise Refused(f"line 1 is longer than {max_line} characters: not {what}"
                          if len(raw) > max_line else f"not {what}: its last line has no line end")
        if not raw.isascii():
            raise Refused(f"line 1 is not plain ASCII text: not {what}")
        header = raw[:-1].decode("ascii").split("\t")
        if len(set(header)) != len(header) or "" in header:
            raise Refused("line 1 is not a header of distinct column names")
        if header_check is not None and not header_check(header):
            raise Refused("its header is not the one expected")
        idx = list(wanted(header) if callable(wanted) else wanted)
        yield header, None
        nc = len(header)
        n = 1                       # lines read so far
        rest = b""
        while True:
            try:
                buf = f.read(BLOCK)
            except OSError as e:
                raise Refused(f"cannot read it: {e.strerror or e}")
            if not buf:
                if rest:
                    if len(rest) > max_line:
                        raise Refused(f"line {n + 1} is longer than {max_line} characters: "
                                      f"not {what}")
                    raise Refused(f"not {what}: its last line has no line end")
                return
            buf = rest + buf
            cut = buf.rfind(b"\n") + 1
            block, rest = buf[:cut], buf[cut:]
            if len(rest) > max_line:
                raise Refused(f"line {n + block.count(NL) + 1} is longer than {max_line} "
                              f"characters: not {what}")
            if not block:
                continue
            lines = block.count(b"\n")
            flat = None
            # Plain numbers and words: split at once. Anything else (a blank,
            # an empty field, a byte that is not ASCII) line by line, which
            # also names the line at fault.
            if block.isascii() and b" " not in block and b"\r" not in block and \
                    b"\x0b" not in block and b"\x0c" not in block and \
                    block.count(b"\t") == lines * (nc - 1):
                flat = block.split()
                if len(flat) != lines * nc:
                    flat = None
            if flat is not None:
                yield n + 1, [flat[i::nc] for i in idx]
            else:
                got: list[list[bytes]] = [[] for _ in idx]
                for k, line in enumerate(block.split(b"\n")[:-1]):
                    if not line.isascii():
                        raise Refused(f"line {n + k + 1} is not plain ASCII text: not {what}")
                    fields = line.split(b"\t")
                    if len(fields) != nc:
                        raise Refused(f"line {n + k + 1} has {len(fields)} fields, the header "
                                      f"{nc}")
                    for g, i in zip(got, idx):
                        g.append(fields[i])
                yield n + 1, got
            n += lines


def floats(items: Sequence[bytes], first: int, col: str) -> npt.NDArray[np.float64]:
    """The numbers of a column of fields (NaN for NA); Refused naming the
    line of a field that is not a number."""
    import numpy as np
    try:
        return np.fromiter(map(float, items), np.float64, len(items))
    except ValueError:
        pass
    out = np.empty(len(items))
    for i, t in enumerate(items):
        s = t.decode("ascii")
        if s in NA_TEXTS:
            out[i] = np.nan
            continue
        try:
            out[i] = float(s)
        except ValueError:
            raise Refused(f"line {first + i}: {col} {s!r} is not a number")
    return out


def _cuts(keys: list[bytes]) -> list[int]:
    """Where the runs of equal keys of a block begin, and its end."""
    firsts = sorted(keys.index(k) for k in set(keys))
    cuts = firsts + [len(keys)]
    if all(keys.count(keys[a]) == b - a for a, b in zip(cuts[:-1], cuts[1:])):
        return cuts
    return [0, *[i + 1 for i, (a, b) in enumerate(zip(keys, keys[1:])) if a != b], len(keys)]


class TsvSource:
    """A long-form table of a study: one series per parameter value, or one
    series when the parameter is on the x axis (summary.tsv)."""

    is_groups: bool
    x: str
    y: str
    kind: bool

    def __init__(self, path: str, xcol: Optional[str], ycol: Optional[str],
                 ccol: Optional[str], groups: bool, max_bytes: Optional[int]) -> None:
        self.path, self.xcol, self.ycol, self.ccol = path, xcol, ycol, ccol
        self.groups, self.max_bytes = groups, max_bytes

    def _columns(self, header: list[str]) -> list[int]:
        is_groups = {"rows", "position"} <= set(header)
        if self.groups and not is_groups:
            raise Refused("not a groups.tsv of ws_sweep (no columns rows and position)")
        if len(header) < 2:
            raise Refused("it has fewer than two columns")
        xcol = self.xcol or header[1]
        ycol = self.ycol or ("x" if is_groups else (header[2] if len(header) > 2 else None))
        for c in (xcol, ycol, self.ccol):
            if c is not None and c not in header:
                raise Refused(f"no column {c!r} (the columns are {', '.join(header)})")
        if ycol is None:
            # Two columns and no --y: the second is the x axis, none is left.
            raise Refused(f"no column for the y axis (the columns are {', '.join(header)}): "
                          "give --y")
        self.is_groups, self.x, self.y = is_groups, xcol, ycol
        self.kind = "kind" in header
        idx = [0, header.index(xcol), header.index(ycol)]
        idx.append(header.index("kind") if self.kind else 0)
        idx.append(header.index(self.ccol) if self.ccol else 0)
        return idx

    def read(self, sink: Sink, quiet: bool = False) -> None:
        import numpy as np
        blocks = tsv_blocks(self.path, self.max_bytes, self._columns)
        header, _ = next(blocks)
        param = header[0]
        study = study_of(Path(self.path).absolute().parent)
        if study is not None and study.parameter != param:
            study = None
        handles: dict[Optional[str], Any] = {}
        summary = header.index(self.x) == 0
        rows = 0
        for first, (keys, xs, ys, ks, cs) in blocks:
            rows += len(keys)
            x = floats(xs, first, self.x)
            y = floats(ys, first, self.y)
            c = floats(cs, first, self.ccol) if self.ccol else None
            if self.kind:
                kind = np.full(len(ks), -1, dtype=np.int8)
                arr = np.array(ks, dtype="S")
                for code, name in enumerate(KINDS):
                    kind[arr == name.encode()] = code
                if (kind < 0).any():
                    i = int(np.flatnonzero(kind < 0)[0])
                    raise Refused(f"line {first + i}: kind {ks[i].decode()!r} is not one of "
                                  f"{', '.join(KINDS)}")
            else:
                kind = np.zeros(len(keys), dtype=np.int8)
            if getattr(sink, "whole", False):
                sink.add(None, x, y, kind, c)
                continue
            cuts = _cuts(keys)
            for a, b in zip(cuts[:-1], cuts[1:]):
                value = keys[a].decode()
                h = handles.get(None if summary else value)
                if h is None:
                    try:
                        if not math.isfinite(float(value)) and value not in NA_TEXTS:
                            raise ValueError
                    except ValueError:
                        raise Refused(f"line {first + a}: {param} {value!r} is not a number")
                    meta = Meta(self.x, self.y, None if summary else param,
                                None if summary else value, str(self.path),
                                pick=self.kind and not summary, groups=self.is_groups,
                                summary=summary, study=study)
                    h = handles[None if summary else value] = sink.series(meta)
                sink.add(h, x[a:b], y[a:b], kind[a:b], c[a:b] if c is not None else None)
        if rows == 0:
            raise Refused("it has no rows")
