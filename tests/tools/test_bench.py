#!/usr/bin/env python3
"""bench/targets without timing anything: its refusals, its reading of what
time_programs prints (a stand-in time_programs where that is the point), its
clean-up on SIGINT and SIGTERM, and the tab-separated output of the real
time_programs and sweep_bench that it reads."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from tools_support import PROGRAMS, bin_dir_in, env_path, program, source_dir, tool

HEADER = ("case\tside\tthreads\tconfiguration\tround\twall_ms\tuser_ms\tcpu_ms\t"
          "user_cycles\tpeak_kib")
LAYOUT = {"rscan": "rscan/rscan", "ascan": "ascan/ascan", "rpick": "pick/rpick",
          "apick": "pick/apick"}


def targets(*args, env=None):
    return subprocess.run([sys.executable, str(source_dir() / "bench" / "targets"),
                           *map(str, args)], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=120)


def fake_build(tmp, script):
    """A build tree of links to the built programs, with a time_programs
    that is the shell script given."""
    build = tmp / "build"
    for n in PROGRAMS:
        p = build / LAYOUT[n]
        p.parent.mkdir(parents=True, exist_ok=True)
        p.symlink_to(program(n))
    tp = build / "bench" / "time_programs"
    tp.parent.mkdir()
    tp.write_text("#!/bin/sh\n" + script)
    tp.chmod(0o755)
    return build


def assert_refused(proc, message):
    assert proc.returncode == 2, proc.stderr
    assert "Traceback" not in proc.stderr
    assert proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert lines and message in lines[-1], proc.stderr


def test_help():
    proc = targets("--help")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("usage: bench/targets")
    assert "--sweep-rounds" in proc.stdout and "Exit status" in proc.stdout


# (how the earlier build is spoilt, the message)
EARLIER_CASES = [
    ("missing", "nowhere: not a directory"),
    ("a file", "not a directory"),
    ("empty", "no rscan there (the earlier build's programs)"),
    ("rscan not executable", "no rscan there"),
    ("no ascan", "no ascan there"),
]


@pytest.mark.parametrize("case,message", EARLIER_CASES, ids=[c for c, _ in EARLIER_CASES])
def test_bad_earlier_build(tmp_path, case, message):
    earlier = tmp_path / "nowhere"
    if case == "a file":
        earlier.write_text("")
    elif case != "missing":
        earlier.mkdir()
    if case == "rscan not executable":
        (earlier / "rscan").write_bytes(program("rscan").read_bytes())
        (earlier / "ascan").symlink_to(program("ascan"))
    if case == "no ascan":
        (earlier / "rscan").symlink_to(program("rscan"))
    assert_refused(targets(earlier), message)


# (options beside a good earlier build, the message); {tmp} is put in.
OPTION_CASES = [
    (["--build", "{tmp}/none"], "none: not a directory (this build's tree"),
    (["--build", "{tmp}"], "bench/time_programs: not there"),
    (["--rounds", "0"], "--rounds: 0 is not between 1 and 10000"),
    (["--sweep-rounds", "2.5"], "--sweep-rounds: '2.5' is not a whole number"),
    (["-P", "5000"], "-P: 5000 is not between 1 and 4096"),
    (["--work", "{tmp}/none"], "none: not a directory (--work)"),
]


@pytest.mark.parametrize("args,message", OPTION_CASES, ids=[" ".join(a) for a, _ in OPTION_CASES])
def test_bad_options(tmp_path, args, message):
    earlier = bin_dir_in(tmp_path)
    assert_refused(targets(earlier, *[a.format(tmp=tmp_path) for a in args]), message)


def test_build_without_its_programs(tmp_path):
    build = fake_build(tmp_path, "exit 0\n")
    (build / "pick" / "apick").unlink()
    assert_refused(targets(bin_dir_in(tmp_path), "--build", build),
                   "no apick there (this build's programs)")


# (what the stand-in time_programs does, the message)
READ_CASES = [
    ("echo 'rscan 0.5: exit status 127' >&2; exit 1",
     "time_programs ended with status 1: rscan 0.5: exit status 127"),
    ("echo 'medians of 31 interleaved rounds'",
     "printed 'medians of 31 interleaved rounds', not its tab-separated header"),
    (f"printf '{HEADER}\\nrscan0.5\\tprogram\\t1\\n'", "a line of 3 fields, not 10"),
    (f"printf '{HEADER}\\nrscan0.5\\tprogram\\t1\\tx\\t1\\tfast\\t1\\t1\\t-\\t-\\n'",
     "printed 'fast' as wall_ms, not a number"),
    (f"printf '{HEADER}\\nrscan0.5\\tprogram\\t1\\tx\\t1\\tnan\\t1\\t1\\t-\\t-\\n'",
     "printed 'nan' as wall_ms"),
    # A valid table that lacks the runs of the earlier build.
    (f"printf '{HEADER}\\nrscan0.5\\tprogram\\t1\\tx\\t1\\t5\\t5\\t5\\t-\\t-\\n'",
     "time_programs printed no baseline run of rscan0.5 at threads 1"),
]


@pytest.mark.parametrize("script,message", READ_CASES, ids=range(len(READ_CASES)))
def test_what_time_programs_prints(tmp_path, script, message):
    work = tmp_path / "work"
    work.mkdir()
    build = fake_build(tmp_path, script + "\n")
    assert_refused(targets(bin_dir_in(tmp_path), "--build", build, "--work", work), message)
    assert list(work.iterdir()) == []


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupted(tmp_path, sig):
    """Interrupted while time_programs runs: the work folder is removed and
    time_programs's processes are ended. The stand-in says it is running by
    making a folder in its TMPDIR, the work folder."""
    work = tmp_path / "work"
    work.mkdir()
    build = fake_build(tmp_path, 'echo $$ > "$TMPDIR/pid.new" && mv "$TMPDIR/pid.new" '
                                 '"$TMPDIR/pid" && exec sleep 600\n')
    proc = subprocess.Popen(
        [sys.executable, str(source_dir() / "bench" / "targets"), str(bin_dir_in(tmp_path)),
         "--build", str(build), "--work", str(work)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        deadline = time.monotonic() + 60
        pid_files = []
        while not pid_files and time.monotonic() < deadline and proc.poll() is None:
            pid_files = list(work.glob("*/pid"))
            time.sleep(0.02)
        assert pid_files, "the stand-in time_programs never ran"
        held = int(pid_files[0].read_text())
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 130, err
    assert err.splitlines()[-1] == "bench/targets: interrupted"
    assert out == ""
    assert list(work.iterdir()) == []
    # The stand-in (sleep, by then) has ended; only a zombie may be left for
    # init to reap.
    try:
        state = Path(f"/proc/{held}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        state = "gone"
    assert state in ("gone", "Z")


def test_time_programs_tsv(tmp_path):
    """The real time_programs, one round of one case beside this build's own
    programs: every configuration once, its temporary folders in TMPDIR."""
    tp = env_path("WS_BUILD_DIR") / "bench" / "time_programs"
    if not tp.is_file():
        pytest.skip(f"{tp} is not built (bench/ needs Google Benchmark)")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    proc = subprocess.run([str(tp), "1", str(bin_dir_in(tmp_path)), "--no-literal",
                           "--threads", "1", "--cases", "rscan1.5", "--tsv"],
                          capture_output=True, text=True, env=dict(os.environ, TMPDIR=str(tmp)),
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == HEADER
    rows = [line.split("\t") for line in lines[1:]]
    assert sorted((r[0], r[1], r[2], r[4]) for r in rows) == [
        ("rscan1.5", side, threads, "1") for side in ("baseline", "program")
        for threads in ("1", "default")]
    for r in rows:
        assert all(float(x) >= 0 for x in r[5:8]) and int(r[9]) > 0
    assert list(tmp.iterdir()) == []
    # Where TMPDIR names no folder, nothing can be run.
    proc = subprocess.run([str(tp), "1", "--no-literal", "--cases", "rscan1.5", "--tsv"],
                          capture_output=True, text=True,
                          env=dict(os.environ, TMPDIR=str(tmp / "none")), timeout=120)
    assert proc.returncode == 1
    assert proc.stderr.startswith(f"{tmp / 'none'}/wstudy-bench-")


def sweep_bench(tmp_path, sweep):
    return subprocess.run([sys.executable, str(source_dir() / "bench" / "sweep_bench"), "rscan",
                           "--range", "0.50", "0.60", "0.10", "-P", "2", "--rounds", "2",
                           "--bin", str(bin_dir_in(tmp_path)), "--work", str(tmp_path),
                           "--tsv", "--sweep", sweep],
                          capture_output=True, text=True, timeout=300)


def test_sweep_bench_tsv(tmp_path):
    """sweep_bench --tsv: each side's every round, and status 0 when both
    sides left the same tables."""
    proc = sweep_bench(tmp_path, f"{sys.executable} {tool('sweep')} {{scan}} --range {{start}} "
                                 "{stop} {step} --pick -j {jobs} --bin {bin} -o {out} -q")
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "side\tround\twall_s\tcpu_s"
    rows = [line.split("\t") for line in lines[1:]]
    assert [(r[0], r[1]) for r in rows] == [
        ("xargs", "1"), ("xargs", "2"), ("sweep", "1"), ("sweep", "2")]
    assert all(float(r[2]) > 0 and float(r[3]) >= 0 for r in rows)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin"]


def test_sweep_bench_tsv_tables_differ(tmp_path):
    """A sweep that leaves other tables than xargs: status 1, saying where."""
    proc = sweep_bench(tmp_path, "sh -c 'mkdir -p $0/alpha-0.50 && echo 1 > $0/alpha-0.50/W.dat' "
                                 "{out}")
    assert proc.returncode == 1, proc.stderr
    assert proc.stdout.splitlines()[0] == "side\tround\twall_s\tcpu_s"
    assert proc.stderr.splitlines()[-1] == "tables differ in 8 places, first alpha-0.50/W.dat"
