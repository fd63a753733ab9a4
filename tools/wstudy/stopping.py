"""The stop of the work of a process that runs programs: a signal ends its
running program and starts no other, and a worker whose main process has
ended ends too."""

from __future__ import annotations

import os
import select
import signal
import subprocess
import threading
import time
from types import FrameType


class Interrupted(Exception):
    pass


class NoRoom(Exception):
    """A program of a worker's job could not be started for want of a
    process (EAGAIN, a limit on the user's processes), where the job may be
    handed back to be done again once fewer workers run."""


class _Stop:
    """In each process that runs programs: whether the sweep is stopping, the
    program running now, so a signal can end it, whether a job is under way,
    and the pid of the sweep's main process (None: this is it)."""
    stopping = False
    current: subprocess.Popen[bytes] | None = None
    busy = False
    main_pid: int | None = None
    main_gone = False
    # Whether a program that finds no process hands its job back (NoRoom)
    # rather than failing its run: the pool allows it while it is wider
    # than one worker.
    may_hand_back = False
    # Taken by a worker's two threads: its jobs start and end under it, and
    # its watch of the main process ends it under it.
    lock = threading.Lock()


def orphaned() -> bool:
    """Whether the sweep's main process has ended (a worker only)."""
    return _Stop.main_pid is not None and (_Stop.main_gone or os.getppid() != _Stop.main_pid)


def set_busy(busy: bool) -> None:
    """Marks the start or end of a job; a worker whose main process has
    ended takes no job and ends after the one it had."""
    with _Stop.lock:
        _Stop.busy = busy
        if orphaned():
            os._exit(0)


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


def watch_main(main_pid: int) -> None:
    """Starts the thread of a worker that ends it once the sweep's main
    process has ended, however it ended: at once when it is between jobs,
    else by ending its running program, so that its job ends interrupted.
    A signal cannot do this alone: one that comes while a blocking call is
    being entered is handled only when the call returns, and an idle worker
    waits for its next job for good. The thread blocks SIGINT and SIGTERM,
    so that they reach the thread that runs the jobs."""
    _Stop.main_pid = main_pid
    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    size = threading.stack_size(_WATCH_STACK)
    try:
        threading.Thread(target=_watch, args=(main_pid,), name="main-watch",
                         daemon=True).start()
    except RuntimeError:
        pass  # no room for a thread: the worker still ends at its next job
    finally:
        threading.stack_size(size)
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


# The watch only waits: the smallest stack the interpreter accepts would do;
# this leaves room for its few frames.
_WATCH_STACK = 256 * 1024


def _watch(main_pid: int) -> None:
    _wait_for_end(main_pid)
    with _Stop.lock:
        _Stop.main_gone = True
        if not _Stop.busy:
            os._exit(0)
        stop()


def _wait_for_end(main_pid: int) -> None:
    """Returns once the process main_pid, this process's parent, has ended:
    woken by its process descriptor where the system has them, else by
    looking at the parent now and then."""
    try:
        fd = os.pidfd_open(main_pid)
    except (AttributeError, OSError):
        fd = None
    try:
        # The descriptor is of the main process only while it is still the
        # parent (a pid can be reused once its process has been reaped).
        if fd is not None and os.getppid() == main_pid:
            poll = select.poll()
            poll.register(fd, select.POLLIN)
            while not poll.poll():
                pass
            return
        while os.getppid() == main_pid:
            time.sleep(0.25)
    finally:
        if fd is not None:
            os.close(fd)
