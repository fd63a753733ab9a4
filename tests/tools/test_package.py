#!/usr/bin/env python3
"""The study tools as a Python package: installed offline by pip into a
virtual environment that sees the system's packages, from a copy of the
files a clone has (pyproject.toml, VERSION, tools/wstudy), its commands and
its API run from there; and no module of the tools or their tests edits the
module path."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("WS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = os.environ.get("WS_BUILD_DIR")


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, **kw)


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment with the package installed by pip, offline."""
    if run([sys.executable, "-c", "import venv, ensurepip, setuptools, wheel"]).returncode:
        pytest.skip("venv, ensurepip, setuptools or wheel missing (python3-venv, "
                    "python3-setuptools, python3-wheel)")
    d = tmp_path_factory.mktemp("package")
    src = d / "src"
    shutil.copytree(SOURCE / "tools" / "wstudy", src / "tools" / "wstudy",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "_revision.py"))
    for name in ("pyproject.toml", "VERSION"):
        shutil.copy(SOURCE / name, src / name)
    env = d / "venv"
    made = run([sys.executable, "-m", "venv", "--system-site-packages", env])
    assert made.returncode == 0, made.stderr
    pip = run([env / "bin" / "python", "-m", "pip", "install", "--no-build-isolation",
               "--no-index", "--disable-pip-version-check", src], cwd=d)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return env


def test_pip_installs_the_commands_with_the_project_version(venv):
    version = (SOURCE / "VERSION").read_text().strip()
    for name in ("ws_sweep", "ws_plot"):
        proc = run([venv / "bin" / name, "--version"])
        assert (proc.returncode, proc.stdout) == (0, f"{name} {version} (revision unknown)\n"), \
            proc.stderr
    assert (venv / "bin" / "ws_report").is_file()
    show = run([venv / "bin" / "python", "-m", "pip", "show", "wstudy"])
    assert f"Version: {version}" in show.stdout


def test_ws_report_runs_when_its_module_is_there(venv):
    if not (SOURCE / "tools" / "wstudy" / "report.py").is_file():
        pytest.skip("tools/wstudy/report.py is not in this tree yet: ws_report's entry point "
                    "(wstudy.report:entry) has no module to run")
    proc = run([venv / "bin" / "ws_report", "--help"])
    assert proc.returncode == 0, proc.stderr


@pytest.mark.skipif(not BUILD, reason="WS_BUILD_DIR is not set: run through ctest")
def test_the_installed_package_sweeps_and_loads_the_study(venv, tmp_path):
    proc = run([venv / "bin" / "ws_sweep", "ascan", "0.5", "0.6", "--pick", "--bin", BUILD,
                "-o", tmp_path / "s"], cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    # No compiled rows come with it: the Python code makes the same tables.
    assert "rows by the Python code" in proc.stderr
    loaded = run([venv / "bin" / "python", "-c", "import sys, wstudy; "
                  "s = wstudy.load_study(sys.argv[1]); "
                  "print(wstudy.__file__.startswith(sys.prefix), s.values, len(s['Wout']))",
                  tmp_path / "s"], cwd=tmp_path)
    assert (loaded.returncode, loaded.stdout) == (0, "True ('0.50', '0.60') 83\n"), loaded.stderr
    typed = run([venv / "bin" / "python", "-c", "import importlib.resources as r; "
                 "print(r.files('wstudy').joinpath('py.typed').is_file())"])
    assert typed.stdout == "True\n", typed.stderr


# An edit of the module path, in any of its spellings.
PATH_EDIT = re.compile(r"sys\.path\s*(\.\s*(insert|append|extend|remove)|\[|\+?=)")


def test_no_module_of_the_tools_or_their_tests_edits_the_module_path():
    found = []
    files = list((SOURCE / "tools").rglob("*.py")) + list((SOURCE / "tests").rglob("*.py")) + \
        [p for p in (SOURCE / "tools").glob("ws_*") if p.is_file()]   # the launchers
    assert {"ws_sweep", "ws_plot"} <= {p.name for p in files}
    for f in files:
        text = f.read_text(errors="replace")
        if f.name != Path(__file__).name and PATH_EDIT.search(text):
            found.append(str(f.relative_to(SOURCE)))
    assert found == []
    assert PATH_EDIT.search("sys.path.insert(0, here)") and PATH_EDIT.search("sys.path[:0] = x")


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
