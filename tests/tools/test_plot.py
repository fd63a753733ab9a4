#!/usr/bin/env python3
"""End-to-end tests of tools/plot on tables written by the real programs."""

import os
import shutil
import struct
import sys
import tempfile
import unittest
from pathlib import Path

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
    if shutil.which("gnuplot") is None:
        raise RuntimeError("gnuplot is not installed (apt-get install -y gnuplot-nox): "
                           "tools/plot cannot be tested")
    TABLES = Tables()


def tearDownModule():
    if TABLES is not None:
        TABLES.cleanup()


class PlotKinds(TempDirCase):
    def plot(self, source, size="640x480"):
        out = self.tmp / (source.parent.name + "-" + source.name + ".png")
        proc = run_tool("plot", ["-o", out, "--size", size, source])
        return proc, out

    def assertPng(self, path, size):
        self.assertTrue(path.is_file(), path)
        self.assertEqual(path.read_bytes()[:8], PNG_SIGNATURE)
        self.assertEqual(png_size(path), size)
        # A plot with axes, labels and points takes 10 kB or more at these
        # sizes; a blank image of 800x600 compresses to under 3 kB.
        self.assertGreater(path.stat().st_size, 6000)

    def script(self, source):
        proc = run_tool("plot", ["--script", source])
        self.assertOk(proc, "plot --script")
        return proc.stdout

    def test_each_kind_gives_a_png_with_its_axes(self):
        cases = [
            (TABLES.rscan_dir / "W.dat", "rscan table", "r", "x"),
            (TABLES.rscan_dir / "Wconst.dat", "rscan table", "r", "x"),
            (TABLES.rscan_dir / "Walt.dat", "rscan short table", "r", "x"),
            (TABLES.ascan_dir / "Wr.dat", "ascan table", "alpha", "x"),
            (TABLES.ascan_dir / "Wralt.dat", "ascan short table", "alpha", "x"),
            (TABLES.rscan_dir / "Wout.dat", "rpick output", "r", "x of the picked point"),
            (TABLES.ascan_dir / "Wout.dat", "apick output", "alpha", "x of the picked point"),
        ]
        for source, kind, xlabel, ylabel in cases:
            with self.subTest(source=str(source)):
                proc, out = self.plot(source)
                self.assertOk(proc, f"plot {source}")
                self.assertIn(f": {kind} (", proc.stdout)
                rows = len(source.read_text().splitlines())
                self.assertIn(f"{rows} points -> {out}", proc.stdout)
                self.assertPng(out, (640, 480))
                script = self.script(source)
                self.assertIn(f"set xlabel '{xlabel}'\n", script)
                self.assertIn(f"set ylabel '{ylabel}'\n", script)

    def test_kind_comes_from_the_layout_not_the_name(self):
        # The ascan table under the name apick reads, and the rpick output
        # under a name of no kind at all.
        self.assertIn("set xlabel 'alpha'", self.script(TABLES.ascan_dir / "W.dat"))
        renamed = self.tmp / "picked.txt"
        shutil.copyfile(TABLES.rscan_dir / "Wout.dat", renamed)
        proc = run_tool("plot", ["--size", "320x200", renamed])
        self.assertOk(proc, "plot")
        self.assertIn("rpick output", proc.stdout)
        self.assertPng(self.tmp / "picked.txt.png", (320, 200))

    def test_default_output_is_next_to_the_table(self):
        table = self.tmp / "Wout.dat"
        shutil.copyfile(TABLES.ascan_dir / "Wout.dat", table)
        proc = run_tool("plot", [table])
        self.assertOk(proc, "plot")
        self.assertPng(self.tmp / "Wout.png", (800, 600))

    def test_fields_of_asterisks_are_left_out(self):
        rows = (TABLES.ascan_dir / "Wout.dat").read_text().splitlines()
        table = self.tmp / "stars.dat"
        table.write_text("\n".join(rows[:5] + ["  1.99  ************"]) + "\n")
        proc, out = self.plot(table)
        self.assertOk(proc, "plot")
        self.assertIn("apick output", proc.stdout)
        self.assertIn("5 points", proc.stdout)
        self.assertIn("1 row(s) with a field of asterisks", proc.stderr)
        self.assertPng(out, (640, 480))


class PlotRefuses(TempDirCase):
    def assertRefused(self, content, message):
        table = self.tmp / "table.dat"
        table.write_bytes(content)
        proc = run_tool("plot", ["-o", self.tmp / "out.png", table])
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(message, proc.stderr)
        self.assertFalse((self.tmp / "out.png").exists())

    def test_unrecognised_files_are_refused(self):
        w = (TABLES.rscan_dir / "W.dat").read_bytes().splitlines(keepends=True)
        wr = (TABLES.ascan_dir / "Wr.dat").read_bytes().splitlines(keepends=True)
        self.assertRefused(b"alpha r x W\n1 2 3 4\n", "not a table of rscan, ascan, rpick or apick")
        self.assertRefused(b"", "it is empty")
        # A table of rscan followed by rows of ascan.
        self.assertRefused(b"".join(w[:3] + wr[:2]), "line 4 does not have the row layout")
        # A 44-character row whose second field has 7 decimals fits no table.
        self.assertRefused(b"  1.00   2.6594998    4.438350   -0.00000450\n", "line 1 (44 characters)")
        # A row with a trailing blank.
        self.assertRefused(w[0].rstrip(b"\n") + b" \n", "not a table")
        self.assertRefused(bytes(range(256)), "not plain text")

    def test_missing_gnuplot_is_a_clear_failure(self):
        env = dict(os.environ, PATH=str(self.tmp))
        out = self.tmp / "out.png"
        proc = run_tool("plot", ["-o", out, TABLES.rscan_dir / "W.dat"], env=env)
        self.assertEqual(proc.returncode, 3)
        self.assertIn("gnuplot not found", proc.stderr)
        self.assertIn("gnuplot-nox", proc.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
