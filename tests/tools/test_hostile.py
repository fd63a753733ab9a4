"""ws_sweep and ws_plot used as a hostile user would: every case ends with its
documented status and at most one line per error, never a traceback."""

import fcntl
import json
import os
import pwd
import re
import resource
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from tools_support import PROGRAMS, program, run_program, tool  # noqa: E402

FIGURES = Path(os.environ.get("WS_BUILD_DIR", "/tmp")) / "tests" / "tools" / "figures"


def run_tool(name, args, cwd, env=None):
    return subprocess.run([sys.executable, str(tool(name)), *map(str, args)], cwd=cwd,
                          text=True, capture_output=True, stdin=subprocess.DEVNULL, env=env)


@pytest.fixture(scope="module")
def study(tmp_path_factory):
    """An rscan study of alpha = 0.45 and 0.50 with picks, made once; each
    case gets a copy."""
    root = tmp_path_factory.mktemp("study")
    bindir = root / "bin"
    bindir.mkdir()
    for n in PROGRAMS:
        (bindir / n).symlink_to(program(n))
    proc = run_tool("sweep", ["rscan", "0.45", "0.50", "--pick", "--bin", bindir, "-o",
                              root / "runs"], cwd=root)
    assert proc.returncode == 0, proc.stderr
    return root


@pytest.fixture
def work(study, tmp_path):
    shutil.copytree(study / "runs", tmp_path / "runs", symlinks=True)
    (tmp_path / "bin").mkdir()
    for n in PROGRAMS:
        (tmp_path / "bin" / n).symlink_to(program(n))
    return tmp_path


def mount_tmpfs(where, options):
    if os.geteuid() != 0:
        pytest.skip("needs root to mount a small file system")
    where.mkdir(parents=True, exist_ok=True)
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(where)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs: {proc.stderr.strip()}")


def svg_text(path):
    # Without its metadata: the provenance there names the command line.
    return re.sub(r"<metadata>.*?</metadata>", "", Path(path).read_text(encoding="utf-8"),
                  flags=re.S)


# ---------------------------------------------------------------- the cases
# Each case prepares what it needs in w (a copy of the study, with bin/) and
# returns (tool, args, check), check being called with (w, proc) for what
# the case must also leave behind.


def sweep_values(*args):
    def case(w, m):
        return "sweep", ["rscan", *args, "--dry-run", "-o", w / "o"], None
    return case


def dry_run_lists(expected):
    def check(w, proc):
        assert [l.split("\t")[0] for l in proc.stdout.splitlines()] == expected
        assert not (w / "o").exists()
    return check


def c_1e26(w, m):
    return "sweep", ["rscan", "1e26", "--dry-run"], dry_run_lists(
        ["100000000000000000000000000.00"])


def c_31_decimals(w, m):
    stop = "0.3000000000000000000000000000001"
    return "sweep", ["rscan", "--range", "0.1", stop, "0.1", "--dry-run"], dry_run_lists(
        ["0.1000000000000000000000000000000", "0.2000000000000000000000000000000",
         "0.3000000000000000000000000000000"])


def c_out_is_file(w, m):
    (w / "afile").write_text("x\n")
    return "sweep", ["rscan", "0.5", "--bin", w / "bin", "-o", w / "afile"], None


def c_out_read_only(w, m):
    ro = w / "ro"
    mount_tmpfs(ro, "size=1m,ro")
    m.append(ro)
    return "sweep", ["rscan", "0.5", "--bin", w / "bin", "-o", ro / "runs"], None


def c_full_disk(w, m):
    full = w / "full"
    mount_tmpfs(full, "size=160k")
    m.append(full)

    def check(w, proc):
        # ascan's own failure is the run's cause, first; no temporary file stays.
        line = [l for l in proc.stderr.splitlines() if "r-0.50: FAILED" in l]
        assert line and "(ascan ended with status 2: ascan:" in line[0], proc.stderr
        assert "No space left on device" in line[0]
        assert not [p for p in full.rglob("*") if p.name.endswith(".tmp")]
    return "sweep", ["ascan", "0.5", "--pick", "--bin", w / "bin", "-o", full / "runs"], check


def c_tables_too_large(w, m):
    """The study resumed under a file size limit that its runs' files and
    parts keep but groups.tsv does not: the tables are left as they were."""
    runs = w / "runs"
    before = {p.name: p.read_bytes() for p in runs.glob("*.tsv")}
    assert len(before["W.tsv"]) < 1000 < len(before["groups.tsv"])

    def check(w, proc):
        assert f"ws_sweep: cannot write the tables in {runs}: groups.tsv: File too large" \
            in proc.stderr.splitlines(), proc.stderr
        assert {p.name: p.read_bytes() for p in runs.glob("*.tsv")} == before
        assert [p.name for p in runs.iterdir() if p.name.startswith(".")] == [".ws_sweep.lock"]
    return (("sweep", 1000), ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin",
                              "-o", runs], check)


def c_relative_bin(w, m):
    def check(w, proc):
        assert "programs from --bin " + str(w / "bin") in proc.stderr
        assert (w / "rel" / "alpha-0.50" / "run.json").is_file()
    return "sweep", ["rscan", "0.5", "--pick", "--bin", "bin", "-o", "rel"], check


LOST_ROWS = ("rpick: pass 8: unit 1 (W.dat), line 8: end of file; unit 2 (Wout.dat): file "
             "cannot be written: File too large")


def c_pick_lost_rows(w, m):
    """rpick's status 2 at the end of its table, but with rows of Wout.dat
    lost: a failure, its diagnostic kept, never "table ended"."""
    fake = w / "bin" / "rpick"
    fake.unlink()
    fake.write_text(f"#!/bin/sh\n[ \"$1\" != --version ] || exec '{program('rpick')}' --version\n"
                    f"'{program('rpick')}' > /dev/null 2>&1\necho '{LOST_ROWS}' >&2\nexit 2\n")
    fake.chmod(0o755)

    def check(w, proc):
        rec = json.loads((w / "o" / "alpha-0.50" / "run.json").read_text())
        assert rec["pick_outcome"] == "failed" and not rec["ok"]
        assert LOST_ROWS in rec["summary"] and LOST_ROWS in rec["steps"][1]["stderr"]
        assert "\tfailed\t" in (w / "o" / "summary.tsv").read_text()
    return "sweep", ["rscan", "0.50", "--pick", "--bin", w / "bin", "-o", w / "o"], check


def c_bin_missing(w, m):
    return "sweep", ["rscan", "0.5", "--bin", "nowhere", "-o", w / "o"], None


def slices(w, name, n, *args, values=("0.45", "0.50", "0.55")):
    """The folders name-1 .. name-n of the slices of one rscan sweep."""
    for k in range(1, n + 1):
        proc = run_tool("sweep", ["rscan", *values, "--bin", w / "bin", "--shard", f"{k}/{n}",
                                  "-o", w / f"{name}-{k}", *args], cwd=w)
        assert proc.returncode == 0, proc.stderr
    return [w / f"{name}-{k}" for k in range(1, n + 1)]


def merge_case(make):
    def case(w, m):
        return "sweep", ["merge", w / "merged", *make(w)], None
    return case


def drop_summary_line(w):
    s = slices(w, "s", 2)
    lines = (s[0] / "summary.tsv").read_text().splitlines(keepends=True)
    (s[0] / "summary.tsv").write_text("".join(lines[:-1]))
    return s


def c_compact_edited_table(w, m):
    """--compact: a run keeps only run.json; its rows, edited in the study's
    table, are found changed and the run is redone; the others are kept."""
    args = ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin", "-o", w / "c", "--compact"]
    proc = run_tool("sweep", args, cwd=w)
    assert proc.returncode == 0, proc.stderr
    assert sorted(p.name for p in (w / "c" / "alpha-0.50").iterdir()) == ["run.json"]
    rec = json.loads((w / "c" / "alpha-0.50" / "run.json").read_text())
    assert rec["compact"] and "W.dat" in rec["dropped"] and "W" in rec["rows"]
    for name in ("W.tsv", "Wout.tsv", "groups.tsv"):
        assert (w / "c" / name).read_bytes() == (w / "runs" / name).read_bytes()
    table = w / "c" / "W.tsv"
    lines = table.read_text().splitlines(keepends=True)
    k = next(i for i, l in enumerate(lines) if l.startswith("0.50\t"))
    lines[k] = lines[k].replace("0.50\t", "0.50\t9", 1)
    table.write_text("".join(lines))

    def check(w, proc):
        assert "alpha-0.50 is redone: its rows in W.tsv are not those of its run.json" \
            in proc.stderr
        assert "1 already complete, skipped" in proc.stderr
        assert (w / "c" / "W.tsv").read_bytes() == (w / "runs" / "W.tsv").read_bytes()
    return "sweep", args, check


def c_merge_compact_slices(w, m):
    s = slices(w, "s", 2, "--pick", "--compact", values=("0.45", "0.50"))

    def check(w, proc):
        for name in ("W.tsv", "Walt.tsv", "Wconst.tsv", "Wout.tsv", "groups.tsv"):
            assert (w / "merged" / name).read_bytes() == (w / "runs" / name).read_bytes()
    return "sweep", ["merge", w / "merged", *s], check


def c_merge_into_a_slice(w, m):
    s = slices(w, "s", 2)
    return "sweep", ["merge", s[1], *s], None


def c_locked(w, m):
    """The folder's lock held as a sweep holds it (a record lock of its byte
    0): the refusal names the live process that holds it, not the pid
    written in the file."""
    fd = os.open(w / "runs" / ".ws_sweep.lock", os.O_RDWR | os.O_CREAT)
    fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
    os.pwrite(fd, b"4242\n", 0)
    m.append(None)  # the descriptor closes with the test process

    def check(w, proc):
        os.close(fd)
        assert f"process {os.getpid()})" in proc.stderr
    return "sweep", ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin", "-o", w / "runs"], \
        check


def c_lock_symlink(w, m):
    (w / "runs" / ".ws_sweep.lock").unlink(missing_ok=True)
    (w / "runs" / ".ws_sweep.lock").symlink_to(w / "target")

    def check(w, proc):
        assert not (w / "target").exists()
    return "sweep", ["rscan", "0.45", "--pick", "--bin", w / "bin", "-o", w / "runs"], check


def c_other_scan(w, m):
    return "sweep", ["ascan", "0.5", "--bin", w / "bin", "-o", w / "runs"], None


def c_symlinks(w, m):
    outside = w / "outside.txt"
    outside.write_text("keep me\n")
    run = w / "runs" / "alpha-0.50"
    for name in ("run.json.tmp", "rscan.out", "W.dat"):
        (run / name).unlink(missing_ok=True)
        (run / name).symlink_to(outside)
    (w / "runs" / "summary.tsv.tmp").symlink_to(outside)
    (run / "run.json").unlink()
    (run / "run.json").symlink_to(outside)

    def check(w, proc):
        assert outside.read_text() == "keep me\n"
        rec = json.loads((run / "run.json").read_text())
        assert rec["ok"] and rec["value"] == "0.50"
        assert not (run / "run.json").is_symlink()
    return "sweep", ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin", "-o", w / "runs"], \
        check


def c_symlinked_run(w, m):
    shutil.move(w / "runs" / "alpha-0.50", w / "elsewhere")
    (w / "runs" / "alpha-0.50").symlink_to(w / "elsewhere")
    before = sorted(p.name for p in (w / "elsewhere").iterdir())

    def check(w, proc):
        assert "alpha-0.50 is redone: the run directory is a symlink" in proc.stderr
        assert "alpha-0.50: FAILED (the run directory is a symlink" in proc.stderr
        assert sorted(p.name for p in (w / "elsewhere").iterdir()) == before
    return "sweep", ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin", "-o", w / "runs"], \
        check


def resumed(tamper, why):
    """A complete run tampered with, then the same sweep again."""
    def case(w, m):
        run = w / "runs" / "alpha-0.50"
        ref = w / "ref"
        ref.mkdir()
        assert run_program("rscan", ref, "0.50\n").returncode == 0
        tamper(run)

        def check(w, proc):
            assert f"alpha-0.50 is redone: {why}" in proc.stderr
            assert "1 already complete, skipped" in proc.stderr
            assert (run / "W.dat").read_bytes() == (ref / "W.dat").read_bytes()
            rows = [l for l in (w / "runs" / "W.tsv").read_text().splitlines()
                    if l.startswith("0.50\t")]
            assert rows == ["0.50\t" + "\t".join(l.split())
                            for l in (ref / "W.dat").read_text().splitlines()]
            wout = [l for l in (w / "runs" / "Wout.tsv").read_text().splitlines()
                    if l.startswith("0.50\t")]
            assert len(wout) == 7
        return "sweep", ["rscan", "0.45", "0.50", "--pick", "--bin", w / "bin", "-o",
                         w / "runs"], check
    return case


def rerun_with_13(run):
    subprocess.run([str(program("rscan"))], cwd=run, input="1.3\n", text=True,
                   capture_output=True, check=True)


def plot_case(make, *extra, out="fig.svg"):
    def case(w, m):
        files = make(w)
        return "plot", [*files, "-o", w / out, *extra], None
    return case


def tsv_with(content):
    def make(w):
        (w / "t.tsv").write_bytes(content)
        return [w / "t.tsv"]
    return make


def c_renamed_folder(w, m):
    shutil.copytree(w / "runs" / "alpha-0.45", w / "runs" / "alpha-9.99")

    def check(w, proc):
        text = svg_text(w / "renamed.svg")
        assert "= 0.45" in text and "9.99" not in text
        assert "W.dat" not in text  # the title names the quantity, not a file
        shutil.copyfile(w / "renamed.svg", FIGURES / "hostile-renamed.svg")
        run_tool("plot", [w / "runs" / "alpha-9.99" / "W.dat", w / "runs" / "alpha-0.50" /
                          "W.dat", "-o", FIGURES / "hostile-renamed.png"], cwd=w)
    return "plot", [w / "runs" / "alpha-9.99" / "W.dat", w / "runs" / "alpha-0.50" / "W.dat",
                    "-o", w / "renamed.svg"], check


def c_no_record(w, m):
    (w / "foo").mkdir()
    shutil.copyfile(w / "runs" / "alpha-0.50" / "W.dat", w / "foo" / "W.dat")

    def check(w, proc):
        assert "no run.json beside it: drawn under its path" in proc.stderr
        assert "foo/W.dat" in svg_text(w / "foo.svg")
    return "plot", [w / "foo" / "W.dat", w / "runs" / "alpha-0.45" / "W.dat", "-o",
                    w / "foo.svg"], check


def c_changed_since_record(w, m):
    rerun_with_13(w / "runs" / "alpha-0.50")

    def check(w, proc):
        assert "changed since the run" in proc.stderr
        assert "= 0.50" not in svg_text(w / "changed.svg")
    return "plot", [w / "runs" / "alpha-0.50" / "W.dat", "-o", w / "changed.svg"], check


def c_one_empty(w, m):
    (w / "empty").mkdir()
    (w / "empty" / "W.dat").write_bytes(b"")

    def check(w, proc):
        assert "is empty: a table with no rows; skipped" in proc.stderr
        assert "2 series" in proc.stdout
    return "plot", [w / "runs" / "alpha-0.45" / "W.dat", w / "empty" / "W.dat",
                    w / "runs" / "alpha-0.50" / "W.dat", "-o", w / "e.svg"], check


def c_placeholders_legend(w, m):
    def check(w, proc):
        text = svg_text(w / "ph.svg")
        assert "= 0.50" in text and "placeholder 0.0 (7 rows)" in text
    return "plot", [w / "runs" / "alpha-0.50" / "Wout.dat", "--all-rows", "-o", w / "ph.svg"], \
        check


def c_sparse(w, m):
    big = w / "big.dat"
    with open(big, "wb") as f:
        f.truncate(3 * 1024 ** 3)
    return "plot", [big, "-o", w / "big.png"], None


def c_apick_article(w, m):
    d = w / "r"
    d.mkdir()
    (d / "Wout.dat").write_text("  0.55  0.0509999990\n")
    return "plot", [d / "Wout.dat", "--y", "W", "-o", w / "a.png"], None


def c_fifo_input(w, m):
    os.mkfifo(w / "fifo.dat")
    return "plot", [w / "fifo.dat", "-o", w / "f.png"], None


def c_fifo_output(w, m):
    os.mkfifo(w / "f.png")
    return "plot", [w / "runs" / "W.tsv", "-o", w / "f.png"], None


def fifo_record(run):
    (run / "run.json").unlink()
    os.mkfifo(run / "run.json")


def c_stdout_closed(w, m):
    return "sweep-closed", ["rscan", "0.5", "--dry-run"], None


CASES = [
    # id, case, status, what the (last) error line says
    ("value 1e400", sweep_values("1e400"), 2, "beyond the binary32 range"),
    ("value 9e999999999", sweep_values("9e999999999"), 2, "beyond the binary32 range"),
    ("value 1e-999999999", sweep_values("1e-999999999"), 2, "more than 40 decimals"),
    ("a range of 1e31 values", sweep_values("--range", "0", "1", "1e-31"), 2,
     "more than 100000"),
    ("value x1", sweep_values("x1"), 2, "is not a decimal number"),
    ("-N beyond int32", sweep_values("0.5", "--pick", "-N", "99999999999"), 2, "out of range"),
    ("-j 0", sweep_values("0.5", "-j", "0"), 2, "out of range"),
    ("value 1e26 is a binary32 value", c_1e26, 0, None),
    ("--shard 0/4", sweep_values("0.5", "--shard", "0/4"), 2, "K must be 1 to N"),
    ("--shard 5/4", sweep_values("0.5", "--shard", "5/4"), 2, "K must be 1 to N"),
    ("--shard 1/0", sweep_values("0.5", "--shard", "1/0"), 2, "K must be 1 to N"),
    ("--shard -1/2", sweep_values("0.5", "--shard=-1/2"), 2, "is not K/N"),
    ("--shard 3", sweep_values("0.5", "--shard", "3"), 2, "is not K/N"),
    ("--shard 1/2e9", sweep_values("0.5", "--shard", "1/2e9"), 2, "is not K/N"),
    ("--shard 3/4 of 2 values", sweep_values("0.5", "0.6", "--shard", "3/4"), 2,
     "slice 3 of 4 holds no value"),
    ("merge: slices with and without picks", merge_case(
        lambda w: slices(w, "a", 2)[:1] + slices(w, "b", 2, "--pick", "-N", "40000")[1:]), 2,
     "are not slices of one sweep: their choice of --pick differ"),
    ("merge: slices of other values", merge_case(
        lambda w: slices(w, "a", 2)[:1] + slices(w, "b", 2, values=("0.45", "0.50"))[1:]),
     2, "are not slices of one sweep: their values differ"),
    ("merge: slices of 2 and of 3", merge_case(
        lambda w: slices(w, "a", 2)[:1] + slices(w, "b", 3)[1:]), 2,
     "one of 3 slices and one of 2"),
    ("merge: a slice missing", merge_case(lambda w: slices(w, "s", 3)[:2]), 2,
     "slice(s) 3 of 3 missing: 1 value(s) in no folder (0.55)"),
    ("merge: a slice given twice", merge_case(lambda w: (lambda s: s + s[:1])(slices(w, "s", 2))),
     2, "slice 1 of 2 is given twice"),
    ("merge: a folder that is no slice", merge_case(lambda w: [w / "bin"]), 2,
     "is not the slice of a sweep: it holds no sweep.json"),
    ("merge: a value lost from a summary", merge_case(drop_summary_line), 1,
     "value 0.55 of its slice has 0 line(s), not one"),
    ("merge: into one of the slices", c_merge_into_a_slice, 2, "is one of the slices' folders"),
    ("--compact, an edited table", c_compact_edited_table, 0, None),
    ("merge: compact slices", c_merge_compact_slices, 0, None),
    ("a range stop with 31 decimals", c_31_decimals, 0, None),
    ("-o a file", c_out_is_file, 2, "not a directory"),
    ("-o in a read-only file system", c_out_read_only, 2, "cannot make the directory"),
    ("a full file system", c_full_disk, 1, "0 of 1 run(s) succeeded; 1 failed: r-0.50"),
    ("tables beyond the file size limit", c_tables_too_large, 1,
     "cannot write the tables in"),
    ("a relative --bin", c_relative_bin, 0, None),
    ("--bin missing", c_bin_missing, 2, "--bin nowhere: not a directory"),
    ("a pick at end of file that lost rows", c_pick_lost_rows, 1,
     "0 of 1 run(s) succeeded; 1 failed: alpha-0.50"),
    ("two sweeps into one folder", c_locked, 2, "is in use by another sweep"),
    ("a folder of the other scan", c_other_scan, 2, "holds runs of rscan"),
    ("the lock planted as a symlink", c_lock_symlink, 2, "Too many levels of symbolic links"),
    ("planted symlinks", c_symlinks, 0, None),
    ("a run directory that is a symlink", c_symlinked_run, 1,
     "1 of 2 run(s) succeeded; 1 failed: alpha-0.50"),
    ("rscan 1.3 re-run in alpha-0.50", resumed(rerun_with_13, "W.dat changed"), 0, None),
    ("W.dat deleted", resumed(lambda r: (r / "W.dat").unlink(), "W.dat is missing"), 0, None),
    ("Wout.dat deleted", resumed(lambda r: (r / "Wout.dat").unlink(), "Wout.dat is missing"),
     0, None),
    ("run.json damaged", resumed(lambda r: (r / "run.json").write_text("{\"ok\": tru"),
                                 "its run.json is not a run record"), 0, None),
    ("run.json of another N", resumed(
        lambda r: (r / "run.json").write_text((r / "run.json").read_text().replace(
            '"N": 50000', '"N": 40000')), "it was made with another N"), 0, None),
    ("run.json a FIFO", resumed(fifo_record, "its run.json cannot be read (not a regular file)"),
     0, None),
    ("a .tsv with a 0xFF byte", plot_case(tsv_with(b"alpha\tr\tx\n0.5\t1\t2\n0.5\t\xff\t3\n")),
     1, "line 3 is not plain ASCII text"),
    ("a non-numeric parameter column",
     plot_case(tsv_with(b"alpha\tr\tx\n0.5\t1\t2\nabc\t1\t3\n")), 1,
     "line 3: alpha 'abc' is not a number"),
    ("a renamed folder", c_renamed_folder, 0, None),
    ("a table without run.json", c_no_record, 0, None),
    ("a table changed since its run", c_changed_since_record, 0, None),
    ("one empty file among many", c_one_empty, 0, None),
    ("placeholders only, --all-rows", c_placeholders_legend, 0, None),
    ("-o a directory", plot_case(lambda w: [w / "runs" / "W.tsv"], out="runs"), 2,
     "is a directory"),
    ("-o an unknown format", plot_case(lambda w: [w / "runs" / "W.tsv"], out="fig.jpg"), 2,
     "give a file name ending in .png, .pdf, .svg"),
    ("a 3 GB sparse .dat", c_sparse, 1, "refused before reading it"),
    ("--y W of an apick table", c_apick_article, 1, "an apick table has no column W"),
    ("a missing file", plot_case(lambda w: [w / "nothing.dat"]), 1, "cannot read it"),
    ("--size 0x0", plot_case(lambda w: [w / "runs" / "W.tsv"], "--size", "0x0"), 2,
     "--size '0x0'"),
    ("--dpi 5", plot_case(lambda w: [w / "runs" / "W.tsv"], "--dpi", "5"), 2, "--dpi '5'"),
    ("a FIFO to draw", c_fifo_input, 1, "it is not a regular file"),
    ("-o a FIFO", c_fifo_output, 2, "exists and is not a regular file"),
    ("standard output closed", c_stdout_closed, 1, "standard output: it is closed"),
]


@pytest.mark.parametrize("name,case,status,message", CASES, ids=[c[0] for c in CASES])
def test_hostile_case(name, case, status, message, work, mounts):
    FIGURES.mkdir(parents=True, exist_ok=True)
    which, args, check = case(work, mounts)
    limit = None    # a case may give (tool, the file size limit it runs under)
    if isinstance(which, tuple):
        which, limit = which
    if which == "sweep-closed":
        proc = subprocess.run(f'"{sys.executable}" "{tool("sweep")}" {" ".join(args)} >&-',
                              shell=True, cwd=work, text=True, capture_output=True)
    else:
        proc = subprocess.run([sys.executable, str(tool(which)), *map(str, args)], cwd=work,
                              text=True, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=120, preexec_fn=None if limit is None else (
                                  lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                             (limit, limit))))
    assert "Traceback" not in proc.stderr + proc.stdout
    assert proc.returncode == status, proc.stderr
    lines = proc.stderr.splitlines()
    if status == 2:
        assert len(lines) == 1, proc.stderr
    if message:
        assert lines and message in lines[-1], proc.stderr
        assert lines[-1].startswith(f"ws_{which.split('-')[0]}: ")
    if check:
        check(work, proc)


def tasks_of(uid):
    """The processes' threads of the user uid now, which count against the
    user's limit on processes."""
    count = 0
    for d in Path("/proc").iterdir():
        try:
            status = (d / "status").read_text() if d.name.isdigit() else ""
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if fields.get("Uid", "").split()[:1] == [str(uid)]:
            count += int(fields.get("Threads", "1"))
    return count


def as_nobody(processes=None):
    """A preexec_fn: the user nobody, with at most this many processes."""
    user = pwd.getpwnam("nobody")

    def become():
        if processes is not None:
            resource.setrlimit(resource.RLIMIT_NPROC, (processes, processes))
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return become


@pytest.mark.parametrize("processes", [4, 8])
def test_limit_on_processes(processes):
    """Under a limit on the user's processes (beyond those it has) that the
    workers would take whole (-j 8), the pool narrows each time a run's program finds no
    process, and the study succeeds with the tables it has without the
    limit (with every run failing for want of a process before)."""
    if os.environ.get("WS_CONFIG") == "Debug":
        # A sanitized program's leak check at its end starts a thread of its
        # own, which the limit refuses.
        pytest.skip("sanitized programs under a limit on processes: the release build runs it")
    if os.geteuid() != 0:
        pytest.skip("the sweep is run as the user nobody, which needs root")
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("there is no user nobody")
    # A folder the user nobody may write in, which the tests' own may not be.
    root = Path(tempfile.mkdtemp(prefix="ws-processes-"))
    try:
        os.chmod(root, 0o777)
        (root / "bin").mkdir()
        for n in PROGRAMS:
            (root / "bin" / n).symlink_to(program(n))

        def sweep(out, limit):
            return subprocess.run(
                [sys.executable, str(tool("sweep")), "rscan", "--range", "0.40", "0.60", "0.05",
                 "--pick", "-j", "8", "--bin", str(root / "bin"), "-o", str(root / out)],
                text=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                preexec_fn=as_nobody(limit))
        free = sweep("free", None)
        if free.returncode != 0:
            pytest.skip(f"the user nobody cannot run the sweep here: {free.stderr.strip()}")
        proc = sweep("limited", processes + tasks_of(pwd.getpwnam("nobody").pw_uid))
        assert "Traceback" not in proc.stderr
        assert proc.returncode == 0, proc.stderr
        assert proc.stderr.splitlines()[-1] == "ws_sweep: all 5 run(s) succeeded"
        for name in ("W", "Walt", "Wconst", "Wout", "groups"):
            assert (root / "limited" / f"{name}.tsv").read_bytes() == \
                (root / "free" / f"{name}.tsv").read_bytes(), name
    finally:
        shutil.rmtree(root, ignore_errors=True)
