#!/usr/bin/env python3
"""Tests of the one-node Slurm cluster that the study's cluster tests use:
it starts, runs an array job, and stops with no process left, also twice in
a row and when a test or the start itself fails part-way."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
import slurm_cluster  # noqa: E402
from slurm_cluster import ClusterError, SlurmCluster, unavailable_reason  # noqa: E402

REASON = unavailable_reason()
needs_cluster = pytest.mark.skipif(REASON is not None, reason=REASON or "")

TASK = """#!/bin/sh
# Each task writes its own file; task 3 of a failing job ends with status 3.
printf 'task %s of job %s on %s\\n' "$SLURM_ARRAY_TASK_ID" "$SLURM_ARRAY_JOB_ID" \
    "$SLURMD_NODENAME" > "task-$SLURM_ARRAY_TASK_ID.txt"
[ "$SLURM_ARRAY_TASK_ID" != 3 ] || [ -z "$FAIL_TASK_3" ] || exit 3
"""


@pytest.fixture
def cluster():
    c = SlurmCluster()
    try:
        c.start()
        yield c
    finally:
        c.stop()
        assert c.leftovers() == []


def assert_all_gone(c):
    c.stop()
    assert all(p.returncode is not None for p in c.procs.values())
    assert c.leftovers() == []
    assert not c.dir.exists()


@needs_cluster
@pytest.mark.parametrize("round_", [1, 2])  # a second cluster right after the first
def test_array_job_of_four_tasks(cluster, tmp_path, round_):
    assert cluster.node_state() == "idle"
    assert len(cluster.leftovers()) >= 3  # munged, slurmctld, slurmd
    proc = cluster.sbatch(TASK, ["--output=/dev/null"], array="1-4", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr + cluster.logs()
    job = proc.stdout.strip()
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"task-{i}.txt" for i in range(1, 5)]
    for i in range(1, 5):
        assert (tmp_path / f"task-{i}.txt").read_text() == \
            f"task {i} of job {job} on {cluster.node}\n"
    assert_all_gone(cluster)


@needs_cluster
def test_a_failing_task_gives_the_job_its_status(cluster, tmp_path):
    env_arg = "--export=ALL,FAIL_TASK_3=1"
    proc = cluster.sbatch(TASK, ["--array=1-4", "--output=/dev/null", env_arg], cwd=tmp_path)
    assert proc.returncode == 3, proc.stderr
    assert len(list(tmp_path.glob("task-*.txt"))) == 4


@needs_cluster
def test_a_test_that_fails_part_way_leaves_nothing(tmp_path):
    c = SlurmCluster()
    with pytest.raises(KeyError):
        with c:
            # A job still running when the test fails: its step is ended too.
            proc = c.run(["sbatch", "--parsable", "--output=/dev/null", "--wrap", "sleep 300"],
                         cwd=tmp_path)
            assert proc.returncode == 0, proc.stderr
            c._wait_for("the job to run", lambda: c.node_state() in ("mixed", "allocated"))
            raise KeyError("the test fails here")
    assert c.leftovers() == []
    assert not c.dir.exists()


class BrokenNode(SlurmCluster):
    """A cluster whose node line is wrong, so slurmctld refuses to start."""

    def _write_files(self):
        super()._write_files()
        self.conf.write_text(self.conf.read_text().replace("CPUs=", "CPUs=x"))


@needs_cluster
def test_a_start_that_fails_part_way_leaves_nothing():
    c = BrokenNode(timeout=20)
    with pytest.raises(ClusterError, match="slurmctld ended with status"):
        c.start()
    assert c.leftovers() == []
    assert not c.dir.exists()


def test_without_root_it_says_why():
    if os.geteuid() != 0:
        assert "needs root" in unavailable_reason()
        return
    # As root: the check run again as nobody, from a copy that nobody can read.
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(slurm_cluster.__file__, Path(tmp) / "slurm_cluster.py")
        os.chmod(tmp, 0o755)
        proc = subprocess.run([sys.executable, "-c", "import slurm_cluster as s; "
                               "print(s.unavailable_reason())"],
                              cwd=tmp, user=65534, capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=tmp))
    assert proc.stdout.strip() == \
        "the one-node Slurm cluster needs root (its daemons run as root)", proc.stderr


def test_without_the_packages_it_names_them(monkeypatch):
    monkeypatch.setenv("PATH", "/nonexistent")
    reason = unavailable_reason()
    if os.geteuid() == 0:
        assert reason.endswith("not found (Debian packages: slurm-wlm munge)")
        assert "munged" in reason and "sbatch" in reason


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
