#!/usr/bin/env python3
"""End-to-end tests of ws_plot on tables written by the real programs."""

import json
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest
from pathlib import Path

import pytest

from tools_support import TempDirCase, run_program, run_tool  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """(width, height) from the IHDR chunk of a PNG file."""
    data = Path(path).read_bytes()
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class Tables:
    """Tables of every kind, written once by the real programs."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="ws-plot-tables-")
        root = Path(self._tmp.name)
        self.rscan_dir = root / "alpha-0.50"
        self.ascan_dir = root / "r-0.50"
        self.rscan_dir.mkdir()
        self.ascan_dir.mkdir()

        def must(proc, what, statuses=(0,)):
            if proc.returncode not in statuses:
                raise RuntimeError(f"{what}: status {proc.returncode}: {proc.stderr}")

        must(run_program("rscan", self.rscan_dir, "0.5\n"), "rscan")
        # rpick and apick end at the end of these tables (status 2).
        must(run_program("rpick", self.rscan_dir, "0.5 50000\n"), "rpick", (0, 2))
        must(run_program("ascan", self.ascan_dir, "0.5\n"), "ascan")
        shutil.copyfile(self.ascan_dir / "Wr.dat", self.ascan_dir / "W.dat")
        must(run_program("apick", self.ascan_dir, "0.5 50000\n"), "apick", (0, 2))
        for p in (self.rscan_dir / "W.dat", self.rscan_dir / "Wout.dat",
                  self.ascan_dir / "Wr.dat", self.ascan_dir / "Wout.dat"):
            if p.stat().st_size == 0:
                raise RuntimeError(f"{p} is empty")

    def cleanup(self):
        self._tmp.cleanup()


TABLES = None


def setUpModule():
    global TABLES
    TABLES = Tables()


def tearDownModule():
    if TABLES is not None:
        TABLES.cleanup()


# The figures are kept in the build tree for a reader to look at.
FIGURES = Path(os.environ.get("WS_BUILD_DIR", tempfile.gettempdir())) / "tests" / "tools" / "figures"


class PlotKinds(TempDirCase):
    def plot(self, name, *args, size="6.4x4.8"):
        FIGURES.mkdir(parents=True, exist_ok=True)
        out = FIGURES / name
        if out.exists():
            out.unlink()
        proc = run_tool("plot", ["-o", out, "--size", size, *args])
        self.assertOk(proc, f"plot {args}")
        self.assertPng(out, tuple(round(float(v) * 300) for v in size.split("x")))
        return proc

    def assertPng(self, path, size):
        self.assertTrue(path.is_file(), path)
        self.assertEqual(path.read_bytes()[:8], PNG_SIGNATURE)
        self.assertEqual(png_size(path), size)
        # A figure with axes, labels and points takes well over 10 kB; a
        # blank one compresses to a few kB.
        self.assertGreater(path.stat().st_size, 10000)

    def test_each_kind_gives_a_figure(self):
        cases = [
            ("rscan-W.png", TABLES.rscan_dir / "W.dat", 7),
            ("rscan-Walt.png", TABLES.rscan_dir / "Walt.dat", 7),
            ("ascan-Wr.png", TABLES.ascan_dir / "Wr.dat", 5663),
            ("ascan-Wralt.png", TABLES.ascan_dir / "Wralt.dat", 5663),
            ("apick-Wout.png", TABLES.ascan_dir / "Wout.dat", 32),
        ]
        for name, source, points in cases:
            with self.subTest(source=str(source)):
                proc = self.plot(name, source)
                self.assertIn(f"1 series, {points} points", proc.stdout)

    def test_picks_are_told_apart(self):
        # apick on r = 0.50: 32 matched rows and 17 carried forward; rpick on
        # alpha = 0.50: seven placeholders. Only matched rows are drawn unless
        # the others are asked for.
        proc = self.plot("apick-kinds.png", TABLES.ascan_dir / "Wout.dat")
        self.assertIn("32 points (17 carried forward, 0 placeholders left out)", proc.stdout)
        proc = self.plot("apick-all-rows.png", TABLES.ascan_dir / "Wout.dat", "--all-rows")
        self.assertIn("49 points (17 carried forward, 0 placeholders drawn)", proc.stdout)
        proc = self.plot("rpick-placeholders.png", TABLES.rscan_dir / "Wout.dat", "--all-rows")
        self.assertIn("7 points (0 carried forward, 7 placeholders drawn)", proc.stdout)
        proc = self.plot("rpick-W.png", TABLES.rscan_dir / "Wout.dat", "--y", "W")
        self.assertIn("0 points (0 carried forward, 7 placeholders left out)", proc.stdout)

    def test_a_sweep_overlay_and_long_form_tables(self):
        out = self.tmp / "runs"
        proc = run_tool("sweep", ["ascan", "0.40", "0.50", "0.60", "--pick", "-o", out,
                                  "--bin", self.bin_dir()])
        self.assertOk(proc, "sweep")
        files = sorted(out.glob("r-*/Wout.dat"))
        proc = self.plot("sweep-picks.png", *files, size="8x6")
        self.assertIn("3 series", proc.stdout)
        proc = self.plot("sweep-picks-tsv.png", out / "Wout.tsv", "--x", "alpha", "--y", "x",
                         size="8x6")
        self.assertIn("3 series", proc.stdout)
        # The placeholder rows are counted the same from the table and from
        # the replay beside each Wout.dat.
        tsv = [l.split("\t") for l in (out / "Wout.tsv").read_text().splitlines()[1:]]
        carried = sum(1 for f in tsv if f[-1] == "carried")
        self.assertIn(f"({carried} carried forward, ", proc.stdout)
        proc = self.plot("sweep-W-tsv.png", out / "Wr.tsv", "--x", "alpha", "--y", "W",
                         size="8x6")
        proc = self.plot("sweep-matched.png", out / "summary.tsv", "--x", "r", "--y", "matched")
        # The whole-group reduction, named in the legend as such.
        proc = self.plot("sweep-groups.png", "--groups", out / "groups.tsv", size="8x6")
        self.assertIn("3 series", proc.stdout)
        svg = self.tmp / "groups.svg"
        self.assertOk(run_tool("plot", ["--groups", out / "groups.tsv", "-o", svg]), "svg")
        self.assertIn("whole-group reduction, groups.tsv", svg.read_text())
        self.assertIn("Whole-group reduction", svg.read_text())
        refused = run_tool("plot", ["--groups", out / "Wout.tsv", "-o", self.tmp / "g.png"])
        self.assertEqual(refused.returncode, 1)
        self.assertIn("not a groups.tsv", refused.stderr)
        # Vector formats, chosen by the suffix.
        pdf = self.tmp / "picks.pdf"
        self.assertOk(run_tool("plot", [out / "Wout.tsv", "--x", "alpha", "-o", pdf]), "pdf")
        self.assertEqual(pdf.read_bytes()[:5], b"%PDF-")
        bad = run_tool("plot", [out / "Wout.tsv", "--y", "nothing", "-o", self.tmp / "x.png"])
        self.assertEqual(bad.returncode, 1)
        self.assertIn("no column 'nothing'", bad.stderr)

    def test_eleven_values_in_one_figure(self):
        out = self.tmp / "runs"
        proc = run_tool("sweep", ["rscan", "--range", "0.50", "1.50", "0.10", "--pick",
                                  "-o", out, "--bin", self.bin_dir()])
        self.assertOk(proc, "sweep")
        proc = self.plot("sweep11-W.png", *sorted(out.glob("alpha-*/W.dat")), size="8x6")
        self.assertIn("11 series", proc.stdout)
        proc = self.plot("sweep11-Wtsv.png", out / "W.tsv", "--x", "r", "--y", "W",
                         size="8x6")
        self.assertIn("11 series", proc.stdout)
        proc = self.plot("sweep11-picks.png", *sorted(out.glob("alpha-*/Wout.dat")),
                         size="8x6")
        self.assertIn("11 series, 0 points", proc.stdout)

    def test_kind_comes_from_the_layout_not_the_name(self):
        renamed = self.tmp / "picked.txt"
        shutil.copyfile(TABLES.ascan_dir / "Wr.dat", renamed)
        proc = run_tool("plot", ["--size", "6.4x4", renamed])
        self.assertOk(proc, "plot")
        self.assertPng(self.tmp / "picked.txt.png", (1920, 1200))

    def test_fields_of_asterisks_are_left_out(self):
        rows = (TABLES.ascan_dir / "Wout.dat").read_text().splitlines()
        table = self.tmp / "stars.dat"
        table.write_text("\n".join(rows[:5] + ["  1.99  ************"]) + "\n")
        proc = run_tool("plot", ["-o", self.tmp / "s.png", table])
        self.assertOk(proc, "plot")
        self.assertIn("1 series, 5 points", proc.stdout)
        self.assertIn("1 row(s) with NA, a field of asterisks", proc.stderr)


def _w_rows():
    return (TABLES.rscan_dir / "W.dat").read_bytes().splitlines(keepends=True)


def _wr_rows():
    return (TABLES.ascan_dir / "Wr.dat").read_bytes().splitlines(keepends=True)


REFUSED = [
    ("a header line", lambda: b"alpha r x W\n1 2 3 4\n",
     "not a table of rscan, ascan, rpick or apick"),
    ("empty", lambda: b"", "nothing to draw: every file was skipped"),
    ("rows of rscan, then of ascan", lambda: b"".join(_w_rows()[:3] + _wr_rows()[:2]),
     "line 4 does not have the row layout"),
    # A 44-character row whose second field has 7 decimals fits no table.
    ("7 decimals", lambda: b"  1.00   2.6594998    4.438350   -0.00000450\n",
     "line 1 (44 characters)"),
    ("a trailing blank", lambda: _w_rows()[0].rstrip(b"\n") + b" \n", "not a table"),
    ("every byte", lambda: bytes(range(256)), "not a table"),
    ("a 0xFF byte", lambda: _w_rows()[0] + b"\xff\n", "line 2 is not plain ASCII text"),
    ("no line end", lambda: _w_rows()[0].rstrip(b"\n"), "its last line has no line end"),
    ("a line of a megabyte", lambda: b"1" * (1 << 20) + b"\n",
     "line 1 is longer than 44 characters"),
]


@pytest.mark.parametrize("content,message", [(c, m) for _, c, m in REFUSED],
                         ids=[n for n, _, _ in REFUSED])
def test_unrecognised_files_are_refused(content, message, tmp_path):
    table = tmp_path / "table.dat"
    table.write_bytes(content())
    proc = run_tool("plot", ["-o", tmp_path / "out.png", table])
    assert proc.returncode == 1, proc.stderr
    # One line: the refusal (an empty file is a warning first, then nothing is left).
    lines = proc.stderr.splitlines()
    assert message in lines[-1] and all(l.startswith("ws_plot: ") for l in lines), proc.stderr
    assert len(lines) == (2 if "nothing to draw" in message else 1), proc.stderr
    assert not (tmp_path / "out.png").exists()


class PlotRefuses(TempDirCase):
    def test_missing_matplotlib_is_a_clear_failure(self):
        # A matplotlib that cannot be imported stands in for a missing one.
        fake = self.tmp / "fake" / "matplotlib"
        fake.mkdir(parents=True)
        (fake / "__init__.py").write_text("raise ImportError('no matplotlib here')\n")
        env = dict(os.environ, PYTHONPATH=str(fake.parent), WS_PLOT_REEXEC="1")
        out = self.tmp / "out.png"
        proc = run_tool("plot", ["-o", out, TABLES.rscan_dir / "W.dat"], env=env)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn("python3-matplotlib", proc.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)


# ---------------------------------------------------------------- studies

class Studies:
    """Real studies, swept once: 1,000 values of alpha (813 select nothing),
    four values of alpha (two select nothing) and 40 values of r (more than
    a million selected points)."""

    SWEEPS = {
        "rscan-1000": ["rscan", "--range", "0.01", "10.00", "0.01", "--pick"],
        "rscan-4": ["rscan", "0.05", "0.50", "1.00", "3.00", "--pick"],
        "ascan-40": ["ascan", "--range", "0.025", "1.000", "0.025"],
    }

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="ws-plot-studies-")
        root = Path(self._tmp.name)
        bindir = root / "bin"
        bindir.mkdir()
        from tools_support import PROGRAMS, program
        for n in PROGRAMS:
            (bindir / n).symlink_to(program(n))
        self.dirs = {}
        for name, args in self.SWEEPS.items():
            proc = run_tool("sweep", [*args, "-o", root / name, "--bin", bindir])
            if proc.returncode != 0:
                raise RuntimeError(f"sweep {name}: {proc.stderr}")
            self.dirs[name] = root / name

    def __getitem__(self, name):
        return self.dirs[name]

    def cleanup(self):
        self._tmp.cleanup()


STUDIES = None


def studies():
    # The figures do not depend on the build of the programs; in a sanitizer
    # build (Debug) the programs are slow, and these studies are left to the
    # release build.
    if os.environ.get("WS_CONFIG") == "Debug":
        pytest.skip("1,000-value sweeps of sanitized programs: the release build runs them")
    global STUDIES
    if STUDIES is None:
        STUDIES = Studies()
    return STUDIES


def teardown_module():
    if STUDIES is not None:
        STUDIES.cleanup()


def svg_text(path):
    """The texts of an SVG figure: its text elements, and the text of each
    line with mathematics (kept in a comment beside its glyphs)."""
    import html
    text = Path(path).read_text()
    return html.unescape(" ".join(re.findall(r">([^<>]+)</text>", text) +
                                  re.findall(r"<!-- (.*?) -->", text)))


# (name, study, args, texts in the figure, texts on standard error)
FIGURE_CASES = [
    ("picks-1000", "rscan-1000", ["Wout.tsv", "--x", "r", "--y", "x"],
     ["0.01 to 10.00, 1,000 values", "813 select no point", "171 have no matched row",
      "ticks on the colour bar", "left out: 157 carried forward, 1,704 placeholder rows"], []),
    ("selected-1000", "rscan-1000", ["W.tsv", "--x", "r", "--y", "x"],
     ["1,000 values, 813 select no point", "no point selected: 813 values"], []),
    ("groups-1000", "rscan-1000", ["--groups", "groups.tsv"],
     ["813 select no point", "kept row of each group"], []),
    ("matched-1000", "rscan-1000", ["summary.tsv", "--x", "alpha", "--y", "matched"],
     ["1,000 values, 813 select no point", "ticks along the"],
     ["813 value(s) with NA in matched left out: 813 of the study's values select no point"]),
    ("selected-4", "rscan-4", ["alpha-*/W.dat"],
     ["0.05 to 3.00, 4 values, 2 select no point", "no point selected (2)", "0.05, 3.00"],
     ["alpha-0.05/W.dat: it is empty", "alpha-3.00/W.dat: it is empty"]),
    ("picks-4", "rscan-4", ["alpha-*/Wout.dat", "--all-rows"],
     ["4 values, 2 select no point", "carried forward, not a result", "placeholder 0.0"], []),
    ("density-40", "ascan-40", ["Wr.tsv", "--x", "alpha", "--y", "W"],
     ["40 values, 5 select no point", "points as a 2-D density", "more than 200,000 points"],
     []),
]


@pytest.mark.parametrize("name,study,args,texts,errors", FIGURE_CASES,
                         ids=[c[0] for c in FIGURE_CASES])
def test_a_study_is_accounted_for(name, study, args, texts, errors):
    folder = studies()[study]
    import glob
    files = []
    for a in args:
        files += sorted(glob.glob(str(folder / a))) if "*" in a else \
            [str(folder / a) if a.endswith((".tsv", ".dat")) else a]
    FIGURES.mkdir(parents=True, exist_ok=True)
    svg = FIGURES / f"study-{name}.svg"
    png = FIGURES / f"study-{name}.png"
    for out in (svg, png):
        proc = run_tool("plot", [*files, "-o", out])
        assert proc.returncode == 0, proc.stderr
        for e in errors:
            assert e in proc.stderr, proc.stderr
        # Only ws_plot's own lines: no library's warning.
        assert all(l.startswith("ws_plot: ") for l in proc.stderr.splitlines()), proc.stderr
    text = svg_text(svg)
    for t in texts:
        assert t in text, (t, text[:2000])
    assert png_size(png) == (2400, 1800)
    if "density" in name:
        assert "as a 2-D density" in proc.stdout


# (x, kinds, step, joined): which point is joined by a line to the one before.
JOIN_CASES = [
    ("neighbours", [1.0, 1.1, 1.2], [0, 0, 0], 0.1, [False, True, True]),
    ("a gap on the grid", [1.0, 1.1, 1.5, 1.6], [0, 0, 0, 0], 0.1,
     [False, True, False, True]),
    ("a carried row between", [1.0, 1.1, 1.2, 1.3], [0, 1, 0, 0], 0.1,
     [False, False, False, True]),
    ("placeholders", [1.0, 1.1, 1.2], [2, 2, 0], 0.1, [False, False, False]),
    ("unknown grid", [1.0, 1.1], [0, 0], None, [False, False]),
    ("going back", [1.2, 1.1, 1.0], [0, 0, 0], 0.1, [False, True, True]),
]


@pytest.mark.parametrize("x,kinds,step,joined", [c[1:] for c in JOIN_CASES],
                         ids=[c[0] for c in JOIN_CASES])
def test_lines_join_grid_neighbours_only(x, kinds, step, joined):
    import numpy as np
    from tools_support import import_wstudy
    import_wstudy()
    from wstudy import drawing
    got = drawing.joins(np.array(x), np.array(kinds, dtype=np.int8), step)
    assert got.tolist() == joined


@pytest.mark.parametrize("fmt", ["png", "pdf", "svg"])
def test_provenance_is_in_every_figure(fmt, tmp_path):
    folder = studies()["rscan-4"]
    out = tmp_path / f"picks.{fmt}"
    args = [str(folder / "Wout.tsv"), "--x", "r", "--title", "picks (a) \\ 'b'", "-o", str(out)]
    proc = run_tool("plot", args)
    assert proc.returncode == 0, proc.stderr
    back = run_tool("plot", ["--provenance", out])
    assert back.returncode == 0, back.stderr
    got = dict(l.split(": ", 1) for l in back.stdout.splitlines())
    assert list(got) == ["tool", "version", "revision", "command", "study", "sweep", "date"]
    version = run_tool("plot", ["--version"]).stdout.split()
    assert got["tool"] == "ws_plot" and got["version"] == version[1]
    assert got["revision"] == version[3].rstrip(")")
    import shlex
    assert got["command"] == shlex.join(["ws_plot", *args])
    assert got["study"] == str(folder)
    manifest = json.loads((folder / "sweep.json").read_text())
    assert got["sweep"] == (f"rscan then rpick (N=50000), 4 values, values sha256 "
                            f"{manifest['values_sha256'][:16]}")
    assert got["date"][:2] == "20" and got["date"].endswith("+00:00")


NO_PROVENANCE = [
    # A PNG whose only text is that of the plotting library.
    ("a figure of another tool", lambda p: p.write_bytes(
        PNG_SIGNATURE + b"\0\0\0\x13tEXtSoftware\0Matplotlib\0\0\0\0\0IEND\xaeB`\x82"),
     "holds no provenance"),
    ("a text file", lambda p: p.write_text("hello\n"), "not a PNG, PDF or SVG figure"),
    ("a PDF with a bad record", lambda p: p.write_bytes(b"%PDF-1.4\n/Subject ({\\(bad)\n"),
     "holds no provenance"),
    ("missing", lambda p: None, "cannot read it"),
]


@pytest.mark.parametrize("make,message", [c[1:] for c in NO_PROVENANCE],
                         ids=[c[0] for c in NO_PROVENANCE])
def test_provenance_of_other_files(make, message, tmp_path):
    p = tmp_path / "figure.png"
    make(p)
    proc = run_tool("plot", ["--provenance", p])
    assert proc.returncode == 1
    assert proc.stderr.startswith("ws_plot: ") and message in proc.stderr, proc.stderr
    assert len(proc.stderr.splitlines()) == 1


# (options, texts in the figure); every one must give a figure.
OPTION_CASES = [
    (["--title", "Picked x, study A"], ["Picked x, study A"]),
    (["--xlabel", "radius r", "--ylabel", "position x"], ["radius r", "position x"]),
    (["--logx", "--logy"], ["Selected points"]),
    (["--xlim", "0", "2", "--ylim", "2", "4.5"], ["Selected points"]),
    (["--color", "W"], ["(dimensionless)"]),
    (["--marker-size", "8"], ["Selected points"]),
]


@pytest.mark.parametrize("opts,texts", OPTION_CASES, ids=[" ".join(c[0]) for c in OPTION_CASES])
def test_options(opts, texts, tmp_path):
    folder = studies()["rscan-1000"]
    out = tmp_path / "f.svg"
    proc = run_tool("plot", [folder / "W.tsv", "--x", "r", "--y", "x", *opts, "-o", out])
    assert proc.returncode == 0, proc.stderr
    text = svg_text(out)
    for t in texts:
        assert t in text, (t, text[:1000])
    # The option changed the figure.
    plain = tmp_path / "plain.svg"
    assert run_tool("plot", [folder / "W.tsv", "--x", "r", "--y", "x", "-o", plain]).returncode == 0
    strip = lambda p: re.sub(r"<dc:date>.*?</dc:date>|<dc:description>.*?</dc:description>",
                             "", p.read_text(), flags=re.S)
    assert strip(out) != strip(plain)


USAGE_CASES = [
    (["--xlim", "2", "1"], "--xlim 2 1: give two finite numbers, LOW below HIGH"),
    (["--ylim", "a", "b"], "--ylim a b: give two numbers LOW HIGH"),
    (["--xlim", "nan", "1"], "give two finite numbers"),
    (["--logx", "--xlim", "0", "1"], "a logarithmic axis needs LOW above 0"),
    (["--marker-size", "0"], "--marker-size: give a number from 0.5 to 30"),
    (["--marker-size", "x"], "--marker-size: give a number from 0.5 to 30"),
    (["--title", "two\nlines"], "--title: give text without control characters"),
    (["--dpi", "10"], "--dpi '10': give a whole number from 20 to 1200"),
    (["--color", "nothing"], None),
]


@pytest.mark.parametrize("opts,message", USAGE_CASES, ids=[repr(c[0]) for c in USAGE_CASES])
def test_bad_options(opts, message, tmp_path):
    folder = studies()["rscan-4"]
    out = tmp_path / "f.png"
    proc = run_tool("plot", [folder / "W.tsv", "--x", "r", *opts, "-o", out])
    if message is None:
        assert proc.returncode == 1 and "no column 'nothing'" in proc.stderr, proc.stderr
    else:
        assert proc.returncode == 2 and message in proc.stderr, proc.stderr
    assert len(proc.stderr.splitlines()) == 1 and not out.exists()


def test_many_tables_without_a_record(tmp_path):
    # 1,500 tables without a run.json: one legend entry for them all, a few
    # warnings and their count, and no warning of a library.
    rows = (TABLES.rscan_dir / "W.dat").read_bytes()
    paths = []
    for i in range(1500):
        p = tmp_path / f"t{i:04d}.dat"
        p.write_bytes(rows)
        paths.append(p)
    out = tmp_path / "many.svg"
    proc = run_tool("plot", [*paths, "-o", out])
    assert proc.returncode == 0, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 6 and lines[-1] == \
        "ws_plot: and 1,495 more table(s) like it: no run.json beside it", proc.stderr
    text = svg_text(out)
    assert "1,500 tables without a recorded parameter" in text
    assert "t0001.dat" not in text


def test_the_default_resolution(tmp_path):
    out = tmp_path / "W.png"
    proc = run_tool("plot", [TABLES.rscan_dir / "W.dat", "-o", out])
    assert proc.returncode == 0, proc.stderr
    assert png_size(out) == (2400, 1800)


def test_a_density_read_twice_bins_the_same(tmp_path, capsys):
    # Past DENSITY_KEPT points the tables are read a second time to be
    # binned: the same counts as binning the points kept.
    from tools_support import import_wstudy
    import_wstudy()
    from wstudy import plot, series
    table = str(studies()["ascan-40"] / "Wr.tsv")
    got = {}
    kept = series.DENSITY_KEPT
    try:
        for name, limit in (("kept", kept), ("read again", 1000)):
            series.DENSITY_KEPT = limit
            opts = plot.parser().parse_args([table, "--x", "alpha", "--y", "W"])
            plot.check_options(opts)
            gather, result = plot.figure(opts, tmp_path / f"{limit}.png", [])
            assert gather.dense and (gather.kept is None)
            got[name] = result[0]
    finally:
        series.DENSITY_KEPT = kept
    assert got["kept"] == got["read again"] > series.DENSITY_POINTS
