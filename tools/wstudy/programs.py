"""The scans and their picks, and where the programs are found."""

from __future__ import annotations

import contextlib
import os
import subprocess
import time
from pathlib import Path
from typing import Iterable, Mapping, NamedTuple, Union

from . import files
from .errors import UsageError


class Scan(NamedTuple):
    name: str           # rscan or ascan
    pick: str           # the pick program that reads its table
    parameter: str      # what it asks for at its prompt
    other: str          # the parameter its grid sweeps
    files: tuple[str, ...]  # the files it writes; the first is the pick's table
    last: str           # the name of the fourth column of its table

    @property
    def table(self) -> str:
        return self.files[0]

    def dir_name(self, value: str) -> str:
        """The run directory of a value: alpha-0.50, alpha-m1.00 for -1.00."""
        return f"{self.parameter}-{value.replace('-', 'm')}"


SCANS = {
    "rscan": Scan("rscan", "rpick", "alpha", "r", ("W.dat", "Walt.dat", "Wconst.dat"), "wminf"),
    "ascan": Scan("ascan", "apick", "r", "alpha", ("Wr.dat", "Wralt.dat", "Wrconst.dat"), "dW"),
}
PICK_TABLE = "W.dat"        # the name both picks read
PICK_OUTPUT = "Wout.dat"

# Where each program lies in a build tree of this project.
BUILD_LAYOUT = {"rscan": "rscan", "ascan": "ascan", "rpick": "pick", "apick": "pick"}
SOURCE_ROOT = Path(__file__).resolve().parent.parent.parent


def _find_in_dir(directory: Path, prog: str) -> Path | None:
    """The program in directory, or in its build-tree subdirectory."""
    for cand in (directory / prog, directory / BUILD_LAYOUT[prog] / prog):
        if cand.is_file() and os.access(cand, os.X_OK):
            return cand
    return None


def _build_trees() -> list[Path]:
    """Build trees of the source tree these tools belong to, if any."""
    build = SOURCE_ROOT / "build"
    if not (SOURCE_ROOT / "CMakeLists.txt").is_file() or not build.is_dir():
        return []
    try:
        trees = [p for p in build.iterdir() if (p / "CMakeCache.txt").is_file()]
    except OSError:
        return []
    if (build / "CMakeCache.txt").is_file():
        trees.append(build)
    return trees


def locate(names: Iterable[str],
           bin_dir: Union[str, "os.PathLike[str]", None]) -> tuple[dict[str, Path], str]:
    """({name: absolute path}, where they were found) of the programs; a
    UsageError also when the compiled rows built with them are missing."""
    found = _locate(names, bin_dir)
    from . import native    # which finds the library in the same build trees
    native.required()
    return found


def _locate(names: Iterable[str],
            bin_dir: Union[str, "os.PathLike[str]", None]) -> tuple[dict[str, Path], str]:
    if bin_dir is not None:
        d = Path(bin_dir).absolute()
        if not d.is_dir():
            raise UsageError(f"--bin {bin_dir}: not a directory")
        in_dir = {n: _find_in_dir(d, n) for n in names}
        missing = [n for n, p in in_dir.items() if p is None]
        if missing:
            raise UsageError(f"{', '.join(missing)} not found in --bin {bin_dir}")
        return {n: p for n, p in in_dir.items() if p is not None}, f"--bin {d}"

    # Build trees that hold every program needed: the one called "release"
    # first, then the most recently built.
    candidates: list[tuple[bool, float, str, dict[str, Path]]] = []
    for tree in _build_trees():
        in_tree = {n: _find_in_dir(tree, n) for n in names}
        found = {n: p for n, p in in_tree.items() if p is not None}
        if len(found) == len(in_tree):
            newest = max(p.stat().st_mtime for p in found.values())
            candidates.append((tree.name != "release", -newest, str(tree), found))
    if candidates:
        candidates.sort(key=lambda c: c[:3])
        return candidates[0][3], f"build tree {candidates[0][2]}"

    import shutil
    on_path = {n: shutil.which(n) for n in names}
    missing = [n for n, p in on_path.items() if p is None]
    if missing:
        raise UsageError(
            f"{', '.join(missing)} not found: give --bin DIR, build the project, "
            "or put the programs on PATH")
    return {n: Path(p).absolute() for n, p in on_path.items() if p is not None}, "PATH"


def versions_of(progs: Mapping[str, Union[str, "os.PathLike[str]"]]) -> dict[str, str]:
    """{name: the --version line of its program}, the programs run at once,
    each in an empty directory of its own, removed before the program starts
    in it (held open, and entered through /proc/self/fd) or, without /proc,
    as soon as it has started: what it writes there fails, and a sweep killed
    while they run leaves no directory behind. "unknown" for one that fails."""
    out = {n: "unknown" for n in progs}
    with contextlib.ExitStack() as stack:
        running = {}
        for n, prog in progs.items():
            try:
                d = files.new_directory("ws_sweep-version-")
            except OSError:
                continue
            # A file it wrote before the removal goes with the directory when
            # the probes end.
            stack.callback(files.remove_tree, d)
            cwd = _removed_directory(stack, d)
            try:
                running[n] = stack.enter_context(subprocess.Popen(
                    [str(prog), "--version"], cwd=cwd or d, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace"))
            except OSError:
                pass
            if cwd is None:
                try:
                    os.rmdir(d)
                except OSError:
                    pass
        deadline = time.monotonic() + 60
        for n, proc in running.items():
            try:
                stdout, _ = proc.communicate(timeout=max(0.0, deadline - time.monotonic()))
            except (OSError, subprocess.SubprocessError):
                proc.kill()
                continue
            line = stdout.strip().splitlines()
            if proc.returncode == 0 and line:
                out[n] = line[0]
    return out


def _removed_directory(stack: contextlib.ExitStack, d: str) -> str | None:
    """A path through /proc/self/fd that a program started now enters as the
    empty directory d, which is removed here first; None where there is no
    such path (d is then left as it is)."""
    try:
        fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None
    stack.callback(os.close, fd)
    path = f"/proc/self/fd/{fd}"
    try:
        if not os.path.samefile(path, d):
            return None
        os.rmdir(d)
    except OSError:
        return None
    return path
