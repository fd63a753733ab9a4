"""ws_plot: draw tables of rscan, ascan, rpick and apick, or the tables of a
study made by ws_sweep, in one figure with a legend (or a colour bar) by
parameter. Every value of the study is accounted for: those that give no
point are marked and counted. Tables are read in blocks, never whole; past
DENSITY_POINTS points the figure is a 2-D density. Its manual page is
ws_plot(1)."""

import datetime
import json
import math
import os
import re
import shlex
import sys
import warnings
from dataclasses import dataclass, field
from pathlib import Path

from . import cli, files, layouts, manifest
from .errors import Refused, UsageError
from .programs import PICK_TABLE, SCANS
from .record import DEFAULT_PICK_N, RECORD, read_record
from .rows import replay_table

NAME = "ws_plot"
FORMATS = (".png", ".pdf", ".svg")
# Past this many points drawn, the figure bins them (a 2-D density) instead
# of drawing one marker each: a figure stays readable and quick to write.
DENSITY_POINTS = 200000
DENSITY_BINS = (320, 240)
# A dense figure keeps up to this many points to bin; past that it reads
# its tables a second time.
DENSITY_KEPT = 6000000
# Tables are read in blocks of this many bytes.
BLOCK = 1 << 22
KINDS = ("matched", "carried", "placeholder")
NL = b"\n"
NA_TEXTS = ("NA", "nan", "-nan", "NaN", "-NaN")

# How each quantity is named on an axis, with its symbol.
LABELS = {
    "r": "$r$", "alpha": r"$\alpha$", "x": "$x$", "W": "$W$",
    "wminf": r"$w_{\min f}$", "dW": r"$\partial W/\partial x$",
    "matched": "passes that matched a row", "carried": "rows carried forward",
    "placeholder": "placeholder rows", "scan_rows": "rows counted by the scan",
    "table_rows": "rows of the scan's table", "pick_rows": "rows of Wout.dat",
    "seconds": "run time (s)", "rows": "rows in the group", "position": "position in the group",
}
SYMBOL = {"alpha": r"\alpha", "r": "r"}
# The quantities of the models have no unit; counts and the run time are
# not model quantities.
DIMENSIONLESS = {"r", "alpha", "x", "W", "wminf", "dW"}
GROUPS_LEGEND = "kept row of each group (whole-group reduction, groups.tsv)"
# Why a value of the study gives no point, as the figure says it.
MISSING = {
    "empty": ("select no point", "no point selected", "0.15"),
    "nothing": ("have no matched row", "no matched row", "0.55"),
    "failed": ("failed", "run failed", "tab:red"),
    "incomplete": ("are incomplete", "run incomplete", "tab:orange"),
}

EPILOG = """examples:
  ws_plot runs-alpha/alpha-0.50/W.dat                 # writes W.png beside it
  ws_plot runs-r/r-*/Wout.dat -o picks.png            # one figure, one line per r
  ws_plot runs-alpha/alpha-*/Wout.dat --y W -o picksW.pdf   # rpick's W
  ws_plot runs-r/Wout.tsv --x alpha --y x -o picks.svg
  ws_plot runs-r/Wr.tsv --x alpha --y W --logy -o W.png      # W by parameter
  ws_plot --groups runs-r/groups.tsv -o groups.png    # the whole-group reduction
  ws_plot runs-alpha/summary.tsv --x alpha --y matched -o matched.png
  ws_plot runs-alpha/W.tsv --x r --y x --color W -o x-by-W.png
  ws_plot --provenance picks.png                      # what made a figure

The parameter of a .dat table comes from the run.json beside it (written by
ws_sweep); a table without one is drawn under its path. Values of the study
(sweep.json beside the tables, or beside the run folders) that give no point
are marked (ticks on the colour bar or along the parameter axis, or listed
in the legend) and counted in the title. Matched picks: filled points, a
line joining two only when they are neighbours on the grid; carried-forward
and placeholder rows are left out and counted (--all-rows draws them grey,
never joined). Past 200000 points the figure is a 2-D density.

Exit status: 0 figure written, 1 a file refused or nothing to draw, 2 usage
error, 3 matplotlib missing. See ws_plot(1)."""


def missing_words(reason, pick):
    """(in the title, in the legend, colour) of a reason for no point."""
    if reason == "nothing" and not pick:
        return ("give no row drawn", "no row drawn", MISSING[reason][2])
    return MISSING[reason]


def label(col):
    return LABELS.get(col, col)


def axis_label(col):
    text = label(col)
    return f"{text} (dimensionless)" if col in DIMENSIONLESS else text


def article(word):
    return ("an " if word[:1].lower() in "aeiou" else "a ") + word


def warn(text):
    cli.say(NAME, text)


# Warnings of one kind about many tables: the first few, then their count.
WARN_EACH = 5
_WARNED = {}


def warn_of(kind, text):
    _WARNED[kind] = _WARNED.get(kind, 0) + 1
    if _WARNED[kind] <= WARN_EACH:
        warn(text)


def warn_rest():
    for kind, n in _WARNED.items():
        if n > WARN_EACH:
            warn(f"and {count(n - WARN_EACH)} more table(s) like it: {kind}")
    _WARNED.clear()


def count(n):
    return f"{n:,}"


def value_runs(values, order):
    """The values as runs of neighbours in the study's order: "0.01-0.09,
    2.07-10.00" (at most six runs, then how many more)."""
    pos = sorted(order.get(v, -1) for v in values)
    names = {order.get(v, -1): v for v in values}
    groups, start, prev = [], None, None
    for p in pos:
        if start is None:
            start = prev = p
        elif p == prev + 1 and p >= 0:
            prev = p
        else:
            groups.append((start, prev))
            start = prev = p
    if start is not None:
        groups.append((start, prev))
    texts = [names[a] if a == b else f"{names[a]}\u2013{names[b]}" for a, b in groups]
    if len(texts) > 6:
        return ", ".join(texts[:6]) + f" and {len(texts) - 6} more runs"
    return ", ".join(texts)


# ---------------------------------------------------------------- the study

@dataclass
class Study:
    """The sweep a table comes from: its folder, its values in order and
    what summary.tsv says of each."""
    folder: Path
    scan: str
    parameter: str
    values: list                # the values this folder holds, in order
    identity: str               # the sweep's identity, in one line
    outcome: dict = field(default_factory=dict)   # {value: (status, table_rows)}
    # The run folders named by the .dat tables given, when only those are
    # drawn (None: the whole study, as from its .tsv tables).
    scope: set = None

    def in_scope(self):
        if self.scope is None:
            return self.values
        dir_name = SCANS[self.scan].dir_name
        return [v for v in self.values if dir_name(v) in self.scope]

    def why_missing(self, value):
        status, rows = self.outcome.get(value, ("incomplete", None))
        if status == "failed":
            return "failed"
        if status == "incomplete":
            return "incomplete"
        if rows == "0":
            return "empty"
        return "nothing"


_STUDIES = {}


def study_of(folder):
    """The study whose sweep.json is in folder, or None."""
    folder = Path(folder).absolute()
    if folder in _STUDIES:
        return _STUDIES[folder]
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
    _STUDIES[folder] = study
    return study


# ---------------------------------------------------------------- reading

@dataclass
class Meta:
    """What a series is: its axes, its parameter value, where it comes from."""
    x: str
    y: str
    param: str              # the parameter's name (alpha or r), None if unknown
    value: str              # its value as written, None if unknown
    name: str               # where it comes from (shown when value is None)
    pick: bool = False      # rows of a pick, told apart by kind
    groups: bool = False    # rows of groups.tsv
    summary: bool = False   # the parameter itself on the x axis
    study: Study = None


def _record_beside(path, layout):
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


def kinds_of_wout(pick, wout_lines, table, n):
    """Kinds of the rows of a Wout.dat, replayed from its W.dat (its bytes);
    None when the replay does not give that Wout.dat, so the kinds would be
    guesses."""
    lines, kinds, _ = replay_table(pick, table, n)
    if lines != list(wout_lines):
        return None
    return kinds


def _kinds_of_pick(path, layout, rec, rows, quiet):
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

    def __init__(self, path, ycol, ccol, max_bytes):
        self.path, self.ycol, self.ccol, self.max_bytes = path, ycol, ccol, max_bytes

    def read(self, sink, quiet=False):
        import numpy as np
        # A table of the programs is read whole: it has a limit by default.
        layout, rows = layouts.read_rows(self.path, self.max_bytes or layouts.DEFAULT_MAX_BYTES)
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

        def column(name):
            i = cols.index(name)
            return np.array([np.nan if (v := layouts.number(f[i])) is None else v for f in rows])

        meta = Meta(cols[0], self.ycol, layout.parameter, rec.value if rec else None,
                    str(self.path), pick=layout.is_pick, study=study)
        k = np.array([KINDS.index(t) for t in kinds], dtype=np.int8) if kinds else \
            np.zeros(len(rows), dtype=np.int8)
        sink.add(sink.series(meta), column(cols[0]), column(self.ycol), k,
                 column(self.ccol) if self.ccol else None)

    def _rec(self, layout):
        # The second reading (the density) repeats no warning.
        saved = cli.say
        cli.say = lambda *a, **k: None
        try:
            return _record_beside(self.path, layout)
        finally:
            cli.say = saved


def tsv_blocks(path, max_bytes, wanted, header_check=None, max_line=1 << 16):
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
                got = [[] for _ in idx]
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


def floats(items, first, col):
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


def _cuts(keys):
    """Where the runs of equal keys of a block begin, and its end."""
    firsts = sorted(keys.index(k) for k in set(keys))
    cuts = firsts + [len(keys)]
    if all(keys.count(keys[a]) == b - a for a, b in zip(cuts[:-1], cuts[1:])):
        return cuts
    return [0, *[i + 1 for i, (a, b) in enumerate(zip(keys, keys[1:])) if a != b], len(keys)]


class TsvSource:
    """A long-form table of a study: one series per parameter value, or one
    series when the parameter is on the x axis (summary.tsv)."""

    def __init__(self, path, xcol, ycol, ccol, groups, max_bytes):
        self.path, self.xcol, self.ycol, self.ccol = path, xcol, ycol, ccol
        self.groups, self.max_bytes = groups, max_bytes

    def _columns(self, header):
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
        self.is_groups, self.x, self.y = is_groups, xcol, ycol
        self.kind = "kind" in header
        idx = [0, header.index(xcol), header.index(ycol)]
        idx.append(header.index("kind") if self.kind else 0)
        idx.append(header.index(self.ccol) if self.ccol else 0)
        return idx

    def read(self, sink, quiet=False):
        import numpy as np
        blocks = tsv_blocks(self.path, self.max_bytes, self._columns)
        header, _ = next(blocks)
        param = header[0]
        study = study_of(Path(self.path).absolute().parent)
        if study is not None and study.parameter != param:
            study = None
        handles = {}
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


# ---------------------------------------------------------------- gathering

@dataclass
class Series:
    meta: Meta
    parts: list = field(default_factory=list)   # [(x, y, kind, c)] blocks of rows
    rows: int = 0
    kinds: list = field(default_factory=lambda: [0, 0, 0])

    def arrays(self):
        import numpy as np
        if not self.parts:
            e = np.empty(0)
            return e, e, np.empty(0, dtype=np.int8), None
        x = np.concatenate([p[0] for p in self.parts])
        y = np.concatenate([p[1] for p in self.parts])
        k = np.concatenate([p[2] for p in self.parts])
        c = np.concatenate([p[3] for p in self.parts]) if self.parts[0][3] is not None else None
        return x, y, k, c


class Gather:
    """The first reading: every series with its rows, until more than
    DENSITY_POINTS are drawn; past that only counts and ranges are kept."""

    def __init__(self, opts):
        self.opts = opts
        self.series = []
        self.drawn = 0
        self.dense = False
        self.left_out = {"nonfinite": 0, "log": 0}
        self.lo = [math.inf, math.inf]
        self.hi = [-math.inf, -math.inf]
        self.clo, self.chi = math.inf, -math.inf
        self.kept, self.kept_n = [], 0

    def series_of(self, meta):
        s = Series(meta)
        self.series.append(s)
        return s

    def mask(self, x, y, kind, count=True):
        """The rows drawn: finite, matched (or all rows when asked), above 0
        on a logarithmic axis; counts those left out."""
        import numpy as np
        ok = np.isfinite(x) & np.isfinite(y)
        shown = (kind == 0) | bool(self.opts.all_rows)
        fin = ok & shown
        if count:
            self.left_out["nonfinite"] += int((shown & ~ok).sum())
        if self.opts.logx or self.opts.logy:
            pos = np.ones(len(x), dtype=bool)
            if self.opts.logx:
                pos &= x > 0
            if self.opts.logy:
                pos &= y > 0
            if count:
                self.left_out["log"] += int((fin & ~pos).sum())
            fin &= pos
        return fin

    def add(self, s, x, y, kind, c):
        import numpy as np
        s.rows += len(x)
        for code in range(3):
            s.kinds[code] += int((kind == code).sum())
        m = self.mask(x, y, kind)
        n = int(m.sum())
        if n:
            for i, v in ((0, x[m]), (1, y[m])):
                self.lo[i] = min(self.lo[i], float(v.min()))
                self.hi[i] = max(self.hi[i], float(v.max()))
            if c is not None:
                cm = c[m]
                cm = cm[np.isfinite(cm)]
                if len(cm):
                    self.clo, self.chi = min(self.clo, float(cm.min())), \
                        max(self.chi, float(cm.max()))
        self.drawn += n
        if self.drawn > DENSITY_POINTS and not self.dense:
            # From here on only the points drawn are kept, until there are
            # too many to keep.
            self.dense = True
            for t in self.series:
                for p in t.parts:
                    self._keep(p[0], p[1], self.mask(p[0], p[1], p[2], count=False))
                t.parts = []
        if not self.dense:
            s.parts.append((x, y, kind, c))
        elif self.kept is not None:
            self._keep(x, y, m)

    def _keep(self, x, y, m):
        if self.kept is None:
            return
        self.kept_n += int(m.sum())
        if self.kept_n > DENSITY_KEPT:
            self.kept = None    # the figure reads the tables again to bin them
            return
        self.kept.append((x[m], y[m]))


class _Sink:
    """The interface a source writes to: series(meta) gives a handle,
    add(handle, x, y, kind, c) gives it rows."""

    def __init__(self, target):
        self.target = target
        self.whole = getattr(target, "whole", False)

    def series(self, meta):
        return self.target.series_of(meta)

    def add(self, h, x, y, kind, c):
        self.target.add(h, x, y, kind, c)


class Binner:
    """The second reading of a dense figure: the points binned."""
    whole = True    # rows need not be told apart by series

    def __init__(self, gather, edges):
        import numpy as np
        self.gather, self.edges = gather, edges
        self.counts = np.zeros((len(edges[0]) - 1, len(edges[1]) - 1))
        self.handles = iter(gather.series)

    def series_of(self, meta):
        return None

    def add(self, h, x, y, kind, c):
        import numpy as np
        m = self.gather.mask(x, y, kind, count=False)
        counts, _, _ = np.histogram2d(x[m], y[m], bins=self.edges)
        self.counts += counts


# ---------------------------------------------------------------- the figure

def accounting(series):
    """(study, {reason: [values]}, swept values in order) for the values of
    the study that give no point in this figure; (None, {}, None) without a
    study."""
    studies = {s.meta.study.folder: s.meta.study for s in series if s.meta.study is not None}
    if len(studies) != 1:
        return None, {}, None
    study = next(iter(studies.values()))
    shown = {s.meta.value for s in series if s.meta.value is not None and s.drawn_points}
    if any(s.meta.summary for s in series):
        shown = set()
        for s in series:
            shown |= s.summary_values
    missing = {}
    values = study.in_scope()
    for v in values:
        if v not in shown:
            missing.setdefault(study.why_missing(v), []).append(v)
    return study, missing, values


def title_of(series, study, missing, values):
    s0 = series[0].meta
    if s0.summary:
        what = label(s0.y)
        head = f"{what[:1].upper()}{what[1:]} for each {label(s0.x)}"
    elif s0.groups:
        head = f"Whole-group reduction: {label(s0.y)} of the kept row against {label(s0.x)}"
    elif s0.pick:
        head = f"Picks: {label(s0.y)} of the picked row against {label(s0.x)}"
    else:
        head = f"Selected points: {label(s0.y)} against {label(s0.x)}"
    if study is not None and values:
        sym = SYMBOL.get(study.parameter, study.parameter)
        vals = values
        span = vals[0] if len(vals) == 1 else f"{vals[0]} to {vals[-1]}"
        line = f"${sym}$ = {span}, {count(len(vals))} value{'s' if len(vals) > 1 else ''}"
        for reason, vs in missing.items():
            words = missing_words(reason, s0.pick)[0]
            if len(vs) == 1:
                verb, rest = words.split(" ", 1)
                words = {"select": "selects", "have": "has", "give": "gives",
                         "are": "is"}.get(verb, verb) + " " + rest
            line += f", {count(len(vs))} {words}"
        return f"{head}\n{line}"
    known = [s for s in series if s.meta.value is not None]
    if known:
        sym = SYMBOL.get(known[0].meta.param, known[0].meta.param)
        vals = sorted({s.meta.value for s in known}, key=float)
        if len(vals) == 1:
            head += f", ${sym}$ = {vals[0]}"
        else:
            head += f"\n${sym}$ = {vals[0]} to {vals[-1]} ({count(len(vals))} values)"
    unknown = len(series) - len(known)
    if unknown and not s0.summary:
        head += f"; {count(unknown)} series without a recorded parameter"
    return head


def joins(x, kind, step, order=None):
    """Which point i may be joined to point i-1 by a line: both matched (or
    plain rows) and neighbours on the grid."""
    import numpy as np
    j = np.zeros(len(x), dtype=bool)
    if len(x) < 2:
        return j
    both = (kind[1:] == 0) & (kind[:-1] == 0) & np.isfinite(x[1:]) & np.isfinite(x[:-1])
    if order is not None:
        near = (order[1:] - order[:-1]) == 1
    else:
        near = np.abs(x[1:] - x[:-1]) <= 1.5 * step if step else np.zeros(len(x) - 1, bool)
    j[1:] = both & near
    return j


def grid_step(series):
    """The step of the grid along the x axis: the smallest difference of
    neighbouring rows of a series."""
    import numpy as np
    best = math.inf
    for s in series:
        x = s.x
        if len(x) > 1:
            d = np.abs(np.diff(x))
            d = d[np.isfinite(d) & (d > 0)]
            if len(d):
                best = min(best, float(d.min()))
    return best if math.isfinite(best) else None


def with_breaks(x, y, j):
    """x and y with a NaN before every point not joined to the one before."""
    import numpy as np
    starts = np.flatnonzero(~j)[1:]
    return np.insert(x, starts, np.nan), np.insert(y, starts, np.nan)


def draw(gather, output, opts, prov, binned=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.colors import LogNorm, Normalize
    from matplotlib.lines import Line2D

    plt.rcParams["svg.fonttype"] = "none"
    # Fixed ids make the same figure the same SVG; a page holding several
    # figures gives each its own.
    plt.rcParams["svg.hashsalt"] = getattr(opts, "svg_salt", NAME)
    plt.rcParams["font.size"] = 10
    series = gather.series
    ms = opts.marker_size
    fig, ax = plt.subplots(figsize=opts.size, dpi=opts.dpi)
    for s in series:
        if binned is None:
            s.x, s.y, s.kind, s.c = s.arrays()
            s.show = gather.mask(s.x, s.y, s.kind, count=False) if len(s.x) else \
                np.zeros(0, bool)
            s.drawn_points = int((s.show & (s.kind == 0)).sum())
        else:
            s.drawn_points = s.rows  # every value read counts as shown
        s.summary_values = set()
    s0 = series[0].meta
    if s0.summary and binned is None:
        # The values of summary.tsv with a point drawn.
        for s in series:
            study = s.meta.study
            if study is not None:
                for xv, ok in zip(s.x, s.show):
                    if ok:
                        s.summary_values.add(xv)
                names = {float(v): v for v in study.values}
                s.summary_values = {names.get(v) for v in s.summary_values}
    study, missing, order_values = accounting(series)
    order = {v: i for i, v in enumerate(order_values)} if order_values else {}
    handles = []
    known = [s for s in series if s.meta.value is not None]
    unknown = [s for s in series if s.meta.value is None and not s.meta.summary]
    shown_known = [s for s in known if s.drawn_points]
    by_param = len(shown_known) > 10 and binned is None and not opts.color
    norm = None
    if by_param or (study is not None and len(order_values) > 10 and not s0.summary
                    and binned is None and not opts.color and len(shown_known) > 10):
        vals = [float(v) for v in (order_values if study else [s.meta.value for s in known])]
        lo, hi = min(vals), max(vals)
        if lo > 0 and hi / lo >= 1000:
            norm = LogNorm(lo, hi)
        else:
            norm = Normalize(lo, hi if hi > lo else lo + 1)
        cmap = plt.get_cmap("viridis")
    else:
        cmap = plt.get_cmap("tab10")
    ccmap, cnorm = plt.get_cmap("plasma"), None
    if opts.color and binned is None:
        lo, hi = gather.clo, gather.chi
        if not math.isfinite(lo):
            lo, hi = 0, 1
        cnorm = Normalize(lo, hi if hi > lo else lo + 1)
    step = grid_step(series) if binned is None else None
    carried_total = sum(s.kinds[1] for s in series)
    placeholder_total = sum(s.kinds[2] for s in series)
    drawn = 0
    if binned is not None:
        counts = binned.counts
        drawn = int(counts.sum())
        xe, ye = binned.edges
        masked = np.ma.masked_where(counts.T == 0, counts.T)
        mesh = ax.pcolormesh(xe, ye, masked, cmap="viridis",
                             norm=LogNorm(1, max(2, counts.max())), rasterized=True)
        cb = fig.colorbar(mesh, ax=ax)
        cb.set_label("points per bin")
        handles.append(Line2D([], [], marker="s", ls="none", color=plt.get_cmap("viridis")(0.6),
                              ms=7, label=f"{count(drawn)} points as a 2-D density "
                                          f"({DENSITY_BINS[0]}\u00d7{DENSITY_BINS[1]} bins; more "
                                          f"than {count(DENSITY_POINTS)} points)"))
    k = 0
    for s in (series if binned is None else []):
        meta = s.meta
        if meta.summary:
            color = cmap(0)
        elif meta.value is None:
            color = "0.45" if len(unknown) > 10 else cmap(k % 10)
            k += meta.value is None and len(unknown) <= 10
        elif by_param:
            color = cmap(norm(float(meta.value)))
        else:
            color = cmap(k % 10)
            k += 1
        x, y, kind, show = s.x, s.y, s.kind, s.show
        matched = show & (kind == 0)
        rasterize = output.suffix != ".png" and gather.drawn > 20000
        if meta.pick or meta.groups or meta.summary:
            if meta.summary and order:
                names = {float(v): i for i, v in enumerate(order_values)}
                o = np.array([names.get(v, -10) for v in x])
                j = joins(x, kind, None, o)
            else:
                j = joins(x, kind, step)
            j &= show & np.roll(show, 1)
            if j.any():
                # Rows not drawn must not stretch the axes either.
                lx, ly = with_breaks(np.where(show, x, np.nan), np.where(show, y, np.nan), j)
                ax.plot(lx, ly, "-", color="0.6" if opts.color else color, lw=0.8,
                        zorder=1, rasterized=rasterize)
        if matched.any():
            if opts.color:
                ax.scatter(x[matched], y[matched], c=s.c[matched], cmap=ccmap, norm=cnorm,
                           s=(ms * 1.2) ** 2, marker="s" if meta.groups else "o",
                           linewidths=0, zorder=2, rasterized=rasterize)
            else:
                ax.plot(x[matched], y[matched], "s" if meta.groups else "o", ls="none",
                        color=color, ms=ms * (1.2 if meta.pick or meta.groups else 1), mew=0,
                        zorder=2, rasterized=rasterize)
        if opts.all_rows:
            for code, style in ((1, dict(marker="o", mfc="none", mec="0.6", ms=ms,
                                         mew=0.5)),
                                (2, dict(marker="x", color="0.6", ms=ms, mew=0.5))):
                sel = show & (kind == code)
                if sel.any():
                    ax.plot(x[sel], y[sel], ls="none", zorder=1.5, alpha=0.6,
                            rasterized=rasterize, **style)
        drawn += int(show.sum())
        if not by_param and not opts.color and (meta.value is not None or len(unknown) <= 10) \
                and not meta.summary and s.drawn_points:
            name = (f"${SYMBOL.get(meta.param, meta.param)}$ = {meta.value}"
                    if meta.value is not None else meta.name)
            handles.append(Line2D([], [], color=color, marker="s" if meta.groups else "o",
                                  ms=6, lw=0.8 if (meta.pick or meta.groups) else 0,
                                  label=name))
    if binned is None and len(unknown) > 10:
        handles.append(Line2D([], [], color="0.45", marker="o", ls="none", ms=6,
                              label=f"{count(len(unknown))} tables without a recorded "
                                    "parameter"))
    kind_color = handles[0].get_color() if handles else (
        cmap(0.6) if by_param else "tab:blue")
    if any(s.meta.pick for s in series) and (drawn or binned is not None):
        handles.append(Line2D([], [], color=kind_color, marker="o", ms=6, lw=0.8,
                              label="matched row (a line joins grid neighbours)"))
        if opts.all_rows:
            handles.append(Line2D([], [], marker="o", mfc="none", mec="0.55", ls="none", ms=6,
                                  label=f"carried forward, not a result ({count(carried_total)} "
                                        "rows)"))
            handles.append(Line2D([], [], marker="x", color="0.55", ls="none", ms=6,
                                  label=f"placeholder 0.0 ({count(placeholder_total)} rows)"))
        else:
            handles.append(Line2D([], [], ls="none",
                                  label=f"left out: {count(carried_total)} carried forward, "
                                        f"{count(placeholder_total)} placeholder rows"))
    if any(s.meta.groups for s in series) and binned is None:
        handles.append(Line2D([], [], color=kind_color, marker="s", ms=6, lw=0.8,
                              label=GROUPS_LEGEND))
    if drawn == 0 and binned is None:
        xs = [float(v) for s in series for v in s.x if math.isfinite(v)]
        if xs:
            ax.set_xlim(min(xs) - 0.05, max(xs) + 0.05)
        ax.set_yticks([])
        left = (f"{count(placeholder_total)} placeholder rows (0.0) left out"
                if any(s.meta.pick for s in series) else "every row left out")
        ax.text(0.5, 0.5, f"no point to draw:\n{left}", transform=ax.transAxes,
                ha="center", va="center", fontsize=12)
    cbar = None
    if norm is not None:
        sm = plt.cm.ScalarMappable(cmap=cmap, norm=norm)
        cbar = fig.colorbar(sm, ax=ax)
        cbar.set_label(f"${SYMBOL.get(s0.param, s0.param)}$ (dimensionless)")
    if opts.color and binned is None:
        sm = plt.cm.ScalarMappable(cmap=ccmap, norm=cnorm)
        cb = fig.colorbar(sm, ax=ax)
        cb.set_label(axis_label(opts.color))
    # The values that give no point: ticks on the colour bar, along the
    # parameter axis of a summary, or listed in the legend.
    caption = []
    for reason, vs in missing.items():
        text, short, col = missing_words(reason, s0.pick)
        sym = SYMBOL.get(study.parameter, study.parameter)
        fv = [float(v) for v in vs]
        if cbar is not None:
            cbar.ax.hlines(fv, 0, 0.4, colors=col, lw=0.8)
            where = "ticks on the colour bar"
        elif s0.summary:
            ax.plot(fv, [0.0] * len(fv), "|", color=col, ms=10, mew=0.8,
                    transform=ax.get_xaxis_transform(), clip_on=False, zorder=3)
            where = f"ticks along the ${sym}$ axis"
        else:
            where = None
        lab = f"{short} ({count(len(vs))}): ${sym}$ = {value_runs(vs, order)}"
        if where:
            handles.append(Line2D([], [], marker="|", color=col, ls="none", ms=9, mew=1,
                                  label=f"{short}: {count(len(vs))} value"
                                        f"{'s' if len(vs) != 1 else ''} ({where})"))
        else:
            short_lab = lab if len(lab) < 70 else \
                f"{short}: {count(len(vs))} values (listed below the figure)"
            handles.append(Line2D([], [], marker="|", color=col, ls="none", ms=9, mew=1,
                                  label=short_lab))
            where = short_lab != lab
        if where:
            caption.append(lab)
    ax.set_xlabel(opts.xlabel if opts.xlabel is not None else axis_label(s0.x))
    ylab = axis_label(s0.y)
    if s0.groups:
        ylab = f"{label(s0.y)} of the row kept" + (" (dimensionless)" if s0.y in DIMENSIONLESS
                                                    else "")
    elif s0.pick and s0.y in ("x", "W"):
        ylab = f"{label(s0.y)} of the picked row (dimensionless)"
    ax.set_ylabel(opts.ylabel if opts.ylabel is not None else ylab)
    title = opts.title if opts.title is not None else \
        title_of(series, study, missing, order_values)
    ax.set_title(title, fontsize=10)
    if opts.logx:
        ax.set_xscale("log")
    if opts.logy:
        ax.set_yscale("log")
    if opts.xlim:
        ax.set_xlim(*opts.xlim)
    if opts.ylim:
        ax.set_ylim(*opts.ylim)
    ax.grid(True, lw=0.4, alpha=0.6)
    if handles:
        if drawn <= 20000 and binned is None:
            ax.legend(handles=handles, fontsize=8.5, framealpha=0.85, loc="best")
        else:
            # Points everywhere: the legend goes below the axes.
            ax.legend(handles=handles, fontsize=8.5, loc="upper center",
                      bbox_to_anchor=(0.5, -0.11), ncol=2 if len(handles) > 3 else 1,
                      frameon=False)
    import textwrap
    foot = textwrap.wrap("; ".join(caption), width=int(opts.size[0] * 15))
    foot = "\n".join(foot[:2]) + ("\u2026" if len(foot) > 2 else "")
    fig.text(0.01, 0.005, foot, fontsize=8, ha="left", va="bottom", color="0.25")
    fig.tight_layout(rect=(0, (0.035 * foot.count("\n") + 0.03) * 6 / opts.size[1]
                           if foot else 0, 1, 1))
    fmt = output.suffix[1:]
    try:
        fig.savefig(output, format=fmt, metadata=metadata_of(prov, fmt))
    finally:
        plt.close(fig)
    return drawn, carried_total, placeholder_total, missing


# ---------------------------------------------------------------- provenance

PROVENANCE_KEYS = ("tool", "version", "revision", "command", "study", "sweep", "date")


def provenance_of(argv, series, tool=NAME):
    ver, rev = cli.version()
    studies = sorted({str(s.meta.study.folder) for s in series if s.meta.study is not None})
    sweeps = sorted({s.meta.study.identity for s in series if s.meta.study is not None})
    return {
        "tool": tool, "version": ver, "revision": rev,
        "command": shlex.join([tool, *map(str, argv)]),
        "study": "; ".join(studies) or "none (tables without a sweep.json)",
        "sweep": "; ".join(sweeps) or "none",
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
    }


def metadata_of(prov, fmt):
    text = json.dumps(prov, ensure_ascii=True, sort_keys=True)
    line = f"{prov['tool']} {prov['version']} (revision {prov['revision']})"
    if fmt == "png":
        md = {"Software": line, "Source": prov["study"], "Comment": prov["command"],
              "Creation Time": prov["date"]}
        md["wstudy provenance"] = text
        return md
    if fmt == "svg":
        return {"Creator": line, "Date": prov["date"], "Source": prov["study"],
                "Identifier": prov["sweep"], "Description": text}
    return {"Creator": line, "Subject": text, "Keywords": prov["sweep"]}


def _png_text(data):
    import zlib
    pos, out = 8, {}
    while pos + 8 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        try:
            if kind == b"tEXt":
                k, v = body.split(b"\0", 1)
                out[k.decode("latin-1")] = v.decode("latin-1")
            elif kind == b"zTXt":
                k, v = body.split(b"\0", 1)
                out[k.decode("latin-1")] = zlib.decompress(v[1:]).decode("latin-1")
            elif kind == b"iTXt":
                k, rest = body.split(b"\0", 1)
                comp, rest = rest[0], rest[2:]
                _, rest = rest.split(b"\0", 1)
                _, v = rest.split(b"\0", 1)
                out[k.decode("latin-1")] = (zlib.decompress(v) if comp else v).decode("utf-8")
        except (ValueError, IndexError, zlib.error, UnicodeDecodeError):
            continue
        if kind == b"IEND":
            break
    return out.get("wstudy provenance")


def _pdf_text(data):
    at = data.find(b"/Subject (")
    if at < 0:
        return None
    i, out = at + len(b"/Subject ("), bytearray()
    esc = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("b"): b"\b", ord("f"): b"\f"}
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):
            i += 1
            out += esc.get(data[i], bytes([data[i]]))
        elif c == 0x29:
            return out.decode("latin-1")
        else:
            out.append(c)
        i += 1
    return None


def _svg_text(data):
    import html
    m = re.search(rb"<dc:description>(.*?)</dc:description>", data, re.S)
    return html.unescape(m.group(1).decode("utf-8", "replace")) if m else None


def read_provenance(path):
    """The provenance of a figure written by these tools; Refused otherwise."""
    try:
        with open(path, "rb") as f:
            data = f.read(64 << 20)
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        text = _png_text(data)
    elif data.startswith(b"%PDF-"):
        text = _pdf_text(data)
    elif b"<svg" in data[:4096]:
        text = _svg_text(data)
    else:
        raise Refused("not a PNG, PDF or SVG figure")
    try:
        prov = json.loads(text) if text else None
    except ValueError:
        prov = None
    if not isinstance(prov, dict) or not all(isinstance(prov.get(k), str)
                                             for k in PROVENANCE_KEYS):
        raise Refused("it holds no provenance of ws_plot or ws_report")
    return prov


# ---------------------------------------------------------------- command line

def _reexec_with_system_python():
    """Runs this tool again with the system's interpreter when this one has
    no matplotlib (an interpreter of its own, beside Debian's python3)."""
    system = "/usr/bin/python3"
    if os.environ.get("WS_PLOT_REEXEC") or not os.path.exists(system) or \
            os.path.realpath(sys.executable) == os.path.realpath(system):
        return
    os.environ["WS_PLOT_REEXEC"] = "1"
    try:
        os.execv(system, [system, os.path.abspath(sys.argv[0]), *sys.argv[1:]])
    except OSError:
        pass


def need_matplotlib():
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        _reexec_with_system_python()
        raise MatplotlibMissing()


def parse_size(text):
    m = re.fullmatch(r"(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)", text)
    if not m or not all(1 <= float(v) <= 100 for v in m.groups()):
        raise UsageError(f"--size {text!r}: give WIDTHxHEIGHT in inches, 1 to 100 each "
                         "(for example 8x6)")
    return float(m.group(1)), float(m.group(2))


def parse_limits(pair, what, log):
    if pair is None:
        return None
    try:
        lo, hi = (float(t) for t in pair)
    except ValueError:
        raise UsageError(f"{what} {' '.join(pair)}: give two numbers LOW HIGH")
    if not (math.isfinite(lo) and math.isfinite(hi) and lo < hi):
        raise UsageError(f"{what} {' '.join(pair)}: give two finite numbers, LOW below HIGH")
    if log and lo <= 0:
        raise UsageError(f"{what} {' '.join(pair)}: a logarithmic axis needs LOW above 0")
    return lo, hi


def parser():
    ap = cli.Parser(
        NAME,
        description="Draw tables of rscan, ascan, rpick or apick, or the tables of a "
                    "study made by ws_sweep, in one figure with a legend by parameter.",
        epilog=EPILOG)
    ap.add_argument("files", nargs="*", metavar="FILE", help="a table to draw")
    ap.add_argument("-o", "--output", metavar="FILE",
                    help="the figure to write, .png, .pdf or .svg (default: beside the first "
                         "FILE, with .png)")
    ap.add_argument("--x", metavar="COL", help="column on the x axis (.tsv input)")
    ap.add_argument("--y", metavar="COL", default=None,
                    help="column on the y axis: x (default) or W for .dat tables; any for .tsv")
    ap.add_argument("--groups", action="store_true",
                    help="draw the whole-group reduction of groups.tsv files")
    ap.add_argument("--all-rows", action="store_true",
                    help="draw the carried-forward and placeholder rows of picks too (grey, "
                         "never joined)")
    ap.add_argument("--title", metavar="TEXT", help="the figure's title (default: made from "
                                                    "the tables)")
    ap.add_argument("--xlabel", metavar="TEXT", help="the x axis's label")
    ap.add_argument("--ylabel", metavar="TEXT", help="the y axis's label")
    ap.add_argument("--xlim", nargs=2, metavar=("LOW", "HIGH"), help="the x axis's range")
    ap.add_argument("--ylim", nargs=2, metavar=("LOW", "HIGH"), help="the y axis's range")
    ap.add_argument("--logx", action="store_true", help="a logarithmic x axis")
    ap.add_argument("--logy", action="store_true", help="a logarithmic y axis")
    ap.add_argument("--color", metavar="COL",
                    help="colour each point by this column (with a colour bar)")
    ap.add_argument("--marker-size", default="3", metavar="S",
                    help="marker size in points, 0.5 to 30 (default 3)")
    ap.add_argument("--size", default="8x6", metavar="WxH",
                    help="figure size in inches (default 8x6)")
    ap.add_argument("--dpi", default="300", metavar="D",
                    help="resolution of a PNG in dots per inch, 20 to 1200 (default 300)")
    ap.add_argument("--max-bytes", default=None, metavar="B",
                    help="refuse larger input files before reading them (default: "
                         f"{layouts.DEFAULT_MAX_BYTES} for a .dat table, read whole; no limit "
                         "for .tsv tables, read in blocks)")
    ap.add_argument("--provenance", metavar="FIGURE",
                    help="print what made FIGURE (a figure of ws_plot or ws_report) and exit")
    return ap


def check_options(opts):
    opts.size = parse_size(opts.size)
    if not re.fullmatch(r"\d{1,5}", opts.dpi) or not 20 <= int(opts.dpi) <= 1200:
        raise UsageError(f"--dpi {opts.dpi!r}: give a whole number from 20 to 1200")
    opts.dpi = int(opts.dpi)
    if opts.max_bytes is not None:
        if not re.fullmatch(r"\d{1,15}", opts.max_bytes) or int(opts.max_bytes) < 1:
            raise UsageError(f"--max-bytes {opts.max_bytes!r}: give a positive whole number")
        opts.max_bytes = int(opts.max_bytes)
    try:
        opts.marker_size = float(opts.marker_size)
    except ValueError:
        opts.marker_size = math.nan
    if not 0.5 <= opts.marker_size <= 30:
        raise UsageError("--marker-size: give a number from 0.5 to 30 (points)")
    opts.xlim = parse_limits(opts.xlim, "--xlim", opts.logx)
    opts.ylim = parse_limits(opts.ylim, "--ylim", opts.logy)
    for name in ("title", "xlabel", "ylabel"):
        text = getattr(opts, name)
        if text is not None and any(ord(ch) < 32 for ch in text):
            raise UsageError(f"--{name}: give text without control characters")


def output_of(opts):
    if opts.output:
        output = Path(opts.output).absolute()
    else:
        p = Path(opts.files[0]).absolute()
        output = p.with_suffix(".png") if p.suffix in (".dat", ".tsv") else \
            p.with_name(p.name + ".png")
    if os.path.lexists(output) and not output.is_dir() and not output.is_file():
        raise UsageError(f"-o {opts.output}: exists and is not a regular file")
    if output.is_dir():
        raise UsageError(f"-o {opts.output}: is a directory; give a file name ending in "
                         f"{', '.join(FORMATS)}")
    if output.suffix.lower() not in FORMATS:
        raise UsageError(f"-o {opts.output}: give a file name ending in {', '.join(FORMATS)}")
    output = output.with_suffix(output.suffix.lower())
    if not output.parent.is_dir():
        raise UsageError(f"-o {opts.output}: its directory does not exist")
    return output


def sources_of(opts):
    out = []
    for source in opts.files:
        if source.endswith(".tsv"):
            out.append((source, TsvSource(source, opts.x, opts.y, opts.color, opts.groups,
                                          opts.max_bytes)))
        elif opts.groups:
            out.append((source, Refused("--groups draws groups.tsv files of ws_sweep")))
        elif opts.x not in (None, "r", "alpha"):
            out.append((source, Refused("--x of a .dat table is its first column (r or "
                                        "alpha)")))
        else:
            out.append((source, DatSource(source, opts.y or "x", opts.color, opts.max_bytes)))
    return out


def _scope_of_dat(sources):
    """Which values of a study its .dat tables given speak for: the whole
    study when they are all its tables of that name (a glob over its run
    folders), else only the run folders named."""
    named = {}
    for name, src in sources:
        if isinstance(src, DatSource):
            p = Path(name).absolute()
            study = study_of(p.parent.parent)
            if study is not None:
                named.setdefault((study.folder, p.name), (study, set()))[1].add(p.parent.name)
    for (folder, base), (study, dirs) in named.items():
        dir_name = SCANS[study.scan].dir_name
        try:
            every = all(dir_name(v) in dirs or not (folder / dir_name(v) / base).is_file()
                        or (folder / dir_name(v) / base).stat().st_size == 0
                        for v in study.values)
        except OSError:
            every = False
        study.scope = None if every else (study.scope or set()) | dirs


def figure(opts, output, argv):
    """Reads the tables and writes the figure; returns what the closing line
    says. Refused when nothing can be drawn."""
    _STUDIES.clear()
    gather = Gather(opts)
    sink = _Sink(gather)
    refused, read = 0, []
    sources = sources_of(opts)
    _scope_of_dat(sources)
    for name, src in sources:
        try:
            if isinstance(src, Refused):
                raise src
            src.read(sink)
            read.append(src)
        except Refused as e:
            if str(e).startswith("it is empty"):
                warn(f"{name}: {e}; skipped")
                continue
            cli.say(NAME, f"{name}: {e}")
            refused += 1
    if refused:
        return None
    if not gather.series:
        raise Refused("nothing to draw: every file was skipped")
    axes = {(s.meta.x, s.meta.y) for s in gather.series}
    if len(axes) > 1:
        raise Refused(f"the files do not share their axes ({sorted(axes)}): draw them apart")
    gather.series.sort(key=lambda s: (float(s.meta.value) if s.meta.value is not None
                                      else math.inf, s.meta.name))
    binned = None
    if gather.dense:
        import numpy as np
        lo, hi = list(gather.lo), list(gather.hi)
        for i, lim in enumerate((opts.xlim, opts.ylim)):
            if lim:
                lo[i], hi[i] = lim
        edges = []
        for i, (log, nb) in enumerate(zip((opts.logx, opts.logy), DENSITY_BINS)):
            a, b = lo[i], hi[i] if hi[i] > lo[i] else lo[i] + 1
            edges.append(np.geomspace(a, b, nb + 1) if log else np.linspace(a, b, nb + 1))
        binner = Binner(gather, edges)
        if gather.kept is not None:
            for x, y in gather.kept:
                binner.counts += np.histogram2d(x, y, bins=edges)[0]
            gather.kept = None
        else:
            for src in read:
                src.read(_Sink(binner), quiet=True)
        binned = binner
    prov = provenance_of(argv, gather.series, getattr(opts, "tool", NAME))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = draw(gather, output, opts, prov, binned)
        except (OSError, ValueError, RuntimeError, OverflowError) as e:
            raise Refused(f"cannot write {output}: {getattr(e, 'strerror', None) or e}")
    return gather, result


def main(argv):
    opts = parser().parse_args(argv)
    if opts.provenance is not None:
        if opts.files:
            raise UsageError("--provenance reads one figure: give no FILE besides it")
        prov = read_provenance(opts.provenance)
        for k in PROVENANCE_KEYS:
            cli.out(f"{k}: {prov[k]}")
        return 0
    if not opts.files:
        raise UsageError("give a table to draw (ws_plot --help lists the options)")
    check_options(opts)
    output = output_of(opts)
    need_matplotlib()
    got = figure(opts, output, argv)
    warn_rest()
    if got is None:
        return 1
    gather, (drawn, carried, placeholder, missing) = got
    left = gather.left_out
    nonfinite = left["nonfinite"]
    if nonfinite:
        s0 = gather.series[0].meta
        empty = sum(len(v) for r, v in missing.items() if r == "empty")
        if s0.summary and empty:
            warn(f"{count(nonfinite)} value(s) with NA in {s0.y} left out: {count(empty)} of "
                 "the study's values select no point, so no pick ran (ticks along the axis)")
        else:
            warn(f"{count(nonfinite)} row(s) with NA, a field of asterisks or a non-finite "
                 "value left out")
    if left["log"]:
        warn(f"{count(left['log'])} row(s) at or below 0 left out of the logarithmic axis")
    extra = ""
    if any(s.meta.pick for s in gather.series):
        extra = (f" ({carried} carried forward, {placeholder} placeholders"
                 f"{' drawn' if opts.all_rows else ' left out'})")
    how = " as a 2-D density" if gather.dense else ""
    cli.out(f"{len(gather.series)} series, {drawn} points{extra}{how} -> {output}")
    return 0


class MatplotlibMissing(Exception):
    pass


def _main(argv):
    try:
        return main(argv)
    except MatplotlibMissing:
        cli.say(NAME, "matplotlib is missing (on Debian: apt-get install python3-matplotlib "
                      "python3-numpy)")
        return 3


def entry():
    cli.run(NAME, _main)
