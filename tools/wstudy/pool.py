"""The worker processes of a sweep and the signals of its main process: the
jobs given to the workers, their results taken as they end, and the stop
of the workers on SIGINT or SIGTERM."""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import signal
from concurrent.futures.process import BrokenProcessPool
from types import FrameType
from typing import Any, Callable, Iterable

from . import workers


class Signals:
    """SIGINT and SIGTERM in the main process: noted, never raised, so that
    no table is left half written; the pool then stops its workers."""

    def __init__(self) -> None:
        self.caught = False
        self.signum: int | None = None

    @property
    def status(self) -> int:
        """The exit status of a sweep ended by the signal: 128 + its number
        (130 SIGINT, 143 SIGTERM)."""
        return 128 + (self.signum or signal.SIGINT)

    def __enter__(self) -> Signals:
        self.old = {s: signal.signal(s, self._catch) for s in (signal.SIGINT, signal.SIGTERM)}
        return self

    def _catch(self, signum: int, frame: FrameType | None) -> None:
        self.caught = True
        if self.signum is None:
            self.signum = signum

    def __exit__(self, *exc: object) -> None:
        for s, h in self.old.items():
            signal.signal(s, h)


class Pool:
    """Worker processes, forked all at once at the first job, before the
    pool starts its threads; at most twice as many jobs queued as there are
    workers, so memory does not grow with the number of values. Each worker tells
    its pid on a queue as it starts, before it takes a job, so that a stop
    reaches every worker that may be running one."""

    def __init__(self, width: int, signals: Signals, lock_fd: int | None = None) -> None:
        ctx = multiprocessing.get_context("fork")
        self.width, self.signals = width, signals
        self.pids: multiprocessing.SimpleQueue[int] = ctx.SimpleQueue()
        self.known: set[int] = set()    # the workers' pids
        self.stopped: set[int] = set()  # those sent SIGTERM
        self.ex = concurrent.futures.ProcessPoolExecutor(
            max_workers=width, mp_context=ctx, initializer=workers.init,
            initargs=(os.getpid(), lock_fd, self.pids))
        self.broken: str | None = None  # why the workers cannot go on

    def _collect(self) -> None:
        """The pids the workers started since have told."""
        try:
            while not self.pids.empty():
                self.known.add(self.pids.get())
        except (OSError, EOFError, ValueError):
            pass

    def _stop_workers(self) -> None:
        """SIGTERM to every worker not yet sent it (one that starts after
        the stop gets it at the next call)."""
        self._collect()
        for pid in sorted(self.known - self.stopped):
            self.stopped.add(pid)
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass

    def map(self, fn: Callable[..., Any], jobs: Iterable[tuple[Any, ...]],
            on_done: Callable[[Any], None], on_lost: Callable[[tuple[Any, ...]], None],
            on_wait: Callable[[], None] | None = None) -> None:
        """Calls fn(*job) in the workers for every job and on_done(result) in
        this process as each ends; on_lost(job) for a job whose worker died;
        on_wait() (if given) each time it has waited a while for them.
        Stops early on a signal (the running jobs end as interrupted)."""
        todo = iter(jobs)
        pending: dict[concurrent.futures.Future[Any], tuple[Any, ...]] = {}
        while True:
            while not self.signals.caught and self.broken is None \
                    and len(pending) < 2 * self.width:
                job = next(todo, None)
                if job is None:
                    break
                try:
                    pending[self.ex.submit(fn, *job)] = job
                except (BrokenProcessPool, RuntimeError) as e:
                    self.broken = str(e) or type(e).__name__
                    on_lost(job)
            if self.signals.caught:
                self._stop_workers()
            if not pending:
                return
            done, _ = concurrent.futures.wait(
                pending, timeout=0.25, return_when=concurrent.futures.FIRST_COMPLETED)
            if on_wait is not None:
                on_wait()
            for fut in done:
                job = pending.pop(fut)
                try:
                    result = fut.result()
                except BrokenProcessPool as e:
                    self.broken = str(e) or "a worker process ended"
                    on_lost(job)
                    continue
                on_done(result)

    def close(self) -> None:
        self.ex.shutdown(wait=True, cancel_futures=True)
        self.pids.close()
