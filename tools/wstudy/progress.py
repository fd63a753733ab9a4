"""What a sweep tells of its runs as they end (a line per run, or a status
line on a terminal) and its closing lines."""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path
from typing import Any, Sequence

from . import cli
from .record import Kept, RunTask

NAME = "ws_sweep"


def clock(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def rate(done: int, seconds: float) -> str:
    """Values a second (or a minute, when fewer than one a second)."""
    if seconds <= 0 or done == 0:
        return "- values/s"
    per_second = done / seconds
    if per_second >= 1:
        return f"{per_second:.1f} values/s"
    return f"{per_second * 60:.1f} values/min"


class Progress:
    """How the sweep tells its runs as they end: one line per finished run
    with the time left (verbose: --verbose, or standard error is not a
    terminal), else one status line on the terminal updated in place (done,
    failed, rate, time left), a failed run still told on a line of its own;
    quiet: the failed runs only."""

    def __init__(self, total: int, mode: str = "verbose") -> None:
        self.total, self.done = total, 0
        self.failed: list[str] = []
        self.mode = mode
        self.t0 = time.monotonic()
        self.drawn: float | None = None  # when the status line was last drawn

    @staticmethod
    def mode_of(opts: argparse.Namespace) -> str:
        if opts.quiet:
            return "quiet"
        if opts.verbose:
            return "verbose"
        try:
            terminal = sys.stderr is not None and sys.stderr.isatty()
        except (OSError, ValueError):
            terminal = False
        return "line" if terminal else "verbose"

    def report(self, task: RunTask, rec: Kept) -> None:
        self.done += 1
        if not rec.ok:
            self.failed.append(task.value)
        elapsed = time.monotonic() - self.t0
        left = elapsed / self.done * (self.total - self.done)
        status = "ok" if rec.ok else "FAILED"
        if self.mode == "verbose" or not rec.ok:
            note = f" [note: {'; '.join(rec.notes)}]" if rec.notes else ""
            cli.say(None, f"[{self.done}/{self.total}, failed {len(self.failed)}, "
                          f"{clock(elapsed)} elapsed, about {clock(left)} left] "
                          f"{Path(task.rundir).name}: {status} ({rec.summary}){note}")
        self.draw()

    def draw(self) -> None:
        """The status line, drawn again (on the terminal only)."""
        if self.mode != "line":
            return
        self.drawn = now = time.monotonic()
        elapsed = now - self.t0
        left = (f"about {clock(elapsed / self.done * (self.total - self.done))} left"
                if self.done else "time left not known yet")
        cli.status(f"{NAME}: {self.done}/{self.total} done, {len(self.failed)} failed, "
                   f"{rate(self.done, elapsed)}, {left}")

    def tick(self) -> None:
        """Between runs: the status line's clock, once a second."""
        if self.mode == "line" and (self.drawn is None or time.monotonic() - self.drawn >= 1):
            self.draw()

    def end(self) -> None:
        cli.end_status()


class Tally:
    """What the closing lines say of the runs that ended, without keeping
    their records: counts, the failed values, the first note in value order."""

    def __init__(self) -> None:
        self.ended = self.ok = 0
        self.picks = [0, 0, 0, 0]   # matched, carried, placeholder, Wout.dat of ok runs
        self.noted = 0
        self.first_note: tuple[int, str] | None = None  # (index, text)
        self.empty = 0              # runs whose scan selected no point

    def add(self, index: int, name: str, rec: Kept) -> None:
        self.ended += 1
        self.ok += rec.ok
        self.empty += rec.ok and rec.table_rows == 0
        if rec.ok and rec.matched is not None:
            # the counts of a pick that ran are all given
            counts: tuple[Any, ...] = (rec.matched, rec.carried, rec.placeholder, 1)
            for k, n in enumerate(counts):
                self.picks[k] += n
        if rec.notes:
            self.noted += 1
            if self.first_note is None or index < self.first_note[0]:
                self.first_note = (index, f"{name}: {'; '.join(rec.notes)}")


def closing(opts: argparse.Namespace, tasks: Sequence[RunTask], dirs: Any, tally: Tally,
            failed: list[str]) -> int:
    """The closing lines; the exit status of the runs."""
    if opts.pick:
        m, c, p, n = tally.picks
        cli.say(NAME, f"picks: {m} matched, {c} carried forward, {p} placeholder row(s) in "
                      f"{n} Wout.dat")
    if tally.noted and tally.first_note is not None:
        cli.say(NAME, f"floating-point notes in {tally.noted} run(s), first: "
                      f"{tally.first_note[1]} (see ws_sweep(1): the tables are unaffected)")
    if tally.empty * 2 > len(tasks):
        cli.say(NAME, f"{tally.empty} of {len(tasks)} value(s) selected no point (an empty "
                      "table): see where the scan selects points in ws_sweep(1)")
    failed_set = set(failed)
    failed_names = [dirs[v].name for v in opts.value_list if v in failed_set]
    if failed_names:
        cli.say(NAME, f"{len(tasks) - len(failed_names)} of {len(tasks)} run(s) succeeded; "
                      f"{len(failed_names)} failed: {', '.join(failed_names)}")
        return 1
    cli.say(NAME, f"all {len(tasks)} run(s) succeeded")
    return 0
