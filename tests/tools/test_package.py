#!/usr/bin/env python3
"""The study tools as a Python package: installed offline by pip into a
virtual environment that sees the system's packages, from a copy of the
files a clone has (pyproject.toml, setup.py, VERSION, tools/wstudy and the
C++ sources of the compiled rows), its commands and its API run from there,
with the compiled rows that pip built from the sources and options of the
CMake build, making the same tables; a pip install that cannot build them
fails saying so; and no module of the tools or their tests edits the module
path."""

import os
import re
import runpy
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from tools_support import tools_with_library

SOURCE = Path(os.environ.get("WS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = os.environ.get("WS_BUILD_DIR")
# The C++ sources a pip install compiles, beside pyproject.toml and setup.py.
NATIVE_DIRS = ("tools/rows", "common/record_io", "pick")
SETUP = runpy.run_path(str(SOURCE / "setup.py"), run_name="setup")


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, **kw)


def new_venv(d):
    """A virtual environment in d/venv, and a copy of the package's files
    in d/src: (its pip command, the copy)."""
    if run([sys.executable, "-c", "import venv, ensurepip, setuptools, wheel"]).returncode:
        pytest.skip("venv, ensurepip, setuptools or wheel missing (python3-venv, "
                    "python3-setuptools, python3-wheel)")
    src = d / "src"
    for sub in ("tools/wstudy",) + NATIVE_DIRS:
        shutil.copytree(SOURCE / sub, src / sub,
                        ignore=shutil.ignore_patterns("__pycache__", "*.so", "_revision.py"))
    for name in ("pyproject.toml", "setup.py", "VERSION"):
        shutil.copy(SOURCE / name, src / name)
    env = d / "venv"
    made = run([sys.executable, "-m", "venv", "--system-site-packages", env])
    assert made.returncode == 0, made.stderr
    return [env / "bin" / "python", "-m", "pip", "install", "--no-build-isolation",
            "--no-index", "--disable-pip-version-check", src], src


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment with the package installed by pip, offline."""
    d = tmp_path_factory.mktemp("package")
    pip, _ = new_venv(d)
    proc = run(pip, cwd=d)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return d / "venv"


def site_packages(venv):
    return Path(run([venv / "bin" / "python", "-c",
                     "import sysconfig; print(sysconfig.get_path('purelib'))"]).stdout.strip())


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
    # The compiled rows that pip built, installed in the package.
    assert f"rows by {site_packages(venv) / 'wstudy' / 'libws_rows.so'}" in proc.stderr
    loaded = run([venv / "bin" / "python", "-c", "import sys, wstudy; "
                  "s = wstudy.load_study(sys.argv[1]); "
                  "print(wstudy.__file__.startswith(sys.prefix), s.values, len(s['Wout']))",
                  tmp_path / "s"], cwd=tmp_path)
    assert (loaded.returncode, loaded.stdout) == (0, "True ('0.50', '0.60') 83\n"), loaded.stderr
    typed = run([venv / "bin" / "python", "-c", "import importlib.resources as r; "
                 "print(r.files('wstudy').joinpath('py.typed').is_file())"])
    assert typed.stdout == "True\n", typed.stderr


@pytest.mark.skipif(not os.environ.get("WS_ROWS_LIB"),
                    reason="WS_ROWS_LIB is not set: run through ctest, in a build with tools")
@pytest.mark.parametrize("program, values", [
    ("ascan", ["0.5", "0.6", "1.25"]),
    ("rscan", ["0.5", "0.6", "0.75"]),
])
def test_the_pip_built_rows_make_the_tables_of_the_cmake_built_ones(venv, tmp_path,
                                                                    program, values):
    cmake_sweep, _ = tools_with_library(tmp_path)
    out = {}
    for how, cmd in (("pip", [venv / "bin" / "ws_sweep"]),
                     ("cmake", [sys.executable, cmake_sweep])):
        out[how] = tmp_path / how
        proc = run(cmd + [program, *values, "--pick", "--bin", BUILD, "-o", out[how]],
                   cwd=tmp_path)
        assert proc.returncode == 0, proc.stderr
    assert "libws_rows.so" in proc.stderr and str(tmp_path) in proc.stderr
    # Every table but the summary, which has the runs' times.
    names = {h: sorted(p.name for p in out[h].glob("*.tsv") if p.name != "summary.tsv")
             for h in out}
    assert names["pip"] == names["cmake"] and len(names["pip"]) == 5, names
    rows = 0
    for name in names["pip"]:
        pip, cmake = ((out[h] / name).read_bytes() for h in ("pip", "cmake"))
        assert pip == cmake, name
        rows += pip.count(b"\n")
    assert rows > 100


@pytest.mark.skipif(not os.environ.get("WS_ROWS_SOURCES"),
                    reason="WS_ROWS_SOURCES is not set: run through ctest, in a build with tools")
def test_setup_builds_the_sources_of_the_cmake_target_with_its_options():
    rows = SOURCE / "tools" / "rows"
    cmake = [(rows / s).resolve() for s in os.environ["WS_ROWS_SOURCES"].split("|")]
    assert [(SOURCE / s).resolve() for s in SETUP["SOURCES"]] == cmake
    clang = "clang" if "Clang" in os.environ["WS_CXX_ID"] else "gcc"
    cmd = SETUP["command"](["c++"], clang, "out.so", str(SOURCE))
    # Every option of the CMake target but its warnings' (-Werror in CI).
    wanted = [o for o in os.environ["WS_ROWS_OPTIONS"].split("|") if o and o != "-Werror"]
    assert [o for o in wanted if o not in cmd] == []
    for option in ("-std=c++20", "-fPIC", "-fvisibility=hidden", "-O2", "-shared"):
        assert option in cmd
    assert not [o for o in cmd if "fast-math" in o and o != "-fno-fast-math"]


@pytest.mark.parametrize("cxx, says", [
    ("/nonexistent/g++", "/nonexistent/g++: No such file or directory"),
    ("false", "false ended with status 1"),
])
def test_pip_without_a_compiler_fails_saying_what_is_needed(tmp_path, cxx, says):
    pip, src = new_venv(tmp_path)
    proc = run(pip, cwd=tmp_path, env=dict(os.environ, CXX=cxx))
    assert proc.returncode != 0
    out = proc.stdout + proc.stderr
    assert f"error: the compiled rows (libws_rows.so) cannot be built: {says}" in out, out
    assert "g++" in out and "libfast-float-dev" in out and "Traceback" not in out, out
    assert not list((tmp_path / "venv").rglob("libws_rows.so"))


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
