"""ws_plot: draw tables of rscan, ascan, rpick and apick, or the tables of a
study made by ws_sweep, in one figure with a legend (or a colour bar) by
parameter. Its manual page is ws_plot(1)."""

import math
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

from . import cli, files, layouts, runs, tables
from .errors import Refused, UsageError
from .programs import PICK_TABLE
from .runs import DEFAULT_PICK_N, RECORD

NAME = "ws_plot"
FORMATS = (".png", ".pdf", ".svg")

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
GROUPS_LEGEND = ("whole-group reduction (groups.tsv): of the last two rows of each group, "
                 "the later if its x is larger")

EPILOG = """examples:
  ws_plot runs-alpha/alpha-0.50/W.dat                 # writes W.png beside it
  ws_plot runs-r/r-*/Wout.dat -o picks.png            # one figure, one line per r
  ws_plot runs-alpha/alpha-*/Wout.dat --y W -o picksW.pdf   # rpick's W
  ws_plot runs-r/Wout.tsv --x alpha --y x -o picks.svg
  ws_plot runs-r/Wr.tsv --x alpha --y W -o W.png      # W by parameter
  ws_plot --groups runs-r/groups.tsv -o groups.png    # the whole-group reduction
  ws_plot runs-alpha/summary.tsv --x alpha --y matched -o matched.png

The parameter of a .dat table comes from the run.json beside it (written by
ws_sweep); a table without one is drawn under its path. Matched picks: filled
points on lines; carried forward: open circles; placeholders (0.0 before any
match) left out, counted in the legend (--all-rows draws them as crosses).

Exit status: 0 figure written, 1 a file refused or nothing to draw, 2 usage
error, 3 matplotlib missing. See ws_plot(1)."""


@dataclass
class Series:
    x: str                  # the column on the x axis
    y: str                  # the column on the y axis
    param: str              # the parameter's name (alpha or r), None if unknown
    value: str              # its value as written, None if unknown
    name: str               # where it comes from (shown when value is None)
    points: list = field(default_factory=list)   # (x, y, kind)
    pick: bool = False      # rows of a pick, told apart by kind
    groups: bool = False    # rows of groups.tsv
    summary: bool = False   # the parameter itself on the x axis


def label(col):
    return LABELS.get(col, col)


def article(word):
    return ("an " if word[:1].lower() in "aeiou" else "a ") + word


def warn(text):
    cli.say(NAME, text)


# ---------------------------------------------------------------- .dat tables

def _record_beside(path, layout):
    """The run record of the directory of path, when it speaks for this file;
    else None, with a warning saying why."""
    rundir = Path(path).absolute().parent
    rec_path = rundir / RECORD
    if not os.path.lexists(rec_path):
        warn(f"{path}: no {RECORD} beside it: drawn under its path, parameter unknown")
        return None
    rec, why = runs.read_record(rec_path)
    if rec is None:
        warn(f"{path}: the {RECORD} beside it cannot be used ({why.removeprefix('its ')}): "
             "drawn under its path")
        return None
    ident = rec.identity if isinstance(rec.identity, dict) else {}
    progs = {ident.get("scan")} | ({"rpick" if ident.get("scan") == "rscan" else "apick"}
                                   if ident.get("pick") else set())
    if layout.program not in progs or rec.parameter != layout.parameter:
        warn(f"{path}: the {RECORD} beside it is of a run of {ident.get('scan')}, not of "
             f"{layout.program}: drawn under its path")
        return None
    name = Path(path).name
    recorded = rec.files.get(name) if isinstance(rec.files, dict) else None
    if recorded is None or files.change_of(path, recorded):
        warn(f"{path}: not the {name} its {RECORD} records (changed since the run): drawn "
             "under its path")
        return None
    return rec


def kinds_of_wout(pick, wout_lines, table, n):
    """Kinds of the rows of a Wout.dat, replayed from its W.dat (its bytes);
    None when the replay does not give that Wout.dat, so the kinds would be
    guesses."""
    lines, kinds, _ = runs.replay_table(pick, table, n)
    if lines != list(wout_lines):
        return None
    return kinds


def series_of_dat(path, ycol, max_bytes):
    layout, rows = layouts.read_rows(path, max_bytes)
    cols = layout.columns
    if ycol not in cols[1:]:
        raise Refused(f"{article(layout.key)} table has no column {ycol} "
                      f"(it has {', '.join(cols)})")
    yi = cols.index(ycol)
    rec = _record_beside(path, layout)
    kinds = None
    if layout.is_pick:
        rundir = Path(path).absolute().parent
        n = DEFAULT_PICK_N
        if rec is not None and isinstance(rec.identity.get("N"), int):
            n = rec.identity["N"]
        if rec is not None and rec.kinds is not None and len(rec.kinds) == len(rows):
            kinds = rec.kinds
        elif (rundir / PICK_TABLE).is_file():
            try:
                wout = files.read_table_lines(path)
                kinds = kinds_of_wout(layout.program, wout, (rundir / PICK_TABLE).read_bytes(), n)
            except OSError:
                kinds = None
        if kinds is None:
            warn(f"{path}: no W.dat beside it that gives these rows: every row is drawn "
                 "as matched")
    pts = [(layouts.number(f[0]), layouts.number(f[yi]), kinds[i] if kinds else "matched")
           for i, f in enumerate(rows)]
    return Series(cols[0], ycol, layout.parameter, rec.value if rec else None, str(path), pts,
                  pick=layout.is_pick)


# ---------------------------------------------------------------- .tsv tables

def _num(text, n, col):
    if text in ("NA", "nan", "-nan", "NaN"):
        return None
    try:
        v = float(text)
    except ValueError:
        raise Refused(f"line {n}: {col} {text!r} is not a number")
    return v if math.isfinite(v) else None


def series_of_tsv(path, xcol, ycol, groups, max_bytes):
    header, rows = tables.read_tsv(path, max_bytes)
    is_groups = {"rows", "position"} <= set(header)
    if groups and not is_groups:
        raise Refused("not a groups.tsv of ws_sweep (no columns rows and position)")
    if len(header) < 2:
        raise Refused("it has fewer than two columns")
    xcol = xcol or header[1]
    ycol = ycol or ("x" if is_groups else (header[2] if len(header) > 2 else None))
    for c in (xcol, ycol):
        if c not in header:
            raise Refused(f"no column {c!r} (the columns are {', '.join(header)})")
    xi, yi = header.index(xcol), header.index(ycol)
    ki = header.index("kind") if "kind" in header else None
    if not rows:
        raise Refused("it has no rows")
    param = header[0]
    by_value = {}
    for n, f in rows:
        _num(f[0], n, param)  # the parameter must be a number: it orders the series
        by_value.setdefault(f[0], []).append(
            (_num(f[xi], n, xcol), _num(f[yi], n, ycol), f[ki] if ki is not None else "matched"))
    if xi == 0:  # the parameter itself on the x axis (summary.tsv): one series
        pts = [p for g in by_value.values() for p in g]
        return [Series(xcol, ycol, None, None, str(path), pts, summary=True)]
    return [Series(xcol, ycol, param, v, str(path), pts, pick=ki is not None, groups=is_groups)
            for v, pts in by_value.items()]


# ---------------------------------------------------------------- the figure

def title_of(series):
    s0 = series[0]
    if s0.summary:
        what = label(s0.y)
        return f"{what[:1].upper()}{what[1:]} for each {label(s0.x)}"
    if s0.groups:
        head = f"Whole-group reduction: {label(s0.y)} of the kept row against {label(s0.x)}"
    elif s0.pick:
        head = f"Picks: {label(s0.y)} of the picked row against {label(s0.x)}"
    else:
        head = f"Selected points: {label(s0.y)} against {label(s0.x)}"
    known = [s for s in series if s.value is not None]
    if known:
        sym = SYMBOL.get(known[0].param, known[0].param)
        vals = sorted({s.value for s in known}, key=float)
        if len(vals) == 1:
            head += f", ${sym}$ = {vals[0]}"
        else:
            head += f", ${sym}$ = {vals[0]} to {vals[-1]} ({len(vals)} values)"
    unknown = len(series) - len(known)
    if unknown:
        head += f"; {unknown} series without a recorded parameter"
    return head


def draw(series, output, size, dpi, all_rows):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # Text of an SVG stays text, so a reader can edit and search it.
    plt.rcParams["svg.fonttype"] = "none"
    fig, ax = plt.subplots(figsize=size, dpi=dpi)
    known = [s for s in series if s.value is not None]
    many = len(known) > 10
    cmap = plt.get_cmap("viridis" if many else "tab10")
    if many:
        lo, hi = min(float(s.value) for s in known), max(float(s.value) for s in known)
        norm = plt.Normalize(lo, hi if hi > lo else lo + 1)
    totals = {"carried": 0, "placeholder": 0, "unplottable": 0}
    drawn, k = 0, 0
    for s in series:
        if s.summary:
            color, lab = cmap(0), None
        elif s.value is None:
            color, lab = "0.45", s.name
        else:
            color = cmap(norm(float(s.value))) if many else cmap(k % 10)
            k += 1
            lab = None if many else f"${SYMBOL.get(s.param, s.param)}$ = {s.value}"
        pts = [p for p in s.points if p[0] is not None and p[1] is not None]
        totals["unplottable"] += len(s.points) - len(pts)

        def plot(xy, *args, **kw):
            nonlocal lab
            ax.plot([p[0] for p in xy], [p[1] for p in xy], *args, color=color, label=lab, **kw)
            lab = None  # one legend entry per series, on whatever is drawn first

        if s.pick:
            matched = [p for p in pts if p[2] == "matched"]
            carried = [p for p in pts if p[2] == "carried"]
            placeholder = [p for p in pts if p[2] == "placeholder"]
            totals["carried"] += len(carried)
            totals["placeholder"] += len(placeholder)
            if matched:
                plot(matched, "-o", ms=3.5, lw=0.8)
            if carried:
                plot(carried, "o", mfc="none", ms=5, mew=0.9)
            if all_rows and placeholder:
                plot(placeholder, "x", ms=5)
            drawn += len(matched) + len(carried) + (len(placeholder) if all_rows else 0)
        elif s.groups:
            if pts:
                plot(pts, "-s", ms=3, lw=0.8)
            drawn += len(pts)
        else:
            if pts:
                plot(pts, "o", ms=2.5)
            drawn += len(pts)
    if any(s.pick for s in series) and drawn:
        ax.plot([], [], "o", color="0.3", ms=3.5, label="matched row")
        ax.plot([], [], "o", mfc="none", color="0.3", ms=5,
                label=f"carried forward ({totals['carried']} rows)")
        if all_rows:
            ax.plot([], [], "x", color="0.3", ms=5,
                    label=f"placeholder 0.0 ({totals['placeholder']} rows)")
        else:
            ax.plot([], [], " ", label=f"placeholders left out: {totals['placeholder']} rows")
    if any(s.groups for s in series):
        ax.plot([], [], "-s", color="0.3", ms=3, lw=0.8, label=GROUPS_LEGEND)
    if drawn == 0:
        # Nothing but placeholders: say so where the curve would be, over the
        # range of the parameter the picks cover.
        xs = [p[0] for s in series for p in s.points if p[0] is not None]
        if xs:
            ax.set_xlim(min(xs) - 0.05, max(xs) + 0.05)
        ax.set_yticks([])
        ax.text(0.5, 0.5, f"no pass matched a row:\n{totals['placeholder']} placeholder rows "
                "(0.0) left out", transform=ax.transAxes, ha="center", va="center", fontsize=12)
    if many:
        sm = plt.cm.ScalarMappable(cmap=cmap, norm=norm)
        fig.colorbar(sm, ax=ax, label=f"${SYMBOL.get(known[0].param, known[0].param)}$")
    s0 = series[0]
    ax.set_xlabel(label(s0.x))
    ylab = label(s0.y)
    if s0.groups:
        ylab = f"{ylab} of the row kept"
    elif s0.pick and s0.y in ("x", "W"):
        ylab = f"{ylab} of the picked row"
    ax.set_ylabel(ylab)
    ax.set_title(title_of(series), fontsize=10)
    ax.grid(True, lw=0.4, alpha=0.6)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize=7 if any(s.groups for s in series) else 8, loc="best",
                  framealpha=0.85)
    fig.tight_layout()
    try:
        fig.savefig(output, format=output.suffix[1:])
    finally:
        plt.close(fig)
    return drawn, totals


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


def parse_size(text):
    m = re.fullmatch(r"(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)", text)
    if not m or not all(1 <= float(v) <= 100 for v in m.groups()):
        raise UsageError(f"--size {text!r}: give WIDTHxHEIGHT in inches, 1 to 100 each "
                         "(for example 8x6)")
    return float(m.group(1)), float(m.group(2))


def main(argv):
    ap = cli.Parser(
        NAME,
        description="Draw tables of rscan, ascan, rpick or apick, or the tables of a "
                    "study made by ws_sweep, in one figure with a legend by parameter.",
        epilog=EPILOG)
    ap.add_argument("files", nargs="+", metavar="FILE", help="a table to draw")
    ap.add_argument("-o", "--output", metavar="FILE",
                    help="the figure to write, .png, .pdf or .svg (default: beside the first "
                         "FILE, with .png)")
    ap.add_argument("--x", metavar="COL", help="column on the x axis (.tsv input)")
    ap.add_argument("--y", metavar="COL", default=None,
                    help="column on the y axis: x (default) or W for .dat tables; any for .tsv")
    ap.add_argument("--groups", action="store_true",
                    help="draw the whole-group reduction of groups.tsv files")
    ap.add_argument("--all-rows", action="store_true",
                    help="draw the placeholder rows of picks too (as crosses)")
    ap.add_argument("--size", default="8x6", metavar="WxH",
                    help="figure size in inches (default 8x6)")
    ap.add_argument("--dpi", default="100", metavar="D",
                    help="resolution of a PNG in dots per inch, 20 to 1200 (default 100)")
    ap.add_argument("--max-bytes", default=str(layouts.DEFAULT_MAX_BYTES), metavar="B",
                    help="refuse larger input files before reading them (default "
                         f"{layouts.DEFAULT_MAX_BYTES})")
    opts = ap.parse_args(argv)

    size = parse_size(opts.size)
    if not re.fullmatch(r"\d{1,5}", opts.dpi) or not 20 <= int(opts.dpi) <= 1200:
        raise UsageError(f"--dpi {opts.dpi!r}: give a whole number from 20 to 1200")
    dpi = int(opts.dpi)
    if not re.fullmatch(r"\d{1,15}", opts.max_bytes) or int(opts.max_bytes) < 1:
        raise UsageError(f"--max-bytes {opts.max_bytes!r}: give a positive whole number")
    max_bytes = int(opts.max_bytes)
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
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        _reexec_with_system_python()
        raise MatplotlibMissing()

    series, refused = [], 0
    for source in opts.files:
        try:
            if source.endswith(".tsv"):
                series += series_of_tsv(source, opts.x, opts.y, opts.groups, max_bytes)
            elif opts.groups:
                raise Refused("--groups draws groups.tsv files of ws_sweep")
            else:
                if opts.x not in (None, "r", "alpha"):
                    raise Refused("--x of a .dat table is its first column (r or alpha)")
                series.append(series_of_dat(source, opts.y or "x", max_bytes))
        except Refused as e:
            if str(e).startswith("it is empty"):
                warn(f"{source}: {e}; skipped")
                continue
            cli.say(NAME, f"{source}: {e}")
            refused += 1
    if refused:
        return 1
    if not series:
        raise Refused("nothing to draw: every file was skipped")
    axes = {(s.x, s.y) for s in series}
    if len(axes) > 1:
        raise Refused(f"the files do not share their axes ({sorted(axes)}): draw them apart")
    series.sort(key=lambda s: (float(s.value) if s.value is not None else math.inf, s.name))
    try:
        drawn, totals = draw(series, output, size, dpi, opts.all_rows)
    except (OSError, ValueError, RuntimeError) as e:
        raise Refused(f"cannot write {output}: {getattr(e, 'strerror', None) or e}")
    if totals["unplottable"]:
        warn(f"{totals['unplottable']} row(s) with a field of asterisks or a non-finite value "
             "left out")
    extra = ""
    if any(s.pick for s in series):
        extra = (f" ({totals['carried']} carried forward, {totals['placeholder']} placeholders"
                 f"{' drawn' if opts.all_rows else ' left out'})")
    cli.out(f"{len(series)} series, {drawn} points{extra} -> {output}")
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
