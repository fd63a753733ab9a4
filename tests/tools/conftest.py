"""Fixtures shared by the study tools' tests."""

import subprocess

import pytest


@pytest.fixture
def mounts():
    """The mount points a test made (it appends each): unmounted after it,
    the last made first, so that nested mounts come apart."""
    made = []
    yield made
    for m in reversed(made):
        subprocess.run(["umount", "-l", str(m)], capture_output=True)
