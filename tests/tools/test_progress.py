#!/usr/bin/env python3
"""How ws_sweep tells its progress (the status line on a terminal, one line
per value, --quiet) and ws_sweep status DIR, end to end with the real
programs: the terminal is a pseudo-terminal."""

import json
import os
import re
import subprocess
import sys

import pytest

from tools_support import bin_dir_in, run_tool, tool

# The values of the sweeps below; alpha-0.75 fails (its W.dat is a folder).
VALUES = ["0.50", "0.75", "1.00", "1.25", "1.50"]
STATUS_LINE_RE = re.compile(r"(\rws_sweep: \d+/5 done, \d+ failed, [^\r\n\x1b]*\x1b\[K)+")
VALUE_LINE_RE = re.compile(r"\[\d+/5, failed \d+, \d+:\d\d:\d\d elapsed, about \d+:\d\d:\d\d "
                           r"left\] alpha-\d\.\d\d: (ok|FAILED) \(.*")


def _study(tmp):
    out = tmp / "runs"
    (out / "alpha-0.75" / "W.dat").mkdir(parents=True)
    return out


def _args(tmp, out, *extra):
    return ["rscan", *VALUES, "-j", "2", "--bin", str(bin_dir_in(tmp)), "-o", str(out), *extra]


def _on_terminal(args, cwd):
    """(exit status, all the bytes written to standard error) of ws_sweep with
    its standard error on a pseudo-terminal (and standard output not)."""
    leader, follower = os.openpty()
    try:
        proc = subprocess.Popen([sys.executable, str(tool("sweep")), *args], cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=follower)
    finally:
        os.close(follower)
    data = b""
    try:
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:     # EIO: the last writer has gone
                break
            if not chunk:
                break
            data += chunk
    finally:
        os.close(leader)
    return proc.wait(timeout=300), data.decode("ascii")


def test_one_status_line_on_a_terminal(tmp_path):
    out = _study(tmp_path)
    status, text = _on_terminal(_args(tmp_path, out), tmp_path)
    assert status == 1, text
    assert text.endswith("\r\n"), repr(text)
    lines = text[:-2].split("\r\n")
    drawn = [line for line in lines if "\x1b[K" in line]
    # Each stretch of status lines stands alone, every message on its own line.
    for line in lines:
        if "\x1b[K" in line:
            assert STATUS_LINE_RE.fullmatch(line), repr(line)
        else:
            assert line.startswith("ws_sweep: ") or VALUE_LINE_RE.fullmatch(line), repr(line)
    assert drawn, repr(text)
    # The last status line tells all five done, one failed, and is ended
    # before the closing lines.
    last = drawn[-1].split("\r")[-1]
    assert last.startswith("ws_sweep: 5/5 done, 1 failed, "), repr(last)
    assert re.search(r", \d+\.\d values/(s|min), about 0:00:00 left\x1b\[K$", last), repr(last)
    after = lines[lines.index(drawn[-1]) + 1:]
    assert after[0].startswith("ws_sweep: results in "), after
    assert after[-1] == "ws_sweep: 4 of 5 run(s) succeeded; 1 failed: alpha-0.75", after
    # Only the failed value has a line of its own.
    told = [line for line in lines if VALUE_LINE_RE.fullmatch(line)]
    assert len(told) == 1 and "alpha-0.75: FAILED (rscan ended with status 2" in told[0], told
    assert lines[0].startswith("ws_sweep: 5 value(s) of alpha, rscan, 5 to run"), lines[0]


def _value_lines(text):
    return sorted(line.split("] ", 1)[1] for line in text.splitlines()
                  if VALUE_LINE_RE.fullmatch(line))


@pytest.mark.parametrize("extra, terminal, per_value, start_line", [
    ((), False, 5, True),                   # not a terminal: today's lines
    (("--verbose",), False, 5, True),
    (("-v",), True, 5, True),               # --verbose on a terminal: no status line
    (("--quiet",), False, 1, False),        # the failure and the closing lines only
    (("-q",), True, 1, False),
])
def test_lines_per_value_verbose_and_quiet(extra, terminal, per_value, start_line, tmp_path):
    out = _study(tmp_path)
    if terminal:
        status, text = _on_terminal(_args(tmp_path, out, *extra), tmp_path)
        assert "\x1b[K" not in text and "\r\n" in text, repr(text)
        text = text.replace("\r\n", "\n")
    else:
        proc = run_tool("sweep", _args(tmp_path, out, *extra))
        status, text = proc.returncode, proc.stderr
    assert status == 1, text
    told = _value_lines(text)
    assert len(told) == per_value, text
    assert [t for t in told if "FAILED" in t] == [t for t in told if t.startswith("alpha-0.75")]
    assert ("5 value(s) of alpha" in text) == start_line, text
    assert ("results in " in text) == start_line, text
    assert text.splitlines()[-1] == "ws_sweep: 4 of 5 run(s) succeeded; 1 failed: alpha-0.75"
    # The tables are those of any sweep: the way of telling changes nothing.
    assert len((out / "summary.tsv").read_text().splitlines()) == 6


def test_verbose_and_quiet_together_are_refused(tmp_path):
    proc = run_tool("sweep", _args(tmp_path, tmp_path / "runs", "--verbose", "--quiet"))
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr.count("\n") == 1 and "not allowed with" in proc.stderr, proc.stderr


def test_help_names_the_other_commands():
    proc = run_tool("sweep", ["--help"])
    assert proc.returncode == 0
    for command in ("merge OUT DIR", "slurm SWEEP-ARGS", "parallel SWEEP-ARGS", "status DIR"):
        assert f"ws_sweep {command}" in proc.stdout, command


# ---------------------------------------------------------------- status

def _status(folder):
    proc = run_tool("sweep", ["status", str(folder)])
    assert "Traceback" not in proc.stderr, proc.stderr
    return proc


def _fields(text):
    return dict(line.split(": ", 1) for line in text.splitlines())


@pytest.fixture(scope="module")
def swept(tmp_path_factory):
    """A study of five values, one failed: copied by each test that changes it."""
    tmp = tmp_path_factory.mktemp("swept")
    out = _study(tmp)
    proc = run_tool("sweep", _args(tmp, out, "--pick"))
    assert proc.returncode == 1, proc.stderr
    return out


def _copy(swept, tmp):
    target = tmp / "study"
    subprocess.run(["cp", "-a", str(swept), str(target)], check=True)
    return target


def _remove_run(folder, name):
    subprocess.run(["rm", "-r", str(folder / name)], check=True)


def _no_summary(folder):
    for p in folder.glob("*.tsv"):
        p.unlink()


def _clean_value(folder):
    (folder / "alpha-0.75" / "W.dat").rmdir()
    proc = run_tool("sweep", ["rscan", *VALUES, "--pick", "--bin", str(bin_dir_in(folder.parent)),
                              "-o", str(folder)])
    assert proc.returncode == 0, proc.stderr


@pytest.mark.parametrize("change, state, status, shown", [
    (None, "failed", 1, {"done": "4", "failed": "1 (alpha-0.75)", "incomplete": "0",
                         "not run": "0", "tables": "summary.tsv holds 5 of 5 value(s)"}),
    (_clean_value, "done", 0, {"done": "5", "failed": "0"}),
    # A run begun and not ended: its directory without a run.json.
    (lambda f: (f / "alpha-1.00" / "run.json").unlink(), "incomplete", 3,
     {"done": "3", "incomplete": "1 (alpha-1.00)"}),
    # A damaged record is one that a resume redoes.
    (lambda f: (f / "alpha-1.25" / "run.json").write_bytes(b"{\"identity\": [1, 2"),
     "incomplete", 3, {"done": "3", "incomplete": "1 (alpha-1.25)"}),
    (lambda f: (f / "alpha-1.25" / "run.json").write_text(
        (f / "alpha-1.25" / "run.json").read_text().replace('"N": 50000', '"N": 7')),
     "incomplete", 3, {"incomplete": "1 (alpha-1.25)"}),
    (lambda f: _remove_run(f, "alpha-1.50"), "incomplete", 3, {"not run": "1"}),
    # Every run ended, but the tables were not written after them.
    (_no_summary, "incomplete", 3, {"tables": "none written yet"}),
    (lambda f: [_remove_run(f, f"alpha-{v}") for v in VALUES] and _no_summary(f), "empty", 4,
     {"done": "0", "failed": "0", "not run": "5"}),
])
def test_status_of_a_study(swept, change, state, status, shown, tmp_path):
    folder = _copy(swept, tmp_path)
    if change is not None:
        change(folder)
    proc = _status(folder)
    assert proc.returncode == status, proc.stdout + proc.stderr
    assert proc.stderr == ""
    fields = _fields(proc.stdout)
    assert list(fields) == ["study", "values", "done", "failed", "incomplete", "not run",
                            "tables", "sweep", "state"], proc.stdout
    assert fields["study"] == f"{folder} (rscan then rpick (N=50000))"
    assert fields["values"] == "5" and fields["sweep"] == "none"
    assert fields["state"] == state
    for key, value in shown.items():
        assert fields[key] == value, (key, proc.stdout)


def test_status_names_the_sweep_holding_the_folder(swept, tmp_path):
    folder = _copy(swept, tmp_path)
    lock = folder / ".ws_sweep.lock"
    # A process holding the lock as a sweep does: the kernel names it.
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl, os, sys\n"
         f"fd = os.open({str(lock)!r}, os.O_RDWR | os.O_CREAT)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)\n"
         "print('held', flush=True)\n"
         "sys.stdin.read()\n"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        proc = _status(folder)
        assert proc.returncode == 5, proc.stdout + proc.stderr
        fields = _fields(proc.stdout)
        assert fields["sweep"] == f"process {holder.pid} holds the folder"
        assert fields["state"] == "running"
        # and a sweep in it is refused, naming the same process
        again = run_tool("sweep", _args(tmp_path, folder, "--pick"))
        assert again.returncode == 2 and f"(process {holder.pid})" in again.stderr
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    proc = _status(folder)
    assert proc.returncode == 1 and _fields(proc.stdout)["sweep"] == "none", proc.stdout


def _fifo(path):
    os.mkfifo(path)


@pytest.mark.parametrize("make, message", [
    (None, "no such folder"),
    (lambda p: p.write_text("x"), "not a folder"),
    (lambda p: p.mkdir(), "it holds no sweep.json (not the folder of a sweep)"),
    (lambda p: (p.mkdir(), (p / "sweep.json").write_bytes(b"{\"scan\": ")), "is not JSON"),
    (lambda p: (p.mkdir(), (p / "sweep.json").write_bytes(b"\xff\xfe")), "is not text"),
    (lambda p: (p.mkdir(), (p / "sweep.json").write_text(json.dumps({"scan": "rscan"}))),
     "is not the record of a sweep"),
    (lambda p: (p.mkdir(), (p / "sweep.json").mkdir()), "sweep.json cannot be read"),
    (lambda p: (p.mkdir(), _fifo(p / "sweep.json")), "sweep.json cannot be read"),
])
def test_status_of_what_is_no_study(make, message, tmp_path):
    folder = tmp_path / "f\x1bx"
    if make is not None:
        make(folder)
    proc = _status(folder)
    assert proc.returncode == 2, proc.stderr
    assert proc.stdout == ""
    assert proc.stderr.startswith("ws_sweep: ") and proc.stderr.count("\n") == 1, proc.stderr
    assert "f\\x1Bx" in proc.stderr and message in proc.stderr, proc.stderr


def test_status_of_a_damaged_sweep_json_in_a_study(swept, tmp_path):
    folder = _copy(swept, tmp_path)
    data = json.loads((folder / "sweep.json").read_text())
    data["values"] = data["values"][:-1]    # no longer its count and digest
    (folder / "sweep.json").write_text(json.dumps(data))
    proc = _status(folder)
    assert proc.returncode == 2 and "do not match their count and digest" in proc.stderr


def test_status_of_a_merged_study(tmp_path):
    # The folder of a merge has no run directories: its summary.tsv tells.
    slices = []
    for k in (1, 2):
        out = tmp_path / f"slice-{k}"
        if k == 2:
            (out / "alpha-0.75" / "W.dat").mkdir(parents=True)
        proc = run_tool("sweep", _args(tmp_path, out, "--shard", f"{k}/2"))
        assert proc.returncode == k - 1, proc.stderr
        slices.append(str(out))
    merged = tmp_path / "merged"
    proc = run_tool("sweep", ["merge", str(merged), *slices])
    assert proc.returncode == 1, proc.stderr
    proc = _status(merged)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    fields = _fields(proc.stdout)
    assert fields["study"] == f"{merged} (rscan, merged)"
    assert (fields["done"], fields["failed"], fields["not run"]) == ("4", "1 (alpha-0.75)", "0")
    assert fields["state"] == "failed"
    (merged / "summary.tsv").unlink()
    proc = _status(merged)
    assert proc.returncode == 4 and _fields(proc.stdout)["not run"] == "5", proc.stdout
