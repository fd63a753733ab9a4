"""The worker processes of a sweep and the signals of its main process: the
jobs given to the workers, their results taken as they end, and the stop
of the workers on SIGINT or SIGTERM."""

import concurrent.futures
import multiprocessing
import os
import signal
from concurrent.futures.process import BrokenProcessPool

from . import workers


class Signals:
    """SIGINT and SIGTERM in the main process: noted, never raised, so that
    no table is left half written; the pool then stops its workers."""

    def __init__(self):
        self.caught = False
        self.signum = None

    @property
    def status(self):
        """The exit status of a sweep ended by the signal: 128 + its number
        (130 SIGINT, 143 SIGTERM)."""
        return 128 + (self.signum or signal.SIGINT)

    def __enter__(self):
        self.old = {s: signal.signal(s, self._catch) for s in (signal.SIGINT, signal.SIGTERM)}
        return self

    def _catch(self, signum, frame):
        self.caught = True
        if self.signum is None:
            self.signum = signum

    def __exit__(self, *exc):
        for s, h in self.old.items():
            signal.signal(s, h)


class Pool:
    """Worker processes, forked before the main process starts any thread or
    opens a table; at most twice as many jobs queued as there are workers,
    so memory does not grow with the number of values. Each worker tells
    its pid on a queue as it starts, before it takes a job, so that a stop
    reaches every worker that may be running one."""

    def __init__(self, width, signals, lock_fd=None):
        ctx = multiprocessing.get_context("fork")
        self.width, self.signals = width, signals
        self.pids = ctx.SimpleQueue()
        self.known, self.stopped = set(), set()   # the workers' pids; those signalled
        self.ex = concurrent.futures.ProcessPoolExecutor(
            max_workers=width, mp_context=ctx, initializer=workers.init,
            initargs=(os.getpid(), lock_fd, self.pids))
        self.broken = None      # why the workers cannot go on

    def _collect(self):
        """The pids the workers started since have told."""
        try:
            while not self.pids.empty():
                self.known.add(self.pids.get())
        except (OSError, EOFError, ValueError):
            pass

    def _stop_workers(self):
        """SIGTERM to every worker not yet sent it (one that starts after
        the stop gets it at the next call)."""
        self._collect()
        for pid in sorted(self.known - self.stopped):
            self.stopped.add(pid)
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass

    def map(self, fn, jobs, on_done, on_lost, on_wait=None):
        """Calls fn(*job) in the workers for every job and on_done(result) in
        this process as each ends; on_lost(job) for a job whose worker died;
        on_wait() (if given) each time it has waited a while for them.
        Stops early on a signal (the running jobs end as interrupted)."""
        jobs = iter(jobs)
        pending = {}
        while True:
            while not self.signals.caught and self.broken is None \
                    and len(pending) < 2 * self.width:
                job = next(jobs, None)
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

    def close(self):
        self.ex.shutdown(wait=True, cancel_futures=True)
        self.pids.close()
