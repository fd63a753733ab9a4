#!/usr/bin/env python3
"""End-to-end tests of ws_plot on tables written by the real programs."""

import os
import shutil
import struct
import sys
import tempfile
import unittest
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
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
