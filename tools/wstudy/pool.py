"""The worker processes of a sweep and the signals of its main process: the
jobs given to the workers, their results taken as they end, and the stop
of the workers on SIGINT or SIGTERM.

Each worker is forked by the main process when a job finds no idle one,
so the first job starts at once and the forks of the others overlap the
jobs already running. A worker has two pipes of its own: the main process
writes it one job at a time, the worker writes back its result; a job and
a result are pickled, after their length in 8 bytes. A worker ends at the
end of its job pipe, which is when the main process closes it or ends."""

from __future__ import annotations

import collections
import os
import pickle
import select
import signal
import sys
from types import FrameType
from typing import Any, Callable, Iterable, Iterator, Optional

from . import stopping, workers

_HEADER = 8             # the length of a message, little-endian
_READ = 1 << 20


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


class _Lost(Exception):
    """The pipe of a worker ended, or failed, within a message."""


def _send(fd: int, obj: Any) -> None:
    data = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
    view = memoryview(len(data).to_bytes(_HEADER, "little") + data)
    while view:
        view = view[os.write(fd, view):]


def _receive(fd: int) -> Any:
    """The next message on fd; _Lost at the end of the pipe."""
    size = int.from_bytes(_read(fd, _HEADER), "little")
    return pickle.loads(_read(fd, size))


def _read(fd: int, size: int) -> bytes:
    chunks: list[bytes] = []
    while size > 0:
        try:
            chunk = os.read(fd, min(size, _READ))
        except OSError as e:
            raise _Lost(e.strerror or str(e))
        if not chunk:
            raise _Lost("end of its pipe")
        chunks.append(chunk)
        size -= len(chunk)
    return b"".join(chunks)


class _Worker:
    def __init__(self, pid: int, jobs: int, results: int) -> None:
        self.pid, self.jobs, self.results = pid, jobs, results
        self.job: Optional[tuple[Any, ...]] = None  # the job it is doing


class Pool:
    """Worker processes, at most width of them, each forked when a job finds
    no idle worker, one job at a time each."""

    def __init__(self, width: int, signals: Signals, lock_fd: int | None = None) -> None:
        self.width, self.signals, self.lock_fd = width, signals, lock_fd
        self.workers: dict[int, _Worker] = {}   # by the fd of its results
        self.idle: list[_Worker] = []
        self.stopped: set[int] = set()  # the pids sent SIGTERM
        self.broken: str | None = None  # why the workers cannot go on
        self.held: Optional[tuple[Any, ...]] = None   # a job taken, not yet given
        # Jobs handed back for want of a process, given before the others.
        self.handed_back: collections.deque[tuple[Any, ...]] = collections.deque()
        self.exhausted = False  # whether the jobs of the map have all been given
        self.poll = select.poll()
        self.main_pid = os.getpid()

    def _fork(self) -> Optional[_Worker]:
        """A new worker, or None (and the pool no wider) when the system
        gives no process or pipe now."""
        fds: list[int] = []
        try:
            fds += os.pipe()
            fds += os.pipe()
            pid = os.fork()
        except OSError as e:
            for fd in fds:
                os.close(fd)
            if not self.workers:
                self.broken = f"cannot start a worker process: {e.strerror or e}"
            self.width = len(self.workers)
            return None
        job_r, job_w, result_r, result_w = fds
        if pid == 0:
            _worker_main(job_r, result_w,
                         [fd for w in self.workers.values() for fd in (w.jobs, w.results)
                          if fd >= 0] + [job_w, result_r], self.main_pid, self.lock_fd)
        os.close(job_r)
        os.close(result_w)
        w = _Worker(pid, job_w, result_r)
        self.workers[result_r] = w
        self.poll.register(result_r, select.POLLIN)
        return w

    def _stop_workers(self) -> None:
        """SIGTERM to every worker not yet sent it."""
        for w in self.workers.values():
            if w.pid not in self.stopped:
                self.stopped.add(w.pid)
                try:
                    os.kill(w.pid, signal.SIGTERM)
                except OSError:
                    pass

    def _give(self, fn: Callable[..., Any], todo: Iterator[tuple[Any, ...]],
              on_lost: Callable[[tuple[Any, ...]], None]) -> bool:
        """Gives the next job to an idle worker, forking one where none is
        idle and the pool is not full; False when there is no job or no
        worker to give it to."""
        if self.signals.caught or self.broken is not None:
            return False
        if not self.idle and len(self.workers) >= self.width:
            return False
        job: Optional[tuple[Any, ...]] = self.held
        self.held = None
        if job is None and self.handed_back:
            job = self.handed_back.popleft()
        if job is None:
            job = next(todo, None)
        if job is None:
            self.exhausted = True
            return False
        w = self.idle.pop() if self.idle else self._fork()
        if w is None:
            if self.broken is not None:
                on_lost(job)
            else:
                self.held = job     # for the next worker that is idle
            return False
        try:
            # A job that finds no process for its program is handed back
            # while the pool can still be narrowed.
            _send(w.jobs, (fn, job, self.width > 1))
        except OSError as e:
            self._lose(w, f"could not be given its job ({e.strerror or e})")
            on_lost(job)
            return False
        w.job = job
        return True

    def _retire_idle(self) -> None:
        """Ends the idle workers, their job pipes closed, so that they end
        while the last jobs run; close() waits for them."""
        for w in self.idle:
            self.poll.unregister(w.results)
            os.close(w.jobs)
            w.jobs = -1
        self.idle.clear()

    def _drop(self, w: _Worker) -> str:
        """Forgets a worker that ended, once it is waited for; how it ended."""
        self.poll.unregister(w.results)
        del self.workers[w.results]
        if w in self.idle:
            self.idle.remove(w)
        os.close(w.jobs)
        os.close(w.results)
        return _reap(w.pid)

    def _lose(self, w: _Worker, why: str) -> None:
        """A worker that ended within a job or cannot be reached: the pool
        is broken."""
        status = self._drop(w)
        if self.broken is None:
            self.broken = f"worker process {w.pid} {status or why}"

    def _hand_back(self, w: _Worker, job: tuple[Any, ...]) -> None:
        """A worker whose job found no process for its program: the job is
        given again, before the others, and the pool is one worker narrower.
        That worker is ended and waited for, and so are those already
        retired, so that their processes are free."""
        self.handed_back.append(job)
        self.exhausted = False
        self._drop(w)
        for r in [r for r in self.workers.values() if r.jobs < 0]:
            del self.workers[r.results]
            os.close(r.results)
            _reap(r.pid)
        self.width = max(1, len(self.workers))

    def map(self, fn: Callable[..., Any], jobs: Iterable[tuple[Any, ...]],
            on_done: Callable[[Any], None], on_lost: Callable[[tuple[Any, ...]], None],
            on_wait: Callable[[], None] | None = None, last: bool = False,
            background: Callable[[], bool] | None = None) -> None:
        """Calls fn(*job) in the workers for every job and on_done(result) in
        this process as each ends; on_lost(job) for a job whose worker died
        (no job is given after it; those running end as they end); a job
        handed back for want of a process is given again; on_wait()
        (if given) each time it has waited a while for them. Between results
        it calls background() (if given), which does a short piece of work
        and tells whether more remains; what remains at the end is left to
        the caller. Stops early on a signal (the running jobs end as
        interrupted). With last (no map follows), a worker left without a
        job ends at once."""
        todo = iter(jobs)
        self.held = None
        self.handed_back.clear()
        self.exhausted = False
        more = background is not None   # whether background() may have work
        while True:
            while self._give(fn, todo, on_lost):
                pass
            if self.signals.caught:
                self._stop_workers()
            if not any(w.job is not None for w in self.workers.values()):
                return
            ready = self.poll.poll(0 if more else 250)
            if on_wait is not None:
                on_wait()
            if not ready and more:
                assert background is not None
                more = background()
                continue
            results: list[Any] = []
            for fd, _ in ready:
                w = self.workers.get(fd)
                if w is None:
                    continue
                job, w.job = w.job, None
                try:
                    kind, value = _receive(fd)
                except (_Lost, pickle.UnpicklingError, ValueError, EOFError) as e:
                    if job is None:
                        self._drop(w)   # an idle worker ended: nothing is lost
                    else:
                        self._lose(w, f"ended within a job ({e})")
                        on_lost(job)
                    continue
                if job is None:
                    self._lose(w, "wrote without a job")
                    continue
                if kind == "no room":
                    self._hand_back(w, job)
                    continue
                self.idle.append(w)
                if kind == "raised":
                    raise value
                results.append(value)
            # The idle workers are given their next jobs before the results
            # are taken, which may take a while (the appending of parts).
            while self._give(fn, todo, on_lost):
                pass
            if last and self.exhausted:
                self._retire_idle()
            for value in results:
                on_done(value)
            if background is not None and results:
                more = True

    def close(self) -> None:
        """Ends the workers: their job pipes closed, each is waited for
        (those still in a job, left by an error, are stopped first)."""
        if any(w.job is not None for w in self.workers.values()):
            self._stop_workers()
        for w in self.workers.values():
            if w.jobs >= 0:
                self.poll.unregister(w.results)
                os.close(w.jobs)
        for w in self.workers.values():
            os.close(w.results)
            _reap(w.pid)
        self.workers.clear()
        self.idle.clear()


def _reap(pid: int) -> str:
    """Waits for the worker pid to end; how it ended, where it did not end
    as a worker ends."""
    try:
        _, status = os.waitpid(pid, 0)
    except ChildProcessError:
        return ""
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        try:
            name = f" ({signal.Signals(sig).name})"
        except ValueError:
            name = ""
        return f"was killed by signal {sig}{name}"
    code = os.waitstatus_to_exitcode(status)
    return f"ended with status {code}" if code else ""


def _worker_main(jobs: int, results: int, others: list[int], main_pid: int,
                 lock_fd: int | None) -> None:
    """The life of a forked worker: its jobs, one at a time, until its job
    pipe ends; it never returns."""
    code = 0
    try:
        for fd in others:
            os.close(fd)
        # The programs of its runs are given their own input; none reads the
        # sweep's.
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.close(null)
        workers.init(main_pid, lock_fd)
        while True:
            try:
                fn, job, stopping._Stop.may_hand_back = _receive(jobs)
            except _Lost:
                break
            try:
                reply: tuple[str, Any] = ("done", fn(*job))
            except stopping.NoRoom:
                reply = ("no room", None)
            except Exception as e:
                reply = ("raised", e)
            try:
                _send(results, reply)
            except (pickle.PicklingError, TypeError, AttributeError):
                _send(results, ("raised", RuntimeError(repr(reply[1]))))
    except BaseException:
        code = 1
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        finally:
            os._exit(code)
