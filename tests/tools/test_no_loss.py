"""The study tools lose nothing and report no false success: a sweep killed
at any moment, records tampered with in any way, merges of slices that are
not what their records say. Each case runs the tools end to end on real
folders and checks the status, the last line of the message and what the
case leaves behind; the kill table then kills sweeps at random moments."""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from tools_support import PROGRAMS, program, tool

VALUES = ("0.45", "0.50")


def run_tool(name, args, cwd, env=None, timeout=120):
    return subprocess.run([sys.executable, str(tool(name)), *map(str, args)], cwd=cwd,
                          text=True, capture_output=True, stdin=subprocess.DEVNULL, env=env,
                          timeout=timeout, errors="surrogateescape")


# The scans cost the same for every value (a fixed grid), and much more in a
# sanitizer build: the sweeps of these tests run a stand-in for rscan that
# gives, for each value, what the real rscan gave for it (the files it wrote,
# its output, its status), recorded once; the picks are the real ones.
RECORDED = ("0.45", "0.50", "0.55")


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """What the real rscan writes for each recorded value, in a folder a
    value."""
    root = tmp_path_factory.mktemp("rscan")
    procs = []
    for v in RECORDED:
        (root / v).mkdir()
        procs.append((v, subprocess.Popen([str(program("rscan"))], cwd=root / v,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)))
    for v, proc in procs:
        out, err = proc.communicate(f"{v}\n".encode())
        assert proc.returncode == 0, err
        (root / v / "stdout").write_bytes(out)
        (root / v / "stderr").write_bytes(err)
    return root


def link_programs(d, recorded):
    """bin/: the real picks and ascan, and the stand-in rscan (a value it
    has no record of gets the files of the first one)."""
    d.mkdir(exist_ok=True)
    for n in PROGRAMS:
        if n != "rscan" and not (d / n).exists():
            (d / n).symlink_to(program(n))
    scan = d / "rscan"
    if not scan.exists():
        scan.write_text(
            f"#!/bin/sh\n[ \"$1\" != --version ] || exec '{program('rscan')}' --version\n"
            f"read v\nd='{recorded}'/\"$v\"\n[ -d \"$d\" ] || d='{recorded}/{RECORDED[0]}'\n"
            "cp \"$d/W.dat\" \"$d/Walt.dat\" \"$d/Wconst.dat\" . && cat \"$d/stdout\" && "
            "cat \"$d/stderr\" >&2\n")
        scan.chmod(0o755)
    return d


@pytest.fixture(scope="module")
def study(tmp_path_factory, recorded):
    """An rscan study of alpha = 0.45 and 0.50 with picks, and its compact
    twin, made once; each case gets a copy."""
    root = tmp_path_factory.mktemp("study")
    link_programs(root / "bin", recorded)
    for name, extra in (("runs", []), ("compact", ["--compact"])):
        proc = run_tool("sweep", ["rscan", *VALUES, "--pick", "--bin", root / "bin", "-o",
                                  root / name, *extra], cwd=root)
        assert proc.returncode == 0, proc.stderr
    return root


@pytest.fixture
def work(study, tmp_path, recorded):
    for name in ("runs", "compact"):
        shutil.copytree(study / name, tmp_path / name, symlinks=True)
    link_programs(tmp_path / "bin", recorded)
    return tmp_path


def mount(what, where, options):
    if os.geteuid() != 0:
        pytest.skip("needs root to mount")
    where.mkdir(parents=True, exist_ok=True)
    proc = subprocess.run(["mount", *what, str(where)], capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip(f"cannot mount {options}: {proc.stderr.strip()}")


def sweep_args(w, out="runs", *extra, values=VALUES):
    return ["rscan", *values, "--pick", "--bin", w / "bin", "-o", w / out, *extra]


def tables_of(folder):
    """{name: bytes} of the tables of a study folder, summary.tsv without its
    seconds column."""
    out = {}
    for p in sorted(Path(folder).glob("*.tsv")):
        data = p.read_bytes()
        if p.name == "summary.tsv":
            data = b"\n".join(b"\t".join(f[:9] + f[10:]) for f in
                              (l.split(b"\t") for l in data.split(b"\n")))
        out[p.name] = data
    return out


def tree_of(folder):
    """The names of everything in a folder, its run directories' too."""
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


def record(run):
    return json.loads((run / "run.json").read_text())


def edit_record(run, **fields):
    rec = record(run)
    rec.update(fields)
    (run / "run.json").write_text(json.dumps(rec))


# ---------------------------------------------------------------- 1. kills

def c_stale_pid(w, m):
    """The lock file names a process that has ended and nobody holds the
    lock: the sweep goes on."""
    (w / "runs" / ".ws_sweep.lock").write_text("999999999\n")
    return "sweep", sweep_args(w), None


def c_live_holder(w, m):
    """The lock held by a live sweep of the folder: the refusal names it (a
    process that is alive), not the pid written in the file."""
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys, time\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)\nos.pwrite(fd, b'4242\\n', 0)\n"
         "print('held', flush=True)\ntime.sleep(60)\n", str(w / "runs" / ".ws_sweep.lock")],
        stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"

    def check(w, proc):
        assert f"(process {holder.pid})" in proc.stderr
        holder.kill()
        holder.wait()
    return "sweep", sweep_args(w), check


LEFT = (".summary.tsv.abcd1234.tmp", ".W.tsv.x_y_z_12.tmp", ".sweep.json.q1w2e3r4.tmp")
KEPT = (".notes.tmp", ".W.tsv.tmp", "mine.abcd1234.tmp")


def c_leftovers(w, m):
    """What a killed sweep leaves (temporary tables, a part folder) is
    removed by the next one, saying so; files of other names stay."""
    for name in LEFT + KEPT:
        (w / "runs" / name).write_text("left\n")
    parts = w / "runs" / ".ws_sweep.parts.k2j4h5g6"
    parts.mkdir()
    (parts / "0.W").write_text("0.45\t1\n")
    before = tables_of(w / "runs")

    def check(w, proc):
        assert "removed 4 temporary file(s) and folder(s) that an ended sweep left in" \
            in proc.stderr
        names = set(os.listdir(w / "runs"))
        assert not names & set(LEFT) and not parts.exists()
        assert set(KEPT) <= names
        assert tables_of(w / "runs") == before
    return "sweep", sweep_args(w), check


# ---------------------------------------------------------------- 2. records

def redone(tamper, why, out="runs"):
    """A complete run's record tampered with, then the same sweep: the run is
    redone saying why, and the tables are those of the study untouched."""
    def case(w, m):
        run = w / out / "alpha-0.50"
        before = tables_of(w / out)
        tamper(run)

        def check(w, proc):
            assert f"alpha-0.50 is redone: {why}" in proc.stderr
            assert "1 already complete, skipped" in proc.stderr
            assert tables_of(w / out) == before
            assert len((w / out / "summary.tsv").read_text().splitlines()) == 3
        return "sweep", sweep_args(w, out, *(["--compact"] if out == "compact" else [])), check
    return case


def deep(run):
    (run / "run.json").write_text("[" * 100000 + "]" * 100000)


def swap_kinds(run):
    kinds = record(run)["kinds"]
    kinds[0], kinds[1] = "matched", "carried"
    edit_record(run, kinds=kinds)


RECORD_CASES = [
    ("run.json nested 100,000 deep", deep, "its run.json is not a run record (nested too deeply)"),
    ("run.json of bytes that are not UTF-8",
     lambda r: (r / "run.json").write_bytes(b'{"ok": "\xff\xfe"}'),
     "its run.json is not a run record (not UTF-8 text)"),
    ("run.json a list", lambda r: (r / "run.json").write_text("[1, 2]"),
     "its run.json is not a run record (not an object)"),
    ("run.json a number", lambda r: (r / "run.json").write_text("1e999999"),
     "its run.json is not a run record (not an object)"),
    ("a note with a tab and a line feed", lambda r: edit_record(r, notes=["a\tb\nc"]),
     "its run.json records notes 'a\\tb\\nc', its files give ''"),
    ("a note that is a number", lambda r: edit_record(r, notes=[7]),
     "its run.json is not a run record (notes are not texts)"),
    ("scan_rows 5 beside 7 table rows", lambda r: edit_record(r, scan_rows=5),
     "its run.json records scan_rows 5, its files give 14"),
    ("table_rows 39799", lambda r: edit_record(r, table_rows=39799),
     "its run.json records table_rows 39799, its files give 7"),
    ("matched 3", lambda r: edit_record(r, matched=3),
     "its run.json records matched 3, its files give 0"),
    ("kinds swapped", swap_kinds,
     "its run.json records kinds of rows that its passes do not give"),
    ("the pick's outcome completed", lambda r: edit_record(r, pick_outcome="completed"),
     "its run.json records pick_outcome 'completed', its files give 'table-ended'"),
    ("an outcome no run has", lambda r: edit_record(r, pick_outcome="ok\tok"),
     "its run.json is not a run record (its outcome is not one a run has)"),
    ("seconds with a tab", lambda r: edit_record(r, seconds="1\t2"),
     "its run.json is not a run record (its seconds are not a duration)"),
    ("seconds NaN", lambda r: (r / "run.json").write_text(
        (r / "run.json").read_text().replace('"seconds": ', '"seconds": NaN, "x": ', 1)),
     "its run.json is not a run record (not the fields of a run record)"),
    ("a digest that is no digest", lambda r: edit_record(r, files=dict(
        record(r)["files"], **{"W.dat": {"size": "7", "sha256": "x"}})),
     "its run.json is not a run record (files are not digests)"),
]

COMPACT_CASES = [
    ("compact: matched 3", lambda r: edit_record(r, matched=3),
     "its run.json records matched 3, its rows in Wout.tsv give 0"),
    ("compact: table_rows 8", lambda r: edit_record(r, table_rows=8),
     "its run.json records table_rows 8, its rows in W.tsv give 7"),
    ("compact: a note added", lambda r: edit_record(r, notes=["rscan: overflow"]),
     "its run.json records notes 'rscan: overflow', its files give ''"),
    ("compact: the scan's output edited", lambda r: edit_record(r, steps=[
        dict(s, stdout=s["stdout"].replace("14", "15")) for s in record(r)["steps"]]),
     "the output of rscan it records is not its rscan.out"),
    ("compact: deep", deep, "its run.json is not a run record (nested too deeply)"),
]


def fake_program(w, name, script):
    """bin/name: a shell script standing in for a program (its --version is
    the real one's); the program it stood for is bin/name.was."""
    fake = w / "bin" / name
    fake.rename(w / "bin" / f"{name}.was")
    fake.write_text(f"#!/bin/sh\n[ \"$1\" != --version ] || exec '{program(name)}' --version\n"
                    + script)
    fake.chmod(0o755)


def c_note_control(w, m):
    """A program whose note holds a tab, a carriage return and an escape:
    summary.tsv keeps one line per value, the note's bytes written \\xHH."""
    fake_program(w, "rscan", f"'{w / 'bin' / 'rscan.was'}'\n"
                 "printf 'rscan: floating-point exceptions raised during the run: a\\tb\\r"
                 "\\033[1m\\n' >&2\n")

    def check(w, proc):
        lines = (w / "o" / "summary.tsv").read_bytes().split(b"\n")
        assert len(lines) == 4 and lines[-1] == b""
        assert lines[1].endswith(b"\trscan: a\\x09b\\x0D\\x1B[1m")
        assert all(re.fullmatch(rb"[\x20-\x7e\t]*", l) for l in lines)
    return "sweep", ["rscan", *VALUES, "--bin", w / "bin", "-o", w / "o"], check


def c_table_control(w, m):
    """A program whose table holds bytes that are not printable ASCII: the
    rows of W.tsv show them \\xHH."""
    fake_program(w, "rscan", f"'{w / 'bin' / 'rscan.was'}' && printf '  0.50\\001  9.5\\377\\n' >> "
                 "W.dat\n")

    def check(w, proc):
        want = b"0.45\t0.50\\x01\t9.5\\xFF\n"
        data = (w / "o" / "W.tsv").read_bytes()
        assert want in data, data[-200:]
        assert re.fullmatch(rb"[\x20-\x7e\t\n]*", data)
    return "sweep", ["rscan", "0.45", "--bin", w / "bin", "-o", w / "o"], check


def plot_deep(w, m):
    deep(w / "runs" / "alpha-0.50")

    def check(w, proc):
        assert "alpha-0.50/W.dat: the run.json beside it cannot be used (run.json is not a " \
               "run record (nested too deeply)): drawn under its path" in proc.stderr
    return "plot", [w / "runs" / "alpha-0.50" / "W.dat", "-o", w / "deep.svg"], check


def plot_bytes(w, m):
    (w / "runs" / "alpha-0.50" / "run.json").write_bytes(b"\xff{" * 10)

    def check(w, proc):
        assert "cannot be used (run.json is not a run record (not UTF-8 text))" in proc.stderr
    return "plot", [w / "runs" / "alpha-0.50" / "W.dat", "-o", w / "b.svg"], check


CONTROL_NAME = "o\x1b[31m\tx\ny"


def c_out_control(w, m):
    """An -o name with an escape, a tab and a line feed: the opening,
    progress and closing lines show them escaped, one line each."""
    def check(w, proc):
        assert "\x1b" not in proc.stderr and "\t" not in proc.stderr
        lines = proc.stderr.splitlines()
        assert len(lines) == 6, proc.stderr
        shown = "o\\x1B[31m\\x09x\\x0Ay"
        assert shown in lines[0] and lines[0].startswith("ws_sweep: 2 value(s)")
        assert lines[-3].startswith(f"ws_sweep: results in {w}/{shown}: ")
        assert tables_of(w / CONTROL_NAME) == tables_of(w / "runs")
    return "sweep", sweep_args(w, CONTROL_NAME), check


def c_picks_of_ok_runs(w, m):
    """A run that fails after its picks were counted (its rpick.out cannot be
    written): the closing picks line counts the Wout.dat of the ok run only."""
    (w / "o" / "alpha-0.50" / "rpick.out").mkdir(parents=True)

    def check(w, proc):
        assert "ws_sweep: picks: 1 matched, 14 carried forward, 0 placeholder row(s) in 1 " \
               "Wout.dat" in proc.stderr
    return "sweep", sweep_args(w, "o"), check


def signalled(sig):
    """SIGINT or SIGTERM to the sweep's main process while it runs (runs of
    all values but two that would take long): the status of the signal,
    the running programs stopped, nothing left running, the two complete
    runs in the tables."""
    def case(w, m):
        fake_program(w, "rscan", "read v\ncase $v in 0.45|0.50) echo $v | "
                     f"'{w / 'bin' / 'rscan.was'}'; exit;; esac\nexec sleep 60\n")

        def check(w, proc):
            lines = (w / "o" / "summary.tsv").read_text().splitlines()
            assert [l.split("\t")[1] for l in lines[1:]] == ["ok", "ok"] + ["incomplete"] * 4
        return "signal", (sig, sweep_args(w, "o", "-j", "6", values=[
            "0.45", "0.50", "0.60", "0.70", "0.80", "0.90"])), check
    return case


def c_signal_while_checking(w, m):
    """SIGINT while a resume of a compact study checks its runs (a worker
    digests a large file of an added run): the tables, the only copy of
    the compact runs' rows, are left as they were."""
    big = w / "compact" / "alpha-0.55"
    big.mkdir()
    rec = record(w / "runs" / "alpha-0.50")
    rec["value"] = rec["identity"]["value"] = "0.55"
    (big / "run.json").write_text(json.dumps(rec))
    with open(big / "W.dat", "wb") as f:
        f.truncate(1 << 28)
    before = tables_of(w / "compact")

    def opened(pid):
        try:
            fds = list(Path(f"/proc/{pid}/fd").iterdir())
        except OSError:
            return False  # the process ended since it was listed
        for fd in fds:
            try:
                if os.readlink(fd) == str(big / "W.dat"):
                    return True
            except OSError:
                pass
        return False

    def check(w, proc):
        assert tables_of(w / "compact") == before
        assert "ws_sweep: stopped while the complete runs were checked: the tables in " \
            f"{w / 'compact'} are left as they were" in proc.stderr
    return "signal-when", (signal.SIGINT, opened, sweep_args(
        w, "compact", "--compact", values=("0.45", "0.50", "0.55"))), check


# ---------------------------------------------------------------- 3. merges

def slices(w, name, n, *extra, values=("0.45", "0.50", "0.55")):
    for k in range(1, n + 1):
        proc = run_tool("sweep", ["rscan", *values, "--pick", "--bin", w / "bin", "--shard",
                                  f"{k}/{n}", "-o", w / f"{name}{k}", *extra], cwd=w)
        assert proc.returncode == 0, proc.stderr
    return [w / f"{name}{k}" for k in range(1, n + 1)]


def untouched(folders):
    """A check that the slices' folders are as they were."""
    before = {d: (tables_of(d), (d / "sweep.json").read_bytes()) for d in folders}

    def check(w, proc):
        for d, b in before.items():
            assert (tables_of(d), (d / "sweep.json").read_bytes()) == b, d
    return check


def c_out_symlink(w, m):
    s = slices(w, "s", 2)
    (w / "link").symlink_to("s1")
    return "sweep", ["merge", "link", *s], untouched(s)


def c_out_dotdot(w, m):
    s = slices(w, "s", 2)
    return "sweep", ["merge", "s2/../s1/.", *s], untouched(s)


def c_out_bind(w, m):
    s = slices(w, "s", 2)
    mount(["--bind", str(s[0])], w / "bound", "a bind mount")
    m.append(w / "bound")
    return "sweep", ["merge", w / "bound", *s], untouched(s)


def edit_table(folder, name, edit):
    path = folder / name
    lines = path.read_bytes().split(b"\n")[:-1]
    path.write_bytes(b"".join(l + b"\n" for l in edit(lines)))


def merge_edited(name, edit, *extra):
    """The slices of a sweep, one of whose tables is edited, merged."""
    def case(w, m):
        s = slices(w, "s", 2, *extra)
        edit_table(s[0], name, edit)
        return "sweep", ["merge", w / "merged", *s], lambda w, proc: not (
            w / "merged" / "summary.tsv").exists() or pytest.fail("a table was written")
    return case


def c_merge_full(w, m):
    s = slices(w, "s", 2)
    mount(["-t", "tmpfs", "-o", "size=8k", "tmpfs"], w / "full", "a tmpfs")
    m.append(w / "full")
    return "sweep", ["merge", w / "full" / "merged", *s], None


def c_merge_nul(w, m):
    """A row whose value holds a NUL byte: the refusal shows it \\x00."""
    s = slices(w, "s", 2)
    edit_table(s[1], "W.tsv", lambda ls: ls + [b"0.5\x000\t1\t2\t3\t4"])
    return "sweep", ["merge", w / "merged", *s], None


def c_merge_line_feed(w, m):
    """A slice's folder named with a line feed: the refusal names it in one
    line, the line feed shown \\x0A."""
    s = slices(w, "s", 2)
    odd = w / "s\n1"
    s[0].rename(odd)
    edit_table(odd, "W.tsv", lambda ls: ls[:-1])

    def check(w, proc):
        assert len(proc.stderr.splitlines()) == 1
    return "sweep", ["merge", w / "merged", odd, s[1]], check


def c_merge_again(w, m):
    """The folder of a merge (no run directories: its rows.digests) merged
    again: the same tables."""
    s = slices(w, "s", 2)
    assert run_tool("sweep", ["merge", w / "merged", *s], cwd=w).returncode == 0

    def check(w, proc):
        assert tables_of(w / "again") == tables_of(w / "merged")
    return "sweep", ["merge", w / "again", w / "merged"], check


def c_merge_again_edited(w, m):
    s = slices(w, "s", 2)
    assert run_tool("sweep", ["merge", w / "merged", *s], cwd=w).returncode == 0
    edit_table(w / "merged", "Walt.tsv", lambda ls: ls[:2] + ls[3:])
    return "sweep", ["merge", w / "again", w / "merged"], None


def c_merge_old_records(w, m):
    """Records made before they held the digests of their rows: the rows
    are made again from the run's files, checked against their digests."""
    s = slices(w, "s", 2)
    for run in s[0].glob("alpha-*"):
        edit_record(run, rows={})

    def check(w, proc):
        assert tables_of(w / "merged") == tables_of(w / "whole")
    assert run_tool("sweep", sweep_args(w, "whole", values=("0.45", "0.50", "0.55")),
                    cwd=w).returncode == 0
    return "sweep", ["merge", w / "merged", *s], check


def drop_line(k):
    return lambda ls: ls[:k] + ls[k + 1:]


CASES = [
    # id, case, status, what the last line of stderr says
    # 1. A sweep that dies leaves nothing behind that stops the next one.
    ("the lock file names an ended process", c_stale_pid, 0, "all 2 run(s) succeeded"),
    ("the lock held by a live process", c_live_holder, 2, "is in use by another sweep"),
    ("leftovers of a killed sweep", c_leftovers, 0, "all 2 run(s) succeeded"),
    ("SIGTERM during the runs", signalled(signal.SIGTERM), 143,
     "terminated: "),
    ("SIGINT during the runs", signalled(signal.SIGINT), 130, "interrupted: "),
    ("SIGINT while the runs are checked", c_signal_while_checking, 130,
     "interrupted before the complete runs were all checked; the same command resumes the "
     "sweep"),
    # 2. A record is read, never trusted.
    *[(name, redone(tamper, why), 0, "all 2 run(s) succeeded")
      for name, tamper, why in RECORD_CASES],
    *[(name, redone(tamper, why, "compact"), 0, "all 2 run(s) succeeded")
      for name, tamper, why in COMPACT_CASES],
    ("a note with control characters", c_note_control, 0, "all 2 run(s) succeeded"),
    ("a table with control characters", c_table_control, 0, "all 1 run(s) succeeded"),
    ("ws_plot: run.json nested 100,000 deep", plot_deep, 0, None),
    ("ws_plot: run.json of other bytes", plot_bytes, 0, None),
    ("-o with control characters", c_out_control, 0, "all 2 run(s) succeeded"),
    ("picks of a failed run not counted", c_picks_of_ok_runs, 1,
     "1 of 2 run(s) succeeded; 1 failed: alpha-0.50"),
    # 3. A merge that verifies.
    ("merge: OUT a symlink to a slice", c_out_symlink, 2, "is one of the slices' folders"),
    ("merge: OUT a slice through ..", c_out_dotdot, 2, "is one of the slices' folders"),
    ("merge: OUT a bind mount of a slice", c_out_bind, 2, "is one of the slices' folders"),
    ("merge: a line of Wout.tsv deleted", merge_edited("Wout.tsv", drop_line(5)), 1,
     "s1/Wout.tsv: the rows of alpha 0.45 are not those its run recorded (14 row(s), 600 "
     "bytes recorded, 560 here)"),
    ("merge: the last line of W.tsv deleted", merge_edited("W.tsv", lambda ls: ls[:-1]), 1,
     "s1/W.tsv: the rows of alpha 0.55 are not those its run recorded (12 row(s), 539 bytes "
     "recorded, 497 here)"),
    ("merge: a row of groups.tsv given twice", merge_edited(
        "groups.tsv", lambda ls: ls[:2] + ls[1:]), 1,
     "s1/groups.tsv: the rows of alpha 0.45 are not those its run recorded (17 row(s), 735 "
     "bytes recorded, 781 here)"),
    ("merge: a digit of Walt.tsv changed", merge_edited(
        "Walt.tsv", lambda ls: ls[:1] + [ls[1][:-1] + (b"1" if ls[1][-1:] != b"1" else b"2")]
        + ls[2:]), 1,
     "s1/Walt.tsv: the rows of alpha 0.45 are not those its run recorded (16 row(s), same "
     "size, other content)"),
    ("merge: a compact slice lost a row", merge_edited("Wout.tsv", drop_line(3), "--compact"),
     1, "s1/Wout.tsv: the rows of alpha 0.45 are not those its run recorded"),
    ("merge: a count of summary.tsv changed", merge_edited(
        "summary.tsv", lambda ls: ls[:1] + [ls[1].replace(b"\t16\t", b"\t17\t", 1)] + ls[2:]),
     1, "s1/summary.tsv: the line of alpha 0.45 is not what its run recorded in "),
    ("merge: a row of a failed value", merge_edited(
        "summary.tsv", lambda ls: ls[:1] + [ls[1].replace(b"\tok\t", b"\tfailed\t", 1)]
        + ls[2:]), 1, "s1/W.tsv: 16 row(s) of alpha 0.45, whose run is not ok in its "
                      "summary.tsv"),
    ("merge: on a full disk", c_merge_full, 1, "cannot be written: No space left on device"),
    ("merge: a NUL byte in a row", c_merge_nul, 1,
     "s2/W.tsv: rows of a value not in its slice or out of order (first: 0.5\\x000)"),
    ("merge: a line feed in a folder's name", c_merge_line_feed, 1,
     "/s\\x0A1/W.tsv: the rows of alpha 0.55 are not those its run recorded"),
    ("merge: the folder of a merge again", c_merge_again, 0, "all 3 run(s) succeeded"),
    ("merge: the folder of a merge, edited", c_merge_again_edited, 1,
     "merged/Walt.tsv: the rows of alpha 0.45 are not those its run recorded"),
    ("merge: records without digests of rows", c_merge_old_records, 0,
     "all 3 run(s) succeeded"),
]


def alive(pgid):
    """The processes of process group pgid that have not ended (a zombie has)."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = Path(f"/proc/{d}/stat").read_text()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z" and int(fields[2]) == pgid:
            out.append(int(d))
    return out


def gone_within(pgid, seconds):
    """Waits until no process of the group is alive, at most seconds; those
    still alive."""
    deadline = time.monotonic() + seconds
    while (left := alive(pgid)) and time.monotonic() < deadline:
        time.sleep(0.02)
    return left


def send_signal(w, sig, args, when=None):
    """Starts the sweep, sends sig to its main process once it has run some
    values (or once when(pid) holds for one of its processes), and returns
    what it did."""
    proc = subprocess.Popen([sys.executable, str(tool("sweep")), *map(str, args)], cwd=w,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    err = []
    if when is not None:
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            if any(when(pid) for pid in alive(proc.pid)):
                proc.send_signal(sig)
                break
            time.sleep(0.005)
    else:
        for line in proc.stderr:
            err.append(line)
            if line.startswith("[2/"):
                proc.send_signal(sig)
                break
    out, rest = proc.communicate(timeout=60)
    assert not gone_within(proc.pid, 2.0)
    return subprocess.CompletedProcess(args, proc.returncode, out, "".join(err) + rest)


@pytest.mark.parametrize("name,case,status,message", CASES, ids=[c[0] for c in CASES])
def test_case(name, case, status, message, work, mounts):
    which, args, check = case(work, mounts)
    if which == "signal":
        proc = send_signal(work, *args)
        which = "sweep"
    elif which == "signal-when":
        sig, when, args = args
        proc = send_signal(work, sig, args, when)
        which = "sweep"
    else:
        proc = run_tool(which, args, cwd=work)
    assert "Traceback" not in proc.stderr + proc.stdout
    assert proc.returncode == status, proc.stderr
    lines = proc.stderr.splitlines()
    if status == 2:
        assert len(lines) == 1, proc.stderr
    if message:
        assert lines and message in lines[-1], proc.stderr
        assert lines[-1].startswith(f"ws_{which}: ") or lines[-1].startswith("ws_sweep merge: ")
    if check:
        check(work, proc)


# ---------------------------------------------------------------- the kill table
# kill -9 of a sweep's main process at a random moment, then at once the same
# command: status 0, no process of the killed sweep alive 2 s after the kill,
# no file but those an uninterrupted sweep leaves, the same tables.

KILL_VALUES = [f"{0.40 + k / 100:.2f}" for k in range(24)]
SEED = int(os.environ.get("WS_KILL_SEED", time.time_ns() % 1_000_000))
RANDOM = random.Random(SEED)

# id, the folder the killed sweep starts from, --compact, when it is killed:
# a fraction of the time an uninterrupted sweep from there takes, or after a
# line of its standard error (the opening line, the k-th progress line, the
# last one: the writing of the tables), then a random delay.
KILLS = [(f"{start}{' compact' if compact else ''} {when}", start, compact, when)
         for start, compact, whens in (
             ("fresh", False, ["0.00", "0.10", "0.25", "0.40", "0.55", "0.70", "0.85",
                               "1.00", "opening", "progress 1", "progress 12", "last"]),
             ("half done", False, ["0.20", "0.50", "0.80", "opening", "last"]),
             ("complete", False, ["0.20", "0.50", "0.80", "opening", "results"]),
             ("fresh", True, ["0.30", "0.60", "0.90", "last"]),
             ("complete", True, ["0.40", "0.80", "opening"]))
         for when in whens]


@pytest.fixture(scope="module")
def kill_refs(tmp_path_factory, recorded):
    """The uninterrupted sweeps, with and without --compact: their folders,
    and how long a sweep from each starting folder takes."""
    root = tmp_path_factory.mktemp("kills")
    link_programs(root / "bin", recorded)
    refs = {}
    for compact in (False, True):
        ref = root / f"ref{int(compact)}"
        args = kill_args(root, ref, compact)
        t0 = time.monotonic()
        proc = run_tool("sweep", args, cwd=root)
        fresh = time.monotonic() - t0
        assert proc.returncode == 0, proc.stderr
        t0 = time.monotonic()
        assert run_tool("sweep", args, cwd=root).returncode == 0
        again = time.monotonic() - t0
        refs[compact] = (ref, {"fresh": fresh, "half done": (fresh + again) / 2,
                               "complete": again})
    return root, refs


def kill_args(root, out, compact):
    return ["rscan", *KILL_VALUES, "--pick", "-j", "3", "--bin", root / "bin", "-o", out,
            *(["--compact"] if compact else [])]


def start_from(start, ref, out):
    """The folder a killed sweep starts from: none, the uninterrupted sweep's
    folder, or that folder with every other run directory removed."""
    if start == "fresh":
        return
    shutil.copytree(ref, out, symlinks=True)
    if start == "half done":
        for run in sorted(out.glob("alpha-*"))[::2]:
            shutil.rmtree(run)


def kill_when(proc, when, seconds):
    """Waits for the moment when, then kills proc with SIGKILL."""
    if when[0].isdigit():
        time.sleep(float(when) * seconds * RANDOM.uniform(0.8, 1.2))
    else:
        word, _, k = when.partition(" ")
        seen = 0
        for line in proc.stderr:
            if word == "opening" and " value(s) of alpha" in line:
                break
            if word == "progress" and line.startswith("["):
                seen += 1
                if seen == int(k):
                    break
            m = re.match(r"\[(\d+)/(\d+),", line)
            if word == "last" and m and m.group(1) == m.group(2):
                break
            if word == "results" and "results in" in line:
                break
        time.sleep(RANDOM.uniform(0, 0.005))
    proc.kill()


@pytest.mark.parametrize("name,start,compact,when", KILLS, ids=[k[0] for k in KILLS])
def test_kill(name, start, compact, when, kill_refs, tmp_path):
    root, refs = kill_refs
    ref, seconds = refs[compact]
    out = tmp_path / "out"
    start_from(start, ref, out)
    args = kill_args(root, out, compact)
    proc = subprocess.Popen([sys.executable, str(tool("sweep")), *map(str, args)], cwd=root,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    kill_when(proc, when, seconds[start])
    killed_at = time.monotonic()
    proc.stderr.close()
    proc.wait()
    again = run_tool("sweep", args, cwd=root)
    left = gone_within(proc.pid, 2.0 - (time.monotonic() - killed_at))
    said = f"(seed {SEED}, killed with status {proc.returncode})\n{again.stderr}"
    assert again.returncode == 0, said
    assert "Traceback" not in again.stderr, said
    assert not left, f"processes {left} of the killed sweep are alive {said}"
    assert tree_of(out) == tree_of(ref), said
    assert tables_of(out) == tables_of(ref), said


def test_kill_with_idle_workers(tmp_path, recorded):
    """kill -9 of the main process while two workers wait for a job that will
    never come and the third runs a program that would run for a minute:
    every process of the sweep ends at once (no signal is needed to reach
    them), and the next sweep finds the folder free."""
    bin_dir = link_programs(tmp_path / "bin", recorded)
    real = bin_dir / "rscan.real"
    (bin_dir / "rscan").rename(real)
    (bin_dir / "rscan").write_text(
        f"#!/bin/sh\n[ \"$1\" != --version ] || exec '{real}' --version\n"
        f"read v\n[ \"$v\" != 0.55 ] || exec sleep 60\nprintf '%s\\n' \"$v\" | exec '{real}'\n")
    (bin_dir / "rscan").chmod(0o755)
    args = ["rscan", *RECORDED, "--pick", "-j", "3", "--bin", bin_dir, "-o", tmp_path / "out"]
    proc = subprocess.Popen([sys.executable, str(tool("sweep")), *map(str, args)],
                            cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    for line in proc.stderr:
        if line.startswith("[2/"):
            break
    time.sleep(0.2)  # the two workers back at their queue
    proc.kill()
    proc.stderr.close()
    proc.wait()
    left = gone_within(proc.pid, 2.0)
    assert not left, f"processes {left} of the killed sweep are alive"
    (bin_dir / "rscan").unlink()
    real.rename(bin_dir / "rscan")
    again = run_tool("sweep", args, cwd=tmp_path)
    assert again.returncode == 0, again.stderr
    assert "waiting for the worker processes" not in again.stderr, again.stderr


def test_kill_of_a_worker(tmp_path, recorded):
    """kill -9 of a worker while its scan runs: the sweep gives its other
    values no job, lets the running ones end, says which worker ended and
    how, and exits with 1; nothing of it is left running, and the same
    command then completes the study as one sweep makes it."""
    bin_dir = link_programs(tmp_path / "bin", recorded)
    real = bin_dir / "rscan.real"
    (bin_dir / "rscan").rename(real)
    told = tmp_path / "worker.pid"
    # The scan of 0.55 tells its worker's pid and lives as long as it does.
    (bin_dir / "rscan").write_text(
        f"#!/bin/sh\n[ \"$1\" != --version ] || exec '{real}' --version\n"
        f"read v\nif [ \"$v\" = 0.55 ]; then echo $PPID > '{told}.new' && "
        f"mv '{told}.new' '{told}'\n  while kill -0 $PPID 2>/dev/null; do sleep 0.02; done\n"
        "  exit 1\nfi\nprintf '%s\\n' \"$v\" | exec '" + str(real) + "'\n")
    (bin_dir / "rscan").chmod(0o755)
    args = ["rscan", *RECORDED, "--pick", "-j", "2", "--bin", bin_dir, "-o", tmp_path / "out"]
    proc = subprocess.Popen([sys.executable, str(tool("sweep")), *map(str, args)],
                            cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not told.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        worker = int(told.read_text())
        os.kill(worker, signal.SIGKILL)
        err = proc.stderr.read()
        status = proc.wait(timeout=60)
    finally:
        proc.stderr.close()
        left = gone_within(proc.pid, 2.0)
    assert status == 1, err
    assert (f"the worker processes ended (worker process {worker} was killed by signal 9 "
            "(SIGKILL))") in err, err
    assert "Traceback" not in err, err
    assert not left, f"processes {left} of the sweep are alive"
    assert not (tmp_path / "out" / "alpha-0.55" / "run.json").exists()
    (bin_dir / "rscan").unlink()
    real.rename(bin_dir / "rscan")
    again = run_tool("sweep", args, cwd=tmp_path)
    assert again.returncode == 0, again.stderr
    assert "alpha-0.55" in again.stderr, again.stderr
    ref = run_tool("sweep", [*args[:-1], tmp_path / "ref"], cwd=tmp_path)
    assert ref.returncode == 0, ref.stderr
    assert tables_of(tmp_path / "out") == tables_of(tmp_path / "ref")


def test_kill_during_the_version_probes(tmp_path, recorded):
    """The directory a --version probe runs in is removed while the program
    still runs in it, so a kill -9 of the sweep then leaves nothing in the
    temporary directory."""
    bin_dir = link_programs(tmp_path / "bin", recorded)
    (bin_dir / "rscan").unlink()
    (bin_dir / "rscan").write_text("#!/bin/sh\n[ \"$1\" != --version ] || exec sleep 60\n")
    (bin_dir / "rscan").chmod(0o755)
    temp = tmp_path / "tmp"
    temp.mkdir()
    proc = subprocess.Popen(
        [sys.executable, str(tool("sweep")), "rscan", "0.45", "--bin", str(bin_dir),
         "-o", str(tmp_path / "out")], cwd=tmp_path, env=dict(os.environ, TMPDIR=str(temp)),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)

    def probing():
        for pid in alive(proc.pid):
            try:
                if Path(f"/proc/{pid}/cmdline").read_bytes().startswith(b"sleep\0"):
                    return True
            except OSError:
                pass
        return False
    try:
        deadline = time.monotonic() + 30
        while not probing() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert probing(), "the probe of rscan never ran"
        deadline = time.monotonic() + 5
        while any(temp.iterdir()) and time.monotonic() < deadline:
            time.sleep(0.01)
        proc.kill()
        proc.wait()
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    assert [p.name for p in temp.iterdir()] == []
