#!/usr/bin/env python3
"""End-to-end tests of ws_sweep with the real programs."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

from tools_support import (TempDirCase, bin_dir_in, import_wstudy, lines_of,  # noqa: E402
                           run_program, run_tool, source_dir, tool)

import pytest  # noqa: E402

import_wstudy()
import replay  # noqa: E402
from binary32 import decimal_to_f32 as f32  # noqa: E402

# The r and x fields of the seven rows that rscan selects for alpha = 0.5.
ALPHA_050_POINTS = [
    "  1.00  2.65949988", "  1.25  2.80059981", "  1.85  3.10999990",
    "  2.65  3.46280003", "  3.10  3.63709998", "  4.70  4.15619993",
    "  5.00  4.23999977",
]


class SweepRscan(TempDirCase):
    def test_three_values_with_pick_and_two_failures(self):
        out = self.tmp / "runs"
        # alpha-0.75: a directory named W.dat, so rscan cannot open its table.
        (out / "alpha-0.75" / "W.dat").mkdir(parents=True)
        # alpha-1.00: a directory named Wout.dat, so the scan succeeds and
        # rpick fails for another reason than the end of its table.
        (out / "alpha-1.00" / "Wout.dat").mkdir(parents=True)

        proc = run_tool("sweep", ["rscan", "--range", "0.50", "1.00", "0.25", "--pick",
                                  "-N", "50000", "-j", "3", "--bin", self.bin_dir(),
                                  "-o", out])
        self.assertEqual(proc.returncode, 1, proc.stderr)
        err = proc.stderr.splitlines()

        # Progress: one line per finished value, the last with nothing left.
        progress = [l for l in err if l.startswith("[")]
        self.assertEqual(len(progress), 3, proc.stderr)
        self.assertTrue(progress[-1].startswith("[3/3, failed 2, "), proc.stderr)
        self.assertIn(" left] ", progress[-1])
        by_dir = {l.split("] ", 1)[1].split(":", 1)[0]: l for l in progress}
        self.assertEqual(sorted(by_dir), ["alpha-0.50", "alpha-0.75", "alpha-1.00"])
        # rpick on the seven-row table ends at the end of the table: no failure.
        self.assertIn(": ok (rscan 14 rows (7 in W.dat); ", by_dir["alpha-0.50"])
        self.assertIn("rpick table ended: 0 of 7 passes matched: Wout.dat holds placeholders only",
                      by_dir["alpha-0.50"])
        self.assertIn("FAILED", by_dir["alpha-0.75"])
        self.assertIn("rscan ended with status 2", by_dir["alpha-0.75"])
        self.assertIn("FAILED", by_dir["alpha-1.00"])
        self.assertIn("rpick ended with status 2", by_dir["alpha-1.00"])
        # The closing line names the failed values, in value order.
        self.assertTrue(err[-1].endswith("failed: alpha-0.75, alpha-1.00"), proc.stderr)
        summary = lines_of(out / "summary.tsv")
        self.assertEqual(summary[0].split("\t"), ["alpha", "status", "scan_rows", "table_rows",
                                                  "pick", "pick_rows", "matched", "carried",
                                                  "placeholder", "seconds", "note"])
        self.assertEqual([l.split("\t")[:9] for l in summary[1:]], [
            ["0.50", "ok", "14", "7", "table-ended", "7", "0", "0", "7"],
            ["0.75", "failed", "NA", "NA", "not-run", "NA", "NA", "NA", "NA"],
            ["1.00", "failed", "26", "13", "failed", "NA", "NA", "NA", "NA"]])

        # alpha-0.50: the whole run, each file as a direct run would leave it.
        good = out / "alpha-0.50"
        ref = self.tmp / "ref"
        ref.mkdir()
        self.assertEqual(run_program("rscan", ref, "0.5\n").returncode, 0)
        for name in ("W.dat", "Walt.dat", "Wconst.dat"):
            self.assertEqual((good / name).read_bytes(), (ref / name).read_bytes(), name)
        self.assertEqual(lines_of(good / "Walt.dat"), ALPHA_050_POINTS)
        self.assertEqual([l[:18] for l in lines_of(good / "W.dat")], ALPHA_050_POINTS)
        self.assertIn(" number of rows=          14", (good / "rscan.out").read_text())
        wout = lines_of(good / "Wout.dat")
        self.assertEqual([l[:6] for l in wout],
                         ["  0.05", "  0.10", "  0.15", "  0.20", "  0.25", "  0.30", "  0.35"])
        self.assertTrue(all(len(l) == 30 for l in wout), wout)
        self.assertIn("end of file", (good / "rpick.err").read_text())

        # alpha-0.75: the scan failed, so no pick was run.
        bad_scan = out / "alpha-0.75"
        self.assertTrue((bad_scan / "W.dat").is_dir())
        self.assertIn("W.dat", (bad_scan / "rscan.err").read_text())
        self.assertFalse((bad_scan / "rpick.err").exists())
        self.assertFalse((bad_scan / "Wout.dat").exists())

        # alpha-1.00: the scan ran with the value 1.00, then the pick failed.
        bad_pick = out / "alpha-1.00"
        ref1 = self.tmp / "ref1"
        ref1.mkdir()
        self.assertEqual(run_program("rscan", ref1, "1\n").returncode, 0)
        self.assertEqual((bad_pick / "W.dat").read_bytes(), (ref1 / "W.dat").read_bytes())
        self.assertIn("Wout.dat", (bad_pick / "rpick.err").read_text())

    def test_rerun_removes_tables_of_an_earlier_run(self):
        # alpha = 0 selects no point, so rscan leaves existing tables alone;
        # the sweep must not let tables of an earlier run pass for new ones,
        # and runs no pick on the empty table.
        run_dir = self.tmp / "alpha-0.00"
        run_dir.mkdir()
        for name in ("W.dat", "Walt.dat", "Wconst.dat", "Wout.dat"):
            (run_dir / name).write_text("  9.99  old row\n")
        proc = run_tool("sweep", ["rscan", "0", "--pick", "--bin", self.bin_dir(), "-o", self.tmp])
        self.assertIn("rpick not run: W.dat is empty", proc.stderr)
        self.assertNotIn("table ended", proc.stderr)
        self.assertFalse((run_dir / "rpick.err").exists())
        self.assertOk(proc, "sweep")
        for name in ("W.dat", "Walt.dat", "Wconst.dat"):
            self.assertEqual((run_dir / name).read_text(), "", name)
        self.assertFalse((run_dir / "Wout.dat").exists())
        self.assertIn("number of rows=           0", (run_dir / "rscan.out").read_text())


# The pass values of apick between 0.50 and 2.00 that no row of a table ever
# matches: each is one unit in the last place below the value of its text.
NEVER_MATCHED_BY_APICK = (
    "0.54 0.60 0.66 0.67 0.72 0.73 0.79 0.80 0.85 0.86 0.91 0.92 0.97 0.98 0.99 1.07 1.08 1.19 "
    "1.20 1.21 1.32 1.33 1.34 1.44 1.45 1.46 1.47 1.57 1.58 1.59 1.60 1.69 1.70 1.71 1.72 1.82 "
    "1.83 1.84 1.85 1.94 1.95 1.96 1.97 1.98").split()


class SweepAscan(TempDirCase):
    def test_apick_reads_a_copy_of_the_ascan_table(self):
        # --bin given the build tree itself: programs in rscan/, ascan/, pick/.
        build = Path(os.environ["WS_BUILD_DIR"])
        proc = run_tool("sweep", ["ascan", "0.5", "--pick", "--bin", build, "-o", self.tmp])
        self.assertOk(proc, "sweep")
        self.assertIn("apick table ended: 32 of 49 passes matched, 17 carried forward, "
                      "0 placeholders", proc.stderr)
        self.assertIn("all 1 run(s) succeeded", proc.stderr)

        run_dir = self.tmp / "r-0.50"
        table = (run_dir / "Wr.dat").read_bytes()
        self.assertGreater(len(table), 0)
        self.assertEqual((run_dir / "W.dat").read_bytes(), table)
        self.assertIn("  1.78    2.013300   0.3031241    -0.0028482",
                      lines_of(run_dir / "Wr.dat"))
        self.assertEqual((run_dir / "Wrconst.dat").read_bytes(), b"")

        # Wout.dat is what apick, typed the same answer, makes of that table.
        ref = self.tmp / "ref"
        ref.mkdir()
        shutil.copyfile(run_dir / "Wr.dat", ref / "W.dat")
        direct = run_program("apick", ref, "0.50 50000\n")
        self.assertEqual(direct.returncode, 2)
        self.assertIn("end of file", direct.stderr)
        wout = (run_dir / "Wout.dat").read_bytes()
        self.assertGreater(len(wout), 0)
        self.assertEqual(wout, (ref / "Wout.dat").read_bytes())
        self.assertTrue(all(len(l) == 20 for l in lines_of(run_dir / "Wout.dat")))


    def test_groups_are_the_whole_groups_of_the_table(self):
        proc = run_tool("sweep", ["ascan", "0.5", "--pick", "--bin", self.bin_dir(), "-o",
                                  self.tmp])
        self.assertOk(proc, "sweep")
        groups = [l.split("\t") for l in lines_of(self.tmp / "groups.tsv")]
        self.assertEqual(groups[0], ["r", "alpha", "rows", "position", "x", "W", "dW"])
        table = [l.split() for l in lines_of(self.tmp / "r-0.50" / "Wr.dat")]
        by_alpha = {}
        for row in table:
            by_alpha.setdefault(row[0], []).append(row)
        # One line per group, in table order, each the group's last row (x
        # ascends in every group of a scan).
        self.assertEqual([g[1] for g in groups[1:]], list(by_alpha))
        for g in groups[1:]:
            rows = by_alpha[g[1]]
            self.assertEqual(g[0], "0.50")
            self.assertEqual(g[2:], [str(len(rows)), str(len(rows))] + rows[-1][1:])
        # The pass values that never match: their groups are in groups.tsv,
        # while Wout.dat carries the pick before them.
        wout = {f[1]: f[-1] for f in (l.split("\t") for l in lines_of(self.tmp / "Wout.tsv")[1:])}
        never = [a for a in NEVER_MATCHED_BY_APICK if a in by_alpha]
        self.assertEqual(len(never), 17)  # 1.57 to 1.98
        for a in never:
            self.assertEqual(wout[a], "carried", a)


# Groups of one pass value as a table of rpick: the pass for r = 0.05 sees the
# whole group, so the row rpick writes for it is the one the whole-group
# reduction keeps (0.0 when it keeps none).
WHOLE_GROUPS = [
    (["0.9", "0.3", "0.5"], 3),     # the later of the last two rows, being larger
    (["0.3", "0.9", "0.5"], 2),     # else the earlier one, not the largest
    (["0.7", "0.7"], 1),            # equal: the earlier
    (["1.0"], 1),
    (["-1.5"], 0),                  # one row not above the 0.0 start: none
    (["0.0"], 0),
    (["-1.5", "-0.5"], 2),
    (["2.5", "1.0", "3.0", "4.0"], 4),
]


@pytest.mark.parametrize("xs,position", WHOLE_GROUPS)
def test_whole_group_rule_is_the_pass_rule(xs, position, tmp_path):
    rows = [f"{0.05:6.2f}  {float(x):10.8f}  {i + 1.0:10.6f}  {0.0:12.8f}"
            for i, x in enumerate(xs)]
    rows.append(f"{0.10:6.2f}  {1.0:10.8f}  {9.0:10.6f}  {0.0:12.8f}")
    (tmp_path / "W.dat").write_text("".join(r + "\n" for r in rows))
    proc = run_program("rpick", tmp_path, "0.5 50000\n")
    assert proc.returncode == 2 and "end of file" in proc.stderr
    first = lines_of(tmp_path / "Wout.dat")[0].split()
    groups = replay.whole_groups([r.split() for r in rows])
    assert [(g.key, g.size) for g in groups] == [("0.05", len(xs)), ("0.10", 1)]
    assert groups[0].position == position
    if position:
        assert [f32(f) for f in first[1:]] == [f32(f) for f in groups[0].fields[1:3]]
    else:
        assert first[1:] == ["0.00000000", "0.00000000"]


@pytest.mark.parametrize("pick,expected", [
    ([], [["0.00", "ok", "0", "0", "NA", "NA", "NA", "NA", "NA"],
          ["0.50", "ok", "14", "7", "NA", "NA", "NA", "NA", "NA"]]),
    (["--pick"], [["0.00", "ok", "0", "0", "empty-table", "NA", "NA", "NA", "NA"],
                  ["0.50", "ok", "14", "7", "table-ended", "7", "0", "0", "7"]]),
])
def test_summary_spells_missing_values_one_way(pick, expected, tmp_path):
    proc = run_tool("sweep", ["rscan", "0", "0.5", *pick, "--bin", bin_dir_in(tmp_path / "build"),
                              "-o", tmp_path / "out"])
    assert proc.returncode == 0, proc.stderr
    rows = [l.split("\t") for l in lines_of(tmp_path / "out" / "summary.tsv")]
    assert [r[:9] for r in rows[1:]] == expected
    # The note of alpha = 0 is the programs' text; no value is "-" or blank.
    assert rows[1][10] == "rscan: invalid operation, division by zero"
    assert rows[2][10] == "NA"
    assert all(f not in ("", "-") and (" " not in f or i == 10)
               for r in rows for i, f in enumerate(r))


class SweepResults(TempDirCase):
    def test_long_form_tables_and_run_records(self):
        out = self.tmp / "runs"
        proc = run_tool("sweep", ["rscan", "0.5", "-1", "--pick", "--bin", self.bin_dir(),
                                  "-o", out])
        self.assertOk(proc, "sweep")
        # A negative value gets a readable directory name.
        self.assertTrue((out / "alpha-m1.00" / "run.json").is_file())
        w = lines_of(out / "W.tsv")
        self.assertEqual(w[0], "alpha\tr\tx\tW\twminf")
        ref = lines_of(out / "alpha-0.50" / "W.dat")
        self.assertEqual([l for l in w[1:] if l.startswith("0.50\t")],
                         ["0.50\t" + "\t".join(l.split()) for l in ref])
        self.assertEqual(lines_of(out / "Walt.tsv")[0], "alpha\tr\tx")
        wout = lines_of(out / "Wout.tsv")
        self.assertEqual(wout[0], "alpha\tr\tx\tW\tkind")
        self.assertEqual(wout[1], "0.50\t0.05\t0.00000000\t0.00000000\tplaceholder")
        rec = json.loads((out / "alpha-0.50" / "run.json").read_text())
        self.assertEqual([s["program"] for s in rec["steps"]], ["rscan", "rpick"])
        self.assertEqual([s["input"] for s in rec["steps"]], ["0.50\n", "0.50 50000\n"])
        self.assertEqual([s["status"] for s in rec["steps"]], [0, 2])
        self.assertRegex(rec["steps"][0]["version"], r"^rscan \S+ \(revision \S+\)$")
        for key in ("host", "start", "seconds"):
            self.assertIn(key, rec)
        self.assertEqual(rec["identity"]["N"], 50000)

    def test_long_form_tables_of_large_runs(self):
        # ascan's tables at r 0.005 are megabytes: their rows are appended to
        # the study's tables piece by piece, between the workers' jobs.
        out = self.tmp / "runs"
        proc = run_tool("sweep", ["ascan", "0.005", "0.01", "0.3", "--pick", "--bin",
                                  self.bin_dir(), "-o", out])
        self.assertOk(proc, "sweep")
        self.assertGreater((out / "r-0.005" / "Wr.dat").stat().st_size, 1 << 20)
        for stem, header in (("Wr", "r\talpha\tx\tW\tdW"), ("Wralt", "r\talpha\tx")):
            want = [header] + ["\t".join([v] + l.split())
                               for v in ("0.005", "0.01", "0.30")
                               for l in lines_of(out / f"r-{v}" / f"{stem}.dat")]
            self.assertEqual(lines_of(out / f"{stem}.tsv"), want, stem)

    def test_resume_after_an_interruption(self):
        out = self.tmp / "runs"
        args = ["rscan", "--range", "0.50", "0.58", "0.01", "--pick",
                "--bin", self.bin_dir(), "-o", out]
        proc = subprocess.Popen([sys.executable, str(tool("sweep")), *map(str, args),
                                 "-j", "1"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Interrupt once the first run is complete.
        first = out / "alpha-0.50" / "run.json"
        while not first.exists() and proc.poll() is None:
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate()
        if proc.returncode == 0:
            self.skipTest("the sweep ended before it could be interrupted")
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("the same command resumes the others", err)
        complete = sorted(p.parent.name for p in out.glob("*/run.json"))
        self.assertIn("alpha-0.50", complete)
        self.assertLess(len(complete), 9)

        proc = run_tool("sweep", args + ["-j", "4"])
        self.assertOk(proc, "sweep resumed")
        self.assertIn(f"{len(complete)} already complete, skipped", proc.stderr)
        self.assertEqual(len([l for l in proc.stderr.splitlines() if l.startswith("[")]),
                         9 - len(complete))
        self.assertEqual(len(list(out.glob("*/run.json"))), 9)
        self.assertEqual(len(lines_of(out / "summary.tsv")), 10)
        # A changed N redoes every run.
        proc = run_tool("sweep", args + ["-N", "40000", "-j", "4"])
        self.assertOk(proc, "sweep with another N")
        self.assertNotIn("already complete", proc.stderr)


class PickCounts(TempDirCase):
    """The replay of the passes against small tables whose kinds are known,
    each checked against what the real program writes for the same table."""

    def replay(self, pick, lines, n):
        self.cases = getattr(self, "cases", 0) + 1
        d = self.tmp / f"case-{self.cases}"
        d.mkdir()
        (d / "W.dat").write_text("".join(l + "\n" for l in lines))
        proc = run_program(pick, d, f"0.5 {n}\n")
        self.assertIn(proc.returncode, (0, 2), proc.stderr)
        rep = replay.replay(pick, lines_of(d / "W.dat"), n)
        self.assertEqual(replay.format_rows(pick, rep), lines_of(d / "Wout.dat"))
        return [k for *_, k in rep.rows]

    def test_rpick_rows(self):
        row = lambda r, x, w=2.0: f"{r:6.2f}  {x:10.8f}  {w:10.6f}  {0.0:12.8f}"
        # r = 0.05: two rows, the larger x kept; the 0.15 row ends that pass
        # and is consumed, so 0.10 (which reads the 0.20 row) carries it.
        lines = [row(0.05, 1.0), row(0.05, 1.5), row(0.15, 0.7), row(0.20, 0.9)]
        self.assertEqual(self.replay("rpick", lines, 50000), ["matched", "carried"])
        # N = 3: one row per pass.
        self.assertEqual(self.replay("rpick", lines, 3),
                         ["matched", "carried", "matched", "matched"])
        # A first group of r = 0.10: the pass for 0.05 stops at once and
        # keeps the starting 0.0.
        self.assertEqual(self.replay("rpick", [row(0.10, 2.0), row(0.10, 2.5), row(0.2, 1.0)],
                                     50000), ["placeholder", "matched"])
        # A W too wide for the field of Wout.dat is written as asterisks.
        self.assertEqual(self.replay("rpick", [row(0.05, 3.9229, 10.023355), row(0.1, 1.0),
                                               row(0.2, 1.0)], 50000), ["matched", "carried"])

    def test_apick_rows(self):
        arow = lambda a, x: f"{a:6.2f}  {x:10.6f}  {0.5:10.7f}  {0.0:12.7f}"
        # Phase 1: s = 0.00, 0.01, 0.02 against 0.50, 0.50, 0.01: the third
        # row stops it, the passes start at alpha = 0.02.
        lines = [arow(0.5, 1.0), arow(0.5, 1.1), arow(0.01, 9.0), arow(0.03, 1.2),
                 arow(0.03, 1.3), arow(0.05, 1.4), arow(0.06, 1.0)]
        self.assertEqual(self.replay("apick", lines, 50000),
                         ["placeholder", "matched", "carried"])


class SweepValues(TempDirCase):
    def dry_run(self, *args):
        proc = run_tool("sweep", [*args, "--dry-run"], cwd=self.tmp)
        self.assertOk(proc, "sweep --dry-run")
        return [line.split("\t") for line in proc.stdout.splitlines()]

    def test_generated_values_are_exact_decimals(self):
        # In binary floating point 0.1 + 0.1 + 0.1 exceeds 0.3.
        self.assertEqual(self.dry_run("rscan", "--range", "0.1", "0.3", "0.1"),
                         [["0.10", "alpha-0.10"], ["0.20", "alpha-0.20"], ["0.30", "alpha-0.30"]])
        self.assertEqual(self.dry_run("ascan", "--range", "0.05", "0.15", "0.05"),
                         [["0.05", "r-0.05"], ["0.10", "r-0.10"], ["0.15", "r-0.15"]])
        self.assertEqual([v for v, _ in self.dry_run("rscan", "--range", "1", "0.5", "-0.25")],
                         ["1.00", "0.75", "0.50"])
        self.assertEqual([v for v, _ in self.dry_run("rscan", "--range", "0.7", "1.0", "0.125")],
                         ["0.700", "0.825", "0.950"])
        self.assertEqual([v for v, _ in self.dry_run("ascan", "0.5", "1e-1", "2.125")],
                         ["0.50", "0.10", "2.125"])
        # Values before and after options.
        self.assertEqual(self.dry_run("rscan", "0.5", "-o", "o", "0.6", "-2"),
                         [["0.50", "o/alpha-0.50"], ["0.60", "o/alpha-0.60"],
                          ["-2.00", "o/alpha-m2.00"]])
        self.assertEqual(list(self.tmp.iterdir()), [], "a dry run makes no directory")



BAD_VALUES = [
    (["rscan", "0.5", "x1"], "value 'x1' is not a decimal number"),
    (["rscan", "0.5", "0.50"], "value given twice: 0.50"),
    (["rscan", "--range", "0", "1", "0"], "step must not be zero"),
    (["rscan", "--range", "1", "0", "0.5"], "a step of 0.5 never goes from 1 to 0"),
    (["rscan"], "no values"),
    (["rscan", "0.5", "--range", "0", "1", "0.5"], "either a list of values or --range"),
    (["rscan", "0.5", "-N", "10"], "-N/--pick-n needs --pick"),
    (["rscan", "nan"], "value 'nan' is not a decimal number"),
    (["rscan", "inf"], "value 'inf' is not a decimal number"),
    (["xscan", "0.5"], "invalid choice: 'xscan'"),
    (["rscan", "0.5", "--frobnicate"], "unrecognized arguments: --frobnicate"),
]


@pytest.mark.parametrize("args,message", BAD_VALUES, ids=[" ".join(a) for a, _ in BAD_VALUES])
def test_bad_values_are_refused_before_any_run(args, message, tmp_path):
    proc = run_tool("sweep", [*args, "-o", tmp_path / "o"])
    assert proc.returncode == 2, proc.stderr
    assert len(proc.stderr.splitlines()) == 1 and message in proc.stderr, proc.stderr
    assert proc.stderr.startswith("ws_sweep: ")
    assert not (tmp_path / "o").exists()


class SweepFindsPrograms(TempDirCase):
    def test_path_is_used_when_no_build_tree_is_near(self):
        # A copy of the tools outside the source tree has no build tree; the
        # compiled rows go beside its package, as where it is installed.
        script = self.tmp / "tools" / "ws_sweep"
        script.parent.mkdir()
        shutil.copyfile(tool("sweep"), script)
        shutil.copytree(source_dir() / "tools" / "wstudy", script.parent / "wstudy")
        shutil.copyfile(os.environ["WS_ROWS_LIB"], script.parent / "wstudy" / "libws_rows.so")
        env = dict(os.environ, PATH=str(self.bin_dir(["rscan"])))
        proc = run_tool_at(script, ["rscan", "0.5", "-o", self.tmp / "o"], env)
        self.assertOk(proc, "sweep")
        self.assertIn("programs from PATH", proc.stderr)
        self.assertEqual(len(lines_of(self.tmp / "o" / "alpha-0.50" / "W.dat")), 7)

        env["PATH"] = str(self.tmp / "empty")
        proc = run_tool_at(script, ["rscan", "0.5", "-o", self.tmp / "o2"], env)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("rscan not found", proc.stderr)
        self.assertFalse((self.tmp / "o2").exists())


def run_tool_at(script, args, env):
    return subprocess.run([sys.executable, str(script), *map(str, args)], text=True,
                          capture_output=True, env=env, stdin=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
