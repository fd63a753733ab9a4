#!/usr/bin/env python3
"""ws_sweep slurm and ws_sweep parallel: the scripts they print, run for
real with stand-ins for sbatch and sinfo that record what they are given
and run each job's script as Slurm would (GNU parallel itself runs on this
host, ':'), in folders and with values chosen to break a script that
quotes them wrongly; and their refusals. The one-node Slurm cluster runs
the script in test_cluster_sweep.py."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("WS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = os.environ.get("WS_BUILD_DIR", "")

# sbatch as Slurm runs it here: each job's script (given on standard input)
# kept, its options recorded, and run after the submission in the order the
# dependencies ask (tasks first, then the job that waits for them), with
# SLURM_ARRAY_TASK_ID set for each task and the output where --output says.
FAKE_SBATCH = r"""#!/usr/bin/env python3
import os, re, subprocess, sys
from pathlib import Path
log = Path(os.environ["FAKE_SLURM_LOG"])
n = len(list(log.glob("job-*.sh"))) + 1
script = sys.stdin.read()
(log / f"job-{n}.sh").write_text(script)
(log / f"job-{n}.argv").write_text("\n".join(sys.argv[1:]) + "\n")
opts = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
tasks = [None]
if "array" in opts:
    lo, hi = map(int, opts["array"].split("-"))
    tasks = list(range(lo, hi + 1))
status = 0
for t in tasks:
    env = dict(os.environ, SLURM_JOB_ID=str(n))
    name = opts.get("output", f"slurm-{n}.out")
    if t is not None:
        env["SLURM_ARRAY_TASK_ID"] = str(t)
        name = re.sub(r"%(\d*)a", lambda m: f"{t:0{int(m.group(1) or 0)}d}", name)
    with open(name, "w") as out:
        status |= subprocess.run(["sh", "-c", script], env=env, stdout=out,
                                 stderr=subprocess.STDOUT).returncode
(log / f"job-{n}.status").write_text(f"{status}\n")
print(f"{n};fake" if n % 2 else n)
"""

FAKE_SINFO = """#!/bin/sh
printf '%s\\n' "$*" >> "$FAKE_SLURM_LOG/sinfo.argv"
[ -n "$FAKE_SINFO_FAIL" ] && { echo "sinfo: error: no partition" >&2; exit 1; }
printf '16+\\n8\\n32\\n'
"""

# Folder names that a script quoting them wrongly would run as commands or
# split; the file pwned would then appear.
HOSTILE = ["plain", "it's two words", "$(touch pwned)`touch pwned`;touch pwned&",
           "100%a\\n\nnew line", "-o", "'\"$HOME\"'", "x\nWS_SWEEP_TASK\nWS_SWEEP_MERGE\ny"]


def tool(*args, cwd, env=None):
    return subprocess.run([sys.executable, str(SOURCE / "tools" / "ws_sweep"), *map(str, args)],
                          cwd=cwd, capture_output=True, text=True, env=env)


@pytest.fixture
def fake(tmp_path):
    """A PATH whose sbatch and sinfo are the stand-ins; their log folder."""
    bin_dir, log = tmp_path / "fakebin", tmp_path / "slurm-log"
    bin_dir.mkdir()
    log.mkdir()
    for name, text in (("sbatch", FAKE_SBATCH), ("sinfo", FAKE_SINFO)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_SLURM_LOG=str(log))
    return env, log


def tables(folder):
    return {p.name: p.read_bytes() for p in sorted(Path(folder).glob("*.tsv"))}


def without_seconds(data):
    lines = data.decode().splitlines()
    col = lines[0].split("\t").index("seconds")
    return ["\t".join(f for i, f in enumerate(line.split("\t")) if i != col) for line in lines]


def assert_same_study(one, merged):
    a, b = tables(one), tables(merged)
    assert sorted(a) == sorted(b) and len(a) == 6
    for name in a:
        if name == "summary.tsv":
            assert without_seconds(a[name]) == without_seconds(b[name])
        else:
            assert a[name] == b[name], name


needs_build = pytest.mark.skipif(not BUILD, reason="WS_BUILD_DIR is not set: run through ctest")

# The sweeps of the tests below, and each one's study made on one machine.
SLURM_SWEEP = ["rscan", "--pick", "-N", "20", "--bin", BUILD]
SLURM_VALUES = ["--", "0.50", "-1", "0.75", "1.00", "1.25"]
PARALLEL_SWEEP = ["rscan", "--range", "0.50", "0.62", "0.01", "--pick", "-N", "20", "--bin",
                  BUILD, "-j", "2"]


@pytest.fixture(scope="module")
def one_machine(tmp_path_factory):
    d = tmp_path_factory.mktemp("one-machine")
    for name, args in (("slurm", SLURM_SWEEP + SLURM_VALUES), ("parallel", PARALLEL_SWEEP)):
        proc = tool(*args[:1], "-o", d / name, *args[1:], cwd=d)
        assert proc.returncode == 0, proc.stderr
    return d


@needs_build
@pytest.mark.parametrize("name", HOSTILE)
def test_slurm_script_runs_each_slice_and_merges_whatever_the_folder(tmp_path, fake, name,
                                                                     one_machine):
    env, log = fake
    work = tmp_path / "work"
    work.mkdir()
    made = tool("slurm", *SLURM_SWEEP, f"--out={name}", "--slices", 3, "--cpus-per-task", 2,
                *SLURM_VALUES, cwd=work, env=env)
    assert made.returncode == 0, made.stderr
    assert made.stderr == ""
    script = made.stdout
    assert script.startswith("#!/bin/sh\n")
    run = subprocess.run(["sh", "-c", script], cwd=work, env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr + "".join(
        p.read_text() for p in sorted((work / f"{name}.slices").glob("*.log")))
    # Two jobs: the array of three tasks on two CPUs each, then the merge,
    # held until the array has succeeded.
    array = (log / "job-1.argv").read_text().splitlines()
    merge = (log / "job-2.argv").read_text().splitlines()
    assert "--array=1-3" in array and "--cpus-per-task=2" in array
    assert "--dependency=afterok:1" in merge and "--kill-on-invalid-dep=yes" in merge
    assert [(log / f"job-{n}.status").read_text() for n in (1, 2)] == ["0\n", "0\n"]
    slices = work / f"{name}.slices"
    assert sorted(p.name for p in slices.iterdir()) == [
        "merge.log", "slice-1", "slice-1.log", "slice-2", "slice-2.log", "slice-3",
        "slice-3.log"]
    assert "slice 2 of 3: 2 of 5 value(s)" in (slices / "slice-2.log").read_text()
    assert "-j" in (log / "job-1.sh").read_text()
    # Nothing ran that the folder's name spelled out, and nothing was made
    # but the study, its slices and the stand-ins' records.
    assert not list(tmp_path.rglob("pwned"))
    assert sorted(p.name for p in work.iterdir()) == sorted([name, f"{name}.slices"])
    assert_same_study(one_machine / "slurm", work / name)


@needs_build
@pytest.mark.skipif(shutil.which("parallel") is None, reason="GNU parallel not found (parallel)")
@pytest.mark.parametrize("name,slices", [("plain", 12), ("it's $(touch pwned)\nnew line", 2)])
def test_parallel_script_runs_each_slice_on_this_host_and_merges(tmp_path, name, slices,
                                                                 one_machine):
    work = tmp_path / "work"
    work.mkdir()
    made = tool("parallel", *PARALLEL_SWEEP, f"--out={name}", "--slices", slices, "--hosts", ":",
                cwd=work)
    assert made.returncode == 0, made.stderr
    assert f"--shard {{}}/{slices} -o slice-{{}}" in made.stdout
    run = subprocess.run(["sh", "-c", made.stdout], cwd=work, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stderr
    names = sorted(p.name for p in (work / f"{name}.slices").iterdir())
    width = len(str(slices))
    assert names == [f"slice-{k:0{width}d}" for k in range(1, slices + 1)]
    assert not list(tmp_path.rglob("pwned"))
    assert_same_study(one_machine / "parallel", work / name)


def test_the_cpus_of_a_task_are_the_fewest_of_a_node_by_default(tmp_path, fake):
    env, log = fake
    for extra, cpus, sinfo in [([], 8, "-h -o %c"),
                               (["--partition", "big$(id)`uname`;x"], 8,
                                "-h -o %c -p big$(id)`uname`;x"),
                               (["--cpus-per-task", "3"], 3, None)]:
        (log / "sinfo.argv").unlink(missing_ok=True)
        made = tool("slurm", "rscan", "0.5", "0.6", "-o", "s", "--slices", "2", *extra,
                    cwd=tmp_path, env=env)
        assert made.returncode == 0, made.stderr
        assert f"--cpus-per-task={cpus} " in made.stdout
        assert f" -j {cpus} " in made.stdout
        if sinfo is None:
            assert not (log / "sinfo.argv").exists()
        else:
            assert (log / "sinfo.argv").read_text() == sinfo + "\n"
        if extra[:1] == ["--partition"]:
            assert "'--partition=big$(id)`uname`;x'" in made.stdout


@pytest.mark.parametrize("args,message", [
    (["rscan", "0.5", "-o", "s"], "needs --slices K"),
    (["rscan", "0.5", "-o", "s", "--slices", "0"], "--slices 0 is out of range"),
    (["rscan", "0.5", "-o", "s", "--slices", "x"], "--slices 'x' is not a whole number"),
    (["rscan", "0.5", "0.6", "-o", "s", "--slices", "3"], "more slices than the 2 value(s)"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--shard", "1/2"], "sets --shard itself"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--dry-run"], "sets --dry-run itself"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "-j", "4"], "not -j"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "-j4"], "not -j"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--jo=4"], "not -j"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--sha", "1/2"], "sets --shard itself"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--dry"], "sets --dry-run itself"),
    (["rscan", "0.5", "--slices", "1"], "needs -o DIR"),
    (["rscan", "0.5", "--slices", "1", "-o", "a/.."], "needs -o DIR"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--partition", "a b"], "not a partition name"),
    (["rscan", "0.5", "-o", ".", "--slices", "1"], "needs -o DIR naming the merged study's"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--cpus-per-task", "0"],
     "--cpus-per-task 0 is out of range"),
    (["rscan", "zz", "-o", "s", "--slices", "1"], "value 'zz' is not a decimal number"),
    (["rscan", "0.5", "-o", "s", "--slices"], "--slices needs a value"),
    (["zscan", "0.5", "-o", "s", "--slices", "1"], "invalid choice: 'zscan'"),
])
def test_slurm_refuses_a_sweep_that_cannot_start(tmp_path, fake, args, message):
    env, _ = fake
    proc = tool("slurm", *args, cwd=tmp_path, env=env)
    assert proc.returncode == 2
    assert proc.stdout == ""
    assert len(proc.stderr.splitlines()) == 1 and message in proc.stderr, proc.stderr
    assert proc.stderr.startswith("ws_sweep")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fakebin", "slurm-log"]


@pytest.mark.parametrize("env_extra,path_has_sinfo,message", [
    ({"FAKE_SINFO_FAIL": "1"}, True, "sinfo tells no CPUs of a node (sinfo: error: no partition)"),
    ({}, False, "sinfo not found"),
])
def test_slurm_without_the_cpus_of_a_node_asks_for_them(tmp_path, fake, env_extra,
                                                        path_has_sinfo, message):
    env, _ = fake
    env = dict(env, **env_extra)
    if not path_has_sinfo:
        env["PATH"] = "/usr/bin/nonexistent"
    proc = subprocess.run([sys.executable, str(SOURCE / "tools" / "ws_sweep"), "slurm", "rscan",
                           "0.5", "-o", "s", "--slices", "1"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert proc.returncode == 2, proc.stderr
    assert message in proc.stderr and "give --cpus-per-task C" in proc.stderr
    assert proc.stdout == ""


@pytest.mark.parametrize("args,message", [
    (["rscan", "0.5", "-o", "s", "--slices", "1"], "needs --hosts"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--hosts", "a,,b"], "host names separated"),
    (["rscan", "0.5", "-o", "s", "--slices", "1", "--hosts", "a b"], "host names separated"),
])
def test_parallel_refuses_bad_hosts(tmp_path, args, message):
    proc = tool("parallel", *args, cwd=tmp_path)
    assert proc.returncode == 2
    assert message in proc.stderr and proc.stdout == ""


def test_a_script_that_cannot_be_written_is_one_line_and_status_1(tmp_path):
    with open("/dev/full", "w") as full:
        proc = subprocess.run([sys.executable, str(SOURCE / "tools" / "ws_sweep"), "slurm",
                               "rscan", "0.5", "-o", "s", "--slices", "1",
                               "--cpus-per-task", "2"], cwd=tmp_path, stdout=full,
                              stderr=subprocess.PIPE, text=True)
    assert (proc.returncode, proc.stderr) == (1, "ws_sweep: cannot go on: No space left on "
                                                 "device\n")


def test_help_of_each_command(tmp_path):
    for name in ("slurm", "parallel"):
        proc = tool(name, "--help", cwd=tmp_path)
        assert proc.returncode == 0 and proc.stdout.startswith(f"usage: ws_sweep {name}")


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
