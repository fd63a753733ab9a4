#!/usr/bin/env python3
"""A study cut into slices and run as a Slurm array job on a one-node
cluster started by the test (ws_sweep --shard K/N in each task), then
joined by ws_sweep merge: every table is the one-machine study's, byte for
byte, but the run times (the seconds column of summary.tsv, which no two
runs share, is left out of the comparison; every other column is kept).
Both as the hand-written array job of the README and as the script that
ws_sweep slurm writes, whose merge is a job of its own."""

import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
from slurm_cluster import SlurmCluster, unavailable_reason  # noqa: E402

REASON = unavailable_reason()
needs_cluster = pytest.mark.skipif(REASON is not None, reason=REASON or "")
SLICES = 4


def sweep_tool():
    return Path(os.environ["WS_SOURCE_DIR"]) / "tools" / "ws_sweep"


def sweep(*args, cwd, env=None):
    return subprocess.run([sys.executable, str(sweep_tool()), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, env=env)


def without_seconds(path):
    lines = path.read_text().splitlines()
    col = lines[0].split("\t").index("seconds")
    return ["\t".join(f for i, f in enumerate(line.split("\t")) if i != col)
            for line in lines]


@pytest.fixture(scope="module")
def cluster():
    with SlurmCluster() as c:
        yield c
        assert c.leftovers() != []  # its daemons ran until here
    assert c.leftovers() == []


@needs_cluster
@pytest.mark.parametrize("scan,range_", [
    ("rscan", ("0.50", "0.89", "0.01")),    # 40 values, 10 a slice
    ("ascan", ("0.10", "0.30", "0.02")),    # 11 values: slices of 3, 3, 3 and 2
])
def test_array_job_slices_merge_to_the_one_machine_study(cluster, tmp_path, scan, range_):
    bin_dir = os.environ["WS_BUILD_DIR"]
    common = [scan, "--range", *range_, "--pick", "--bin", bin_dir, "-j", "2"]
    task = "#!/bin/sh\nexec " + " ".join(
        f"'{a}'" for a in [sys.executable, sweep_tool(), *common]) + \
        f' --shard "$SLURM_ARRAY_TASK_ID/{SLICES}" -o "slice-$SLURM_ARRAY_TASK_ID"\n'
    proc = cluster.sbatch(task, ["--output=task-%a.log"], array=f"1-{SLICES}", cwd=tmp_path)
    logs = "".join(p.read_text() for p in sorted(tmp_path.glob("task-*.log")))
    assert proc.returncode == 0, proc.stderr + logs + cluster.logs()
    for k in range(1, SLICES + 1):
        assert f"slice {k} of {SLICES}" in logs

    merged = sweep("merge", "merged", *[f"slice-{k}" for k in range(SLICES, 0, -1)],
                   cwd=tmp_path)
    assert merged.returncode == 0, merged.stderr
    assert "Traceback" not in merged.stderr
    one = sweep(*common, "-o", "one", cwd=tmp_path)
    assert one.returncode == 0, one.stderr

    names = sorted(p.name for p in (tmp_path / "one").glob("*.tsv"))
    assert names == sorted(p.name for p in (tmp_path / "merged").glob("*.tsv"))
    assert len(names) == 6
    for name in names:
        a, b = tmp_path / "one" / name, tmp_path / "merged" / name
        if name == "summary.tsv":
            assert without_seconds(a) == without_seconds(b)
        else:
            assert a.read_bytes() == b.read_bytes(), name
    # The merged folder is the record of the whole sweep: merging it alone
    # gives the same tables again.
    again = sweep("merge", "again", "merged", cwd=tmp_path)
    assert again.returncode == 0, again.stderr
    for name in names:
        assert (tmp_path / "again" / name).read_bytes() == \
            (tmp_path / "merged" / name).read_bytes()


def wait_for_no_job(cluster, timeout=600):
    deadline = time.monotonic() + timeout
    while cluster.run(["squeue", "-h", "-o", "%i"]).stdout.strip():
        assert time.monotonic() < deadline, cluster.run(["squeue"]).stdout + cluster.logs()
        time.sleep(0.5)


@needs_cluster
def test_the_script_of_ws_sweep_slurm_runs_12_slices_and_merges_them_as_a_job(cluster,
                                                                              tmp_path):
    bin_dir = os.environ["WS_BUILD_DIR"]
    common = ["rscan", "--range", "0.50", "0.89", "0.01", "--pick", "--bin", bin_dir]
    name = "study of 'alpha'"
    made = sweep("slurm", *common, "-o", name, "--slices", 12, "--cpus-per-task", 2,
                 cwd=tmp_path, env=cluster.env())
    assert made.returncode == 0, made.stderr
    (tmp_path / "sweep.sh").write_text(made.stdout)
    submitted = subprocess.run(["sh", "sweep.sh"], cwd=tmp_path, env=cluster.env(),
                               capture_output=True, text=True, timeout=120)
    assert submitted.returncode == 0, submitted.stderr
    assert re.fullmatch(r"ws_sweep slurm: array job \d+ \(12 slices\), then job \d+ merging "
                        r"them into \S.*\n", submitted.stdout), submitted.stdout
    wait_for_no_job(cluster)
    slices = tmp_path / f"{name}.slices"
    logs = {p.name: p.read_text() for p in slices.glob("*.log")}
    assert sorted(logs) == sorted([f"slice-{k:02d}.log" for k in range(1, 13)] + ["merge.log"])
    for k in range(1, 13):
        assert f"slice {k} of 12" in logs[f"slice-{k:02d}.log"]
    assert "ws_sweep merge: all 40 run(s) succeeded" in logs["merge.log"], logs
    one = sweep(*common, "-o", "one", cwd=tmp_path)
    assert one.returncode == 0, one.stderr
    names = sorted(p.name for p in (tmp_path / "one").glob("*.tsv"))
    assert names == sorted(p.name for p in (tmp_path / name).glob("*.tsv"))
    assert len(names) == 6
    for table in names:
        a, b = tmp_path / "one" / table, tmp_path / name / table
        if table == "summary.tsv":
            assert without_seconds(a) == without_seconds(b)
        else:
            assert a.read_bytes() == b.read_bytes(), table


@needs_cluster
def test_a_task_of_ws_sweep_slurm_takes_a_whole_node_by_default(cluster, tmp_path):
    made = sweep("slurm", "ascan", "0.5", "0.6", "-o", "s", "--slices", 2, cwd=tmp_path,
                 env=cluster.env())
    assert made.returncode == 0, made.stderr
    assert f"--cpus-per-task={cluster.cpus} " in made.stdout
    assert f" -j {cluster.cpus} " in made.stdout


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
