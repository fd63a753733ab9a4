"""ws_plot: draw tables of rscan, ascan, rpick and apick, or the tables of a
study made by ws_sweep, in one figure with a legend (or a colour bar) by
parameter. Every value of the study is accounted for: those that give no
point are marked and counted. Tables are read in blocks, never whole; past
DENSITY_POINTS points the figure is a 2-D density. Its manual page is
ws_plot(1)."""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
import warnings
from pathlib import Path
from typing import Any, Sequence, Union

from . import cli, layouts
from .drawing import draw
from .errors import Refused, UsageError
from .plotcommon import DENSITY_BINS, FORMATS, NAME, count, warn, warn_rest
from .programs import SCANS
from .provenance import PROVENANCE_KEYS, provenance_of, read_provenance
from .readers import DatSource, TsvSource, STUDIES, Study, study_of
from .series import Binner, Gather, Sink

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


# ---------------------------------------------------------------- command line

def _reexec_with_system_python() -> None:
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


def need_matplotlib() -> None:
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        _reexec_with_system_python()
        raise MatplotlibMissing()


def parse_size(text: str) -> tuple[float, float]:
    m = re.fullmatch(r"(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)", text)
    if not m or not all(1 <= float(v) <= 100 for v in m.groups()):
        raise UsageError(f"--size {text!r}: give WIDTHxHEIGHT in inches, 1 to 100 each "
                         "(for example 8x6)")
    return float(m.group(1)), float(m.group(2))


def parse_limits(pair: Sequence[str] | None, what: str,
                 log: bool) -> tuple[float, float] | None:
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


def parser() -> argparse.ArgumentParser:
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


def check_options(opts: argparse.Namespace) -> None:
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


def output_of(opts: argparse.Namespace) -> Path:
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


def sources_of(opts: argparse.Namespace) -> list[tuple[str, Any]]:
    out: list[tuple[str, Any]] = []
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


def _scope_of_dat(sources: Sequence[tuple[str, Any]]) -> None:
    """Which values of a study its .dat tables given speak for: the whole
    study when they are all its tables of that name (a glob over its run
    folders), else only the run folders named."""
    named: dict[tuple[Path, str], tuple[Study, set[str]]] = {}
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


def figure(opts: argparse.Namespace, output: Path,
           argv: Sequence[object]) -> Union[tuple[Gather, Any], None]:
    """Reads the tables and writes the figure; returns what the closing line
    says. Refused when nothing can be drawn."""
    STUDIES.clear()
    gather = Gather(opts)
    sink = Sink(gather)
    refused = 0
    read: list[Any] = []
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
        edges: list[Any] = []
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
                src.read(Sink(binner), quiet=True)
        binned = binner
    prov = provenance_of(argv, gather.series, getattr(opts, "tool", NAME))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = draw(gather, output, opts, prov, binned)
        except (OSError, ValueError, RuntimeError, OverflowError) as e:
            raise Refused(f"cannot write {output}: {getattr(e, 'strerror', None) or e}")
    return gather, result


def main(argv: list[str]) -> int:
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


def _main(argv: list[str]) -> int:
    try:
        return main(argv)
    except MatplotlibMissing:
        cli.say(NAME, "matplotlib is missing (on Debian: apt-get install python3-matplotlib "
                      "python3-numpy)")
        return 3


def entry() -> None:
    cli.run(NAME, _main)
