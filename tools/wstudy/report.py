"""ws_report: one self-contained page, DIR/report.html, of the study that
ws_sweep made in DIR: its command, versions and provenance, the counts of
its values, where points were selected, its standard figures (inline SVG)
and a table of its values linking to their run folders. Nothing on the page
is fetched from anywhere. Its manual page is ws_report(1)."""

from __future__ import annotations

import datetime
import html
import os
import shlex
import tempfile
from decimal import Decimal
from pathlib import Path
from typing import Any, Mapping, Sequence

from . import cli, files, manifest, plot, plotcommon, readers
from .errors import Refused, UsageError
from .programs import SCANS

NAME = "ws_report"
PAGE = "report.html"

EPILOG = """examples:
  ws_sweep rscan --range 0.10 2.00 0.05 --pick -o runs-alpha
  ws_report runs-alpha                  # writes runs-alpha/report.html

Exit status: 0 page written, 1 DIR is not a study or the page cannot be
written, 2 usage error, 3 matplotlib missing. See ws_report(1)."""

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 70em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
code, pre { font-family: monospace; background: #f3f3f3; padding: 0.1em 0.3em; }
pre { padding: 0.5em; overflow-x: auto; }
table { border-collapse: collapse; font-size: 0.9em; }
td, th { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: right; }
th { background: #eee; } td.l, th.l { text-align: left; }
.warn { background: #fff3cd; border: 1px solid #e0b000; padding: 0.6em; }
figure { margin: 1em 0; } figure svg { width: 100%; height: auto; max-width: 60em; }
figcaption { font-size: 0.9em; color: #444; }
.failed { color: #b00; } .empty { color: #777; }
"""


def esc(text: object) -> str:
    return html.escape(str(text), quote=True)


def command_of(data: Mapping[str, Any]) -> str:
    """A command that runs this sweep again: --range when its values are
    evenly spaced, else the values themselves."""
    values = data["values"]
    parts = ["ws_sweep", data["scan"]]
    nums: list[Decimal] | None
    try:
        nums = [Decimal(v) for v in values]
    except ArithmeticError:
        nums = None
    if nums and len(nums) > 2:
        step = nums[1] - nums[0]
        places = max(len(v.split(".")[1]) if "." in v else 0 for v in values)
        if step != 0 and all(b - a == step for a, b in zip(nums, nums[1:])):
            parts += ["--range", values[0], values[-1],
                      format(step.quantize(Decimal(1).scaleb(-places)), "f")]
            nums = None
    if nums is not None:
        parts += values
    if data["pick"]:
        parts += ["--pick", "-N", str(data["N"])]
    k, n = data["shard"]
    if n > 1:
        parts += ["--shard", f"{k}/{n}"]
    return shlex.join(parts)


def read_summary(folder: Path) -> tuple[list[str], list[tuple[str, dict[str, str]]]]:
    """[(value, {column: field})] of summary.tsv."""
    out: list[tuple[str, dict[str, str]]] = []
    blocks = readers.tsv_blocks(folder / "summary.tsv", None, lambda h: range(len(h)),
                                header_check=lambda h: h[1:2] == ["status"])
    header, _ = next(blocks)
    for _, cols in blocks:
        for row in zip(*cols):
            fields = [f.decode("ascii") for f in row]
            out.append((fields[0], dict(zip(header[1:], fields[1:]))))
    return header, out


def svg_figure(args: Sequence[object], salt: str) -> tuple[str | None, str | None]:
    """The SVG of a figure of ws_plot, without its XML prologue; None and
    the reason when nothing can be drawn."""
    with tempfile.TemporaryDirectory(prefix="ws_report.") as tmp:
        out = Path(tmp) / "figure.svg"
        opts = plot.parser().parse_args([*map(str, args), "-o", str(out)])
        plot.check_options(opts)
        opts.svg_salt, opts.tool = salt, "ws_plot (for ws_report)"
        said: list[str] = []
        saved = cli.say
        cli.say = lambda name, text: said.append(text)
        try:
            got = plot.figure(opts, out, [*map(str, args)])
        except Refused as e:
            return None, str(e)
        finally:
            cli.say = saved
        if got is None:
            return None, "; ".join(said)
        text = out.read_text(encoding="utf-8")
    text = text[text.find("<svg"):]
    return text, None


def main(argv: list[str]) -> int:
    ap = cli.Parser(NAME, description="Write DIR/report.html: one self-contained page of the "
                                      "study that ws_sweep made in DIR.", epilog=EPILOG)
    ap.add_argument("dir", metavar="DIR", help="the folder of a study (its sweep.json)")
    opts = ap.parse_args(argv)
    folder = Path(opts.dir).absolute()
    if not folder.is_dir():
        raise UsageError(f"{opts.dir}: not a directory")
    try:
        data = manifest.read(folder)
    except ValueError as e:
        raise Refused(f"{opts.dir}: {e}")
    except OSError as e:
        raise Refused(f"{opts.dir}: cannot read {manifest.NAME}: {e.strerror or e}")
    plot.need_matplotlib()
    scan = SCANS[data["scan"]]
    p, o = scan.parameter, scan.other
    sym = {"alpha": "\u03b1", "r": "r"}[p]
    try:
        header, rows = read_summary(folder)
    except Refused as e:
        raise Refused(f"{opts.dir}/summary.tsv: {e}")
    k, n = data["shard"]
    values = data["values"][k - 1::n]
    by_value = dict(rows)
    counts = {"ok": 0, "empty": 0, "failed": 0, "incomplete": 0}
    selected = []
    for v in values:
        r = by_value.get(v, {"status": "incomplete"})
        st = r.get("status")
        if st == "ok" and r.get("table_rows") == "0":
            counts["empty"] += 1
        elif st in counts:
            counts[st] += 1
            if st == "ok":
                selected.append(v)
        else:
            counts["incomplete"] += 1
    order = {v: i for i, v in enumerate(values)}
    ver, rev = cli.version()
    date = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
    command = command_of(data)

    figures = []
    table_of = {"rscan": "W.tsv", "ascan": "Wr.tsv"}[scan.name]
    specs: list[tuple[str, str, list[Any]]] = [
        ("Selected points", f"the scan's selected points: x of each against {o}",
         [folder / table_of, "--x", o, "--y", "x"])]
    specs.append(("Rows selected per value", f"rows of the scan's table for each {p}",
                  [folder / "summary.tsv", "--x", p, "--y", "table_rows"]))
    if data["pick"]:
        specs.append(("Picks", f"x of the row picked by {scan.pick} against {o} (matched rows; "
                      "carried-forward and placeholder rows are counted, not drawn)",
                      [folder / "Wout.tsv", "--x", o, "--y", "x"]))
        specs.append(("Groups", "the whole-group reduction of groups.tsv",
                      ["--groups", folder / "groups.tsv"]))
    for i, (title, caption, args) in enumerate(specs):
        svg, why = svg_figure([*args, "--size", "8x6"], f"ws_report-{i}")
        figures.append((title, caption, args, svg, why))

    out: list[str] = []
    w = out.append
    w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    w(f"<title>Study {esc(folder.name)}: {esc(scan.name)}</title>\n")
    w(f"<style>{STYLE}</style>\n</head>\n<body>\n")
    w(f"<h1>Study {esc(folder.name)}: {esc(scan.name)}"
      f"{' then ' + esc(scan.pick) if data['pick'] else ''}, "
      f"{len(values):,} values of {esc(sym)}</h1>\n")
    if values and counts["empty"] * 2 > len(values):
        w(f"<p class=\"warn\"><strong>Most values select nothing:</strong> "
          f"{counts['empty']:,} of {len(values):,} values of {esc(sym)} give an empty table "
          f"(no point selected). Points were selected at {esc(sym)} = "
          f"{esc(plotcommon.value_runs(selected, order) or 'none')}.</p>\n")
    w("<h2>The sweep</h2>\n<table>\n")
    rows_info = [
        ("folder", str(folder)),
        ("command (runs this sweep again)", command),
        ("values", f"{len(values):,} of {esc(sym)}, {values[0]} to {values[-1]}"
         + (f" (slice {k} of {n} of {data['count']:,})" if n > 1 else "")),
        ("values sha256", data["values_sha256"]),
    ]
    rows_info += [(f"version of {prog}", line) for prog, line in data["versions"].items()]
    rows_info += [("report made by", f"ws_report {ver} (revision {rev})"), ("report date", date)]
    for key, val in rows_info:
        cell = f"<code>{esc(val)}</code>" if key.startswith("command") else esc(val)
        w(f"<tr><th class=\"l\">{esc(key)}</th><td class=\"l\">{cell}</td></tr>\n")
    w("</table>\n<h2>Values</h2>\n<table>\n<tr><th class=\"l\">outcome</th><th>values</th></tr>\n")
    for key, text in (("ok", "ok, points selected"),
                      ("empty", "ok, no point selected (empty table)"),
                      ("failed", "failed"), ("incomplete", "incomplete (not run or not ended)")):
        w(f"<tr><td class=\"l\">{esc(text)}</td><td>{counts[key]:,}</td></tr>\n")
    w("</table>\n")
    w(f"<p>Points were selected at {esc(sym)} = "
      f"{esc(plotcommon.value_runs(selected, order) or 'no value')} "
      f"({len(selected):,} value{'s' if len(selected) != 1 else ''}).</p>\n")
    w("<h2>Figures</h2>\n")
    for title, caption, args, svg, why in figures:
        cmd = shlex.join(["ws_plot", *[os.path.relpath(a, folder) if isinstance(a, Path)
                                       else a for a in args]])
        w(f"<figure>\n<h3>{esc(title)}</h3>\n")
        if svg:
            w(svg)
        else:
            w(f"<p class=\"warn\">No figure: {esc(why)}</p>\n")
        w(f"<figcaption>{esc(caption)}; drawn by <code>{esc(cmd)}</code> in the study's "
          "folder.</figcaption>\n</figure>\n")
    w("<h2>Each value</h2>\n<table>\n<tr>")
    cols = [c for c in header[1:] if c != "seconds"]
    w(f"<th>{esc(sym)}</th>" + "".join(f"<th>{esc(c)}</th>" for c in cols) + "<th>run</th>")
    w("</tr>\n")
    for v in values:
        r = by_value.get(v, {"status": "incomplete"})
        st = r.get("status", "incomplete")
        cls = "failed" if st != "ok" else ("empty" if r.get("table_rows") == "0" else "")
        run = scan.dir_name(v)
        link = f"<a href=\"{esc(run)}/\">{esc(run)}</a>" if (folder / run).is_dir() else ""
        w(f"<tr class=\"{cls}\"><td>{esc(v)}</td>"
          + "".join(f"<td>{esc(r.get(c, 'NA'))}</td>" for c in cols)
          + f"<td class=\"l\">{link}</td></tr>\n")
    w("</table>\n</body>\n</html>\n")
    page = folder / PAGE
    try:
        files.write_text(page, "".join(out), encoding="utf-8")
    except OSError as e:
        raise Refused(f"cannot write {page}: {e.strerror or e}")
    drawn = sum(1 for f in figures if f[3])
    cli.out(f"{drawn} figure(s), {len(values):,} values -> {page}")
    return 0


def _main(argv: list[str]) -> int:
    try:
        return main(argv)
    except plot.MatplotlibMissing:
        cli.say(NAME, "matplotlib is missing (on Debian: apt-get install python3-matplotlib "
                      "python3-numpy)")
        return 3


def entry() -> None:
    cli.run(NAME, _main)
