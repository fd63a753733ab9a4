"""The stop of the work of a process that runs programs: a signal ends its
running program and starts no other, and a worker whose main process has
ended ends too."""

from __future__ import annotations

import os
import signal
import subprocess
from types import FrameType


class Interrupted(Exception):
    pass


class _Stop:
    """In each process that runs programs: whether the sweep is stopping, the
    program running now, so a signal can end it, whether a job is under way,
    and the pid of the sweep's main process (None: this is it)."""
    stopping = False
    current: subprocess.Popen[bytes] | None = None
    busy = False
    main_pid: int | None = None


def orphaned() -> bool:
    """Whether the sweep's main process has ended (a worker only)."""
    return _Stop.main_pid is not None and os.getppid() != _Stop.main_pid


def set_busy(busy: bool) -> None:
    _Stop.busy = busy


def stop(signum: int | None = None, frame: FrameType | None = None) -> None:
    """Stops this process's work: ends its running program, and no program
    starts after it. Installed as the handler of SIGINT and SIGTERM in the
    worker processes; it raises nothing, so a run ends through Interrupted.
    A worker whose main process has ended and that is between jobs ends now."""
    _Stop.stopping = True
    proc = _Stop.current
    if proc is not None:
        try:
            proc.terminate()
        except OSError:
            pass
    if not _Stop.busy and orphaned():
        os._exit(0)


def stopping() -> bool:
    return _Stop.stopping


def install_stop(main_pid: int | None = None) -> None:
    _Stop.main_pid = main_pid
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, stop)
