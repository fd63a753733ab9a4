"""The work of a sweep in worker processes: each job is one value, given and
answered in plain picklable data. A worker checks a run already complete
(check) or does it (run), and writes the run's rows of the long-form tables
to part files in the sweep's parts directory; the main process only
schedules, reports and appends the parts in order."""

from __future__ import annotations

import ctypes
import os
from typing import Callable, Optional

from . import files, record, resume, rows, running, stopping
from .programs import SCANS
from .tables import long_form_headers


class Done:
    """The answer of a job."""
    __slots__ = ("index", "record", "parts", "why", "interrupted", "compact")

    def __init__(self, index: int, record: Optional[record.Kept], parts: dict[str, str],
                 why: Optional[str] = None, interrupted: bool = False,
                 compact: bool = False) -> None:
        self.index = index      # the value's place in the sweep
        self.record = record    # None when it is not complete (check) or interrupted
        self.parts = parts      # {stem: path} of its rows, for a complete run
        self.why = why          # check: why the run is redone (None: never ran)
        self.interrupted = interrupted
        self.compact = compact  # check: a compact run, whose rows the sweep checks


def _give_back() -> None:
    """Returns the memory a run freed to the system, so that a worker holds
    only what its current run needs."""
    try:
        if _LIBC is not None:
            _LIBC.malloc_trim(0)
    except (AttributeError, OSError):
        pass


_LIBC: ctypes.CDLL | None
try:
    # The C library the interpreter is linked with (no search: find_library
    # would run ldconfig at every start).
    _LIBC = ctypes.CDLL(None)
except OSError:
    _LIBC = None


def _slim(rec: record.RunRecord | None, task: record.RunTask,
          summary: bool = True) -> record.Kept | None:
    """The record as the main process needs it (its line of summary.tsv,
    counts, notes, digests of its rows; its summary for the progress line of
    a run done now); run.json on disk keeps the whole of it."""
    kept = None
    if rec is not None:
        kept = record.Kept(rec, long_form_headers(task.scan, task.pick), summary)
    _give_back()
    return kept


def init(main_pid: int, lock_fd: int | None) -> None:
    """Each worker ends its running program on SIGINT or SIGTERM and starts no
    other; the main process decides what the sweep does. A worker whose main
    process has ended, however it ended, ends too (stopping.watch_main). It
    holds its share of the folder's lock, so that the next sweep waits for
    it to end."""
    stopping.install_stop(main_pid)
    stopping.watch_main(main_pid)
    if lock_fd is not None:
        files.worker_lock(lock_fd)


def _task(work: Callable[[], Done]) -> Done:
    """A job of the worker: a worker whose main process ended ends after it,
    sending nothing back."""
    stopping.set_busy(True)
    try:
        return work()
    finally:
        stopping.set_busy(False)


def _prefix(parts_dir: str, index: int) -> str:
    return os.path.join(parts_dir, str(index))


def check(index: int, task: record.RunTask, parts_dir: str) -> Done:
    """A run already complete and unchanged is kept: its rows are gathered."""
    return _task(lambda: _check(index, task, parts_dir))


def _check(index: int, task: record.RunTask, parts_dir: str) -> Done:
    if stopping.stopping():
        return Done(index, None, {}, interrupted=True)
    rec, why = resume.load_verified(task)
    if rec is None:
        return Done(index, None, {}, why)
    if rec.compact:
        return Done(index, _slim(rec, task, summary=False), {}, compact=True)
    try:
        parts = rows.write_parts(task, rec, _prefix(parts_dir, index))
    except OSError as e:
        _remove_parts(parts_dir, index)
        return Done(index, None, {}, f"its tables cannot be read ({e.strerror or e})")
    return Done(index, _slim(rec, task, summary=False), parts)


def run(index: int, task: record.RunTask, parts_dir: str) -> Done:
    """Does the run of one value."""
    return _task(lambda: _run(index, task, parts_dir))


def _run(index: int, task: record.RunTask, parts_dir: str) -> Done:
    if stopping.stopping():
        return Done(index, None, {}, interrupted=True)
    try:
        outcome = running.run_value(task, _prefix(parts_dir, index))
    except stopping.Interrupted:
        _remove_parts(parts_dir, index)
        return Done(index, None, {}, interrupted=True)
    except stopping.NoRoom:
        _remove_parts(parts_dir, index)
        raise   # the pool gives the job again
    except Exception as e:  # a fault of the tool: one failed run, said so
        _remove_parts(parts_dir, index)
        rec = record.RunRecord(task.identity(), SCANS[task.scan].parameter, task.value,
                               "", "", summary=f"internal error: {type(e).__name__}: {e}")
        return Done(index, _slim(rec, task), {})
    return Done(index, _slim(outcome.record, task), outcome.parts)


def _remove_parts(parts_dir: str, index: int) -> None:
    prefix = f"{index}."
    try:
        names = [n for n in os.listdir(parts_dir) if n.startswith(prefix)]
    except OSError:
        return
    for n in names:
        try:
            os.unlink(os.path.join(parts_dir, n))
        except OSError:
            pass
