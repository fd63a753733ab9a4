"""Shared helpers of the tests of the study tools and of the installed tree.

CTest passes the paths of the built programs and of the source and build
trees in the environment (see CMakeLists.txt beside this file).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PROGRAMS = ("rscan", "ascan", "rpick", "apick")


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return Path(value)


def program(name):
    """Path of a built program, from WS_RSCAN, WS_ASCAN, WS_RPICK or WS_APICK."""
    p = env_path(f"WS_{name.upper()}")
    if not (p.is_file() and os.access(p, os.X_OK)):
        raise RuntimeError(f"{p} is not an executable file: build {name} first")
    return p


def source_dir():
    return env_path("WS_SOURCE_DIR")


def tool(name):
    """The launcher of ws_sweep or ws_plot in the source tree ("sweep", "plot")."""
    return source_dir() / "tools" / f"ws_{name}"


def run(cmd, cwd=None, input_text="", env=None):
    return subprocess.run([str(c) for c in cmd], cwd=cwd, input=input_text, text=True,
                          capture_output=True, env=env)


def run_tool(name, args, cwd=None, env=None):
    """Runs ws_<name> from the source tree with the interpreter of this test."""
    return run([sys.executable, tool(name), *args], cwd=cwd, env=env)


def import_wstudy():
    """The wstudy package of the source tree, imported by this test (the
    pytest configuration in pyproject.toml puts tools/ on the module path)."""
    import wstudy
    return wstudy


def bin_dir_in(parent, names=PROGRAMS):
    """parent/bin, holding links to the programs CTest names, for --bin or
    PATH: a tool given it runs the programs of this build, never those of
    another build tree it might find."""
    d = Path(parent) / "bin"
    d.mkdir(parents=True, exist_ok=True)
    for n in names:
        link = d / n
        if not link.exists():
            link.symlink_to(program(n))
    return d


def tools_with_library(parent):
    """A copy of the tools under parent/tools with the compiled rows that
    CTest names (WS_ROWS_LIB) beside the package, where the tools look
    first: (the ws_sweep launcher, the library's path in the copy)."""
    tools = Path(parent) / "tools"
    shutil.copytree(source_dir() / "tools" / "wstudy", tools / "wstudy",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(tool("sweep"), tools / "ws_sweep")
    lib = env_path("WS_ROWS_LIB")
    shutil.copy(lib, tools / "wstudy" / lib.name)
    return tools / "ws_sweep", (tools / "wstudy" / lib.name).resolve()


def run_program(name, cwd, input_text):
    return run([program(name)], cwd=cwd, input_text=input_text)


def lines_of(path):
    return Path(path).read_text().splitlines()


class TempDirCase(unittest.TestCase):
    """A test case with a fresh temporary directory self.tmp per test."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="ws-tools-")
        self.tmp = Path(self._tmp.name)
        self.addCleanup(self._tmp.cleanup)

    def bin_dir(self, names=PROGRAMS):
        """A directory holding links to the built programs, for --bin or PATH."""
        return bin_dir_in(self.tmp, names)

    def assertOk(self, proc, what):
        self.assertEqual(proc.returncode, 0,
                         f"{what} ended with status {proc.returncode}\n"
                         f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
