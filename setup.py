"""Builds the compiled rows of the study tools (libws_rows.so, loaded by
tools/wstudy/native.py with ctypes) into the package when pip installs it;
the rest of the package is pyproject.toml's. The library is no Python
extension (it uses no Python header), so the C++ compiler ($CXX, else c++)
is run here with the options that keep binary32 arithmetic exact, those the
CMake build gives it (cmake/ws_options.cmake, tools/rows/CMakeLists.txt),
not with the interpreter's own compile flags. It needs g++ (or clang++) and
fast_float's headers (Debian: g++, libfast-float-dev). The sources are those
of the CMake target ws_rows; the tests check that both lists are the same."""

import os
import platform
import shlex
import struct
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

NAME = "libws_rows.so"
# tools/rows/rows.cpp, the record core (WS_RECORD_CORE_SOURCES of
# common/record_io) and the pick core (WS_PICK_CORE_SOURCES of pick).
SOURCES = ["tools/rows/rows.cpp"] + \
    [f"common/record_io/{n}.cpp" for n in
     ("fixed_format", "layout_line", "number_parse", "fast_real", "free_reader")] + \
    ["pick/pick_core.cpp"]
# No contraction, no reassociation, no excess precision: ws_exact_options.
EXACT = ["-std=c++20", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra"]
CLANG = ["-ffp-exception-behavior=maytrap"]
X86_32 = ["-msse2", "-mfpmath=sse"]
# Position independent, only the ws_rows_ functions exported, every symbol
# resolved at the link and the C++ runtime linked in and kept to itself.
LIBRARY = ["-O2", "-DNDEBUG", "-fPIC", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
LINK = ["-shared", "-Wl,--no-undefined", "-Wl,--exclude-libs,ALL",
        "-static-libstdc++", "-static-libgcc"]
NEEDS = "g++ (or clang++) and fast_float's headers (Debian: g++, libfast-float-dev)"


def compiler():
    return shlex.split(os.environ.get("CXX") or "c++")


def command(cxx, version, target, root="."):
    """The compile and link of the library, for a compiler that says this
    of itself to --version."""
    options = EXACT + (CLANG if "clang" in version.lower() else [])
    x86 = ("i386", "i486", "i586", "i686", "x86", "x86_64", "amd64")
    if struct.calcsize("P") == 4 and platform.machine().lower() in x86:
        options += X86_32
    return cxx + options + LIBRARY + ["-I", root] + \
        [os.path.join(root, s) for s in SOURCES] + LINK + ["-o", target]


def fail(what):
    sys.stderr.write(f"error: the compiled rows ({NAME}) cannot be built: {what}\n"
                     f"They need {NEEDS}.\n")
    raise SystemExit(1)


class BuildRows(build_ext):
    """The library as the package's file wstudy/libws_rows.so."""

    def get_ext_filename(self, fullname):
        return os.path.join(*fullname.split(".")[:-1], NAME)

    def build_extension(self, ext):
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        cxx = compiler()
        try:
            version = subprocess.run(cxx + ["--version"], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL).stdout
        except OSError as e:
            fail(f"{cxx[0]}: {e.strerror}")
        cmd = command(cxx, version, target, os.path.dirname(os.path.abspath(__file__)))
        print(shlex.join(cmd))
        proc = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        sys.stderr.write(proc.stderr)
        if proc.returncode != 0:
            fail(f"{cxx[0]} ended with status {proc.returncode}")


if __name__ == "__main__":
    setup(ext_modules=[Extension("wstudy.libws_rows", SOURCES)],
          cmdclass={"build_ext": BuildRows})
