"""What the command lines of ws_sweep and ws_plot share: the version line,
one-line usage errors, and a main that never ends in a traceback."""

from __future__ import annotations

import argparse
import importlib
import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, NoReturn, Sequence

from .errors import Refused, UsageError

PACKAGE_DIR = Path(__file__).resolve().parent


def version() -> tuple[str, str]:
    """(version, git revision) of these tools: recorded by the build that
    installed them, else read from the source tree they are run from, else
    (a package installed by pip) the version of the installed distribution."""
    try:
        # written by the build, installed beside this file
        recorded = importlib.import_module(f"{__package__}._revision")
        return str(getattr(recorded, "VERSION")), str(getattr(recorded, "REVISION"))
    except (ImportError, AttributeError):
        pass
    root = PACKAGE_DIR.parent.parent
    try:
        ver = (root / "VERSION").read_text(encoding="ascii", errors="replace").strip()
    except OSError:
        ver = ""
    if not re.fullmatch(r"\d+\.\d+\.\d+", ver) or not (root / "CMakeLists.txt").is_file():
        return _installed_version(), "unknown"
    rev = "unknown"
    try:
        out = subprocess.run(["git", "-C", str(root), "rev-parse", "--short=12", "HEAD"],
                             capture_output=True, text=True, timeout=10)
        if out.returncode == 0 and out.stdout.strip():
            rev = out.stdout.strip()
            dirty = subprocess.run(["git", "-C", str(root), "status", "--porcelain",
                                    "--untracked-files=no"],
                                   capture_output=True, text=True, timeout=10)
            if dirty.returncode == 0 and dirty.stdout.strip():
                rev += "-modified"
    except (OSError, subprocess.SubprocessError):
        pass
    return ver, rev


def _installed_version() -> str:
    try:
        from importlib import metadata
        return metadata.version("wstudy")
    except Exception:  # no metadata, or damaged: the line still prints
        return "unknown"


def version_line(name: str) -> str:
    ver, rev = version()
    return f"{name} {ver} (revision {rev})"


class _Version(argparse.Action):
    """--version: the line is made only when it is asked for, since reading
    the revision of a source tree runs git."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: Any = argparse.SUPPRESS, help: str | None = None) -> None:
        super().__init__(option_strings=option_strings, dest=dest, default=default, nargs=0,
                         help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        sys.stdout.write(version_line(parser.prog) + "\n")
        parser.exit()


def _columns() -> int:
    """The width of the terminal as shutil.get_terminal_size tells it (COLUMNS,
    else standard output's terminal, else 80), without importing shutil,
    whose start (with bz2 and lzma) costs more than a sweep's first run."""
    try:
        columns = int(os.environ.get("COLUMNS", "0"))
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns if columns > 0 else 80


class _Formatter(argparse.RawDescriptionHelpFormatter):
    """The help as argparse lays it out for the terminal's width. argparse
    formats the usage at every parse of options among the values, so its
    own search for the width would be made at every start."""

    def __init__(self, prog: str) -> None:
        super().__init__(prog, width=_columns() - 2)


class Parser(argparse.ArgumentParser):
    """argparse with one-line errors (status 2) and --version."""

    def __init__(self, name: str, **kw: Any) -> None:
        super().__init__(prog=name, formatter_class=_Formatter, **kw)
        self.add_argument("--version", action=_Version,
                          help="print the version and git revision, and exit")

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} ({self.prog} --help lists the options)")

    def exit(self, status: int = 0, message: str | None = None) -> NoReturn:
        if message:
            sys.stderr.write(message)
        raise SystemExit(status)


def shown(text: object) -> str:
    """text as the programs show a text from outside: printable ASCII as it
    is, every other byte (of its UTF-8 form, a name's own bytes kept) as
    \\xHH, so that no name or field can move the cursor or forge a line."""
    if not isinstance(text, str):
        text = str(text)
    if text.isascii() and text.isprintable():
        return text
    data = text.encode("utf-8", "surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7F else f"\\x{b:02X}" for b in data)


class _Quiet:
    """Whether the informative lines (those of info) are left out."""
    on = False


def set_quiet(quiet: bool) -> None:
    _Quiet.on = quiet


class _Status:
    """Whether a status line (status) is on the terminal, unended."""
    shown = False


def say(name: str | None, text: str) -> None:
    """One line on standard error, named after the tool (when name is given),
    every character that is not printable ASCII shown escaped. A status line
    on the terminal is ended first, so that the line stands on its own."""
    if sys.stderr is None:
        return  # closed by the caller: the exit status still tells
    end_status()
    try:
        print(shown(f"{name}: {text}" if name else text), file=sys.stderr, flush=True)
    except (OSError, ValueError):
        pass


def info(name: str | None, text: str) -> None:
    """say, unless the informative lines are left out (--quiet)."""
    if not _Quiet.on:
        say(name, text)


def status(text: str) -> None:
    """The status line on the terminal replaced by text (cut to the width of
    the terminal, so that it never wraps), left without its newline."""
    if sys.stderr is None:
        return
    try:
        width = os.get_terminal_size(sys.stderr.fileno()).columns
    except (OSError, ValueError, AttributeError):
        width = 0
    if width < 20:  # not told (a terminal of no size): the common width
        width = 80
    line = shown(text)[:width - 1]
    try:
        sys.stderr.write(f"\r{line}\x1b[K")
        sys.stderr.flush()
        _Status.shown = True
    except (OSError, ValueError):
        pass


def end_status() -> None:
    """Ends the status line on the terminal with its newline, if one is shown."""
    if not _Status.shown:
        return
    _Status.shown = False
    try:
        sys.stderr.write("\n")
        sys.stderr.flush()
    except (OSError, ValueError, AttributeError):
        pass


def out(text: str) -> None:
    """One line on standard output; Refused when it is closed."""
    if sys.stdout is None:
        raise Refused("cannot write to standard output: it is closed")
    print(text)


def _silence_stdout() -> None:
    # Output that can no longer be written (a closed pipe) must not end in an
    # error at exit either.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


def guarded(name: str, main: Callable[[list[str]], int], argv: list[str]) -> int:
    """Runs main(argv) and turns every way out into an exit status with at
    most one line of message: 2 usage, 1 failure, 130 interrupted."""
    try:
        return main(argv)
    except UsageError as e:
        say(name, str(e))
        return 2
    except Refused as e:
        say(name, str(e))
        return 1
    except KeyboardInterrupt:
        say(name, "interrupted")
        return 130
    except RecursionError:
        say(name, "internal error: RecursionError: a structure nested too deeply")
        return 1
    except BrokenPipeError:
        _silence_stdout()
        return 1
    except OSError as e:
        where = f" {e.filename}:" if getattr(e, "filename", None) else ""
        say(name, f"cannot go on:{where} {e.strerror or e}")
        return 1
    except MemoryError:
        say(name, "out of memory")
        return 1
    except SystemExit:
        raise
    except Exception as e:  # a fault of the tool itself, still in one line
        say(name, f"internal error: {type(e).__name__}: {e}")
        return 1


def run(name: str, main: Callable[[list[str]], int], teardown: bool = True) -> NoReturn:
    """The entry point of a tool: exits with the status of guarded main.
    Without teardown the process leaves once its output is flushed, without
    the interpreter's teardown of its objects: for a tool whose main closes
    everything it writes and leaves no thread running."""
    status = guarded(name, main, sys.argv[1:])
    end_status()
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
    except (OSError, ValueError):
        _silence_stdout()
        status = status or 1
    if not teardown:
        try:
            if sys.stderr is not None:
                sys.stderr.flush()
        except (OSError, ValueError):
            pass
        os._exit(status)
    sys.exit(status)
