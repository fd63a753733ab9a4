"""ws_sweep: run rscan or ascan for many parameter values, each in its own
directory, optionally followed by rpick or apick, and gather the results of
the whole study into tables. Its manual page is ws_sweep(1)."""

from __future__ import annotations

import argparse
import collections.abc
import gc
import os
import signal
from pathlib import Path
from typing import Any, Iterator

from . import cli, files, manifest, native, programs, tables, workers
from .errors import UsageError
from .folder import clear_leftovers, prepare_out
from .pool import Pool, Signals
from .programs import SCANS, Scan
from .progress import NAME, Progress, Tally, closing
from .record import DEFAULT_PICK_N, RunTask
from .resume import never_ran
from .values import INT32, integer, listed_values, range_values, shard_of
from .workers import Done

EPILOG = """examples:
  ws_sweep rscan 0.5 0.75 1.0
  ws_sweep rscan --range 0.50 1.50 0.10 --pick -o runs-alpha
  ws_sweep ascan --range 0.10 1.10 0.10 --pick -N 50000 -j 4 -o runs-r
  ws_sweep rscan --range 0.50 1.50 0.10 --pick --shard 1/2 -o slice-1
  ws_sweep rscan --range 0.50 1.50 0.10 --pick --shard 2/2 -o slice-2
  ws_sweep merge runs-merged slice-1 slice-2

Values are exact decimals with at least two decimals (at most 40, and within
the binary32 range): 0.5 is typed as 0.50 and runs in alpha-0.50/ (or r-0.50/);
-1 runs in alpha-m1.00/.

Each pick row is counted as matched, carried forward or placeholder by
replaying the pick's passes on its table. A pick that ends because its table
ran out (status 2, end of file on W.dat, no other unit named) is reported
as table-ended, no failure.
Runs already complete in the output directory are skipped when their run.json
matches and every file it records is unchanged, so the same command resumes
an interrupted sweep; any other run is redone, saying why.

--shard K/N runs the K-th of N interleaved slices of the values, each slice
in its own -o folder (on the hosts or array tasks of a batch system);
"ws_sweep merge OUT DIR..." checks that the folders are the slices of one
sweep (same scan, values, N and program versions, each slice once) and
writes in OUT the same summary.tsv and tables as one sweep of all values.

Progress: on a terminal, one status line updated in place (values done and
failed, rate, time left), a failed run told on a line of its own; one line
per value with --verbose or when standard error is not a terminal; --quiet
leaves only the failures, the errors and the closing lines.

Other commands, each with its own --help:
  ws_sweep merge OUT DIR...          the slices' folders joined into one study
  ws_sweep slurm SWEEP-ARGS -o DIR --slices K
                                     an sbatch array script of K slices, with
                                     the merge as a job after them
  ws_sweep parallel SWEEP-ARGS -o DIR --slices K --hosts H1,H2
                                     the same for GNU parallel
  ws_sweep status DIR                a study's state: done, failed,
                                     incomplete, empty, or in use by a sweep

Programs: --bin DIR, else the build tree (build/release first) of the source
tree holding these tools, else PATH. Exit status: 0 all runs succeeded,
1 some run failed or a table could not be written, 2 the sweep cannot start
(usage, programs not found, output directory unusable or in use), 130
interrupted (SIGINT), 143 terminated (SIGTERM). See ws_sweep(1)."""


# ---------------------------------------------------------------- command line

def parse_args(argv: list[str]) -> argparse.Namespace:
    ap = cli.Parser(
        NAME,
        description="Run rscan or ascan for many parameter values, each in its own "
                    "directory, optionally followed by rpick or apick, and gather "
                    "summary.tsv and one long-form table per file kind.",
        epilog=EPILOG)
    ap.add_argument("scan", choices=sorted(SCANS), help="the scan program to run")
    ap.add_argument("values", nargs="*", metavar="VALUE",
                    help="parameter values (alpha for rscan, r for ascan)")
    ap.add_argument("--range", nargs=3, metavar=("START", "STOP", "STEP"),
                    help="values START, START+STEP, ... up to STOP (inclusive when reached)")
    ap.add_argument("--pick", action="store_true",
                    help="follow each scan with its pick program (rpick or apick)")
    ap.add_argument("-N", "--pick-n", metavar="N",
                    help=f"the N typed at the pick's prompt (default {DEFAULT_PICK_N})")
    ap.add_argument("-j", "--jobs", metavar="J",
                    help="runs at the same time (default: the number of cores)")
    ap.add_argument("--bin", metavar="DIR",
                    help="directory holding the programs (a build tree works too)")
    ap.add_argument("-o", "--out", metavar="DIR", default=".",
                    help="where the run directories and tables are made (default: .)")
    ap.add_argument("--redo", action="store_true",
                    help="redo every run, also those already complete")
    ap.add_argument("--compact", action="store_true",
                    help="keep of each complete run only its run.json (with the digests of "
                         "its files and of its rows) and its rows in the study's tables: "
                         "its files are removed once gathered")
    ap.add_argument("--shard", metavar="K/N",
                    help="run only the K-th of N interleaved slices of the values (values "
                         "K, K+N, K+2N, ...); ws_sweep merge joins the slices' folders")
    ap.add_argument("--dry-run", action="store_true",
                    help="list the values and run directories, run nothing")
    talk = ap.add_mutually_exclusive_group()
    talk.add_argument("-v", "--verbose", action="store_true",
                      help="one line per finished value, also on a terminal (where the "
                           "default is one status line updated in place)")
    talk.add_argument("-q", "--quiet", action="store_true",
                      help="only the failures, the errors and the closing lines")
    # Values may stand before or after the options.
    opts = ap.parse_intermixed_args(argv)

    if opts.range and opts.values:
        raise UsageError("give either a list of values or --range, not both")
    if opts.range:
        values = range_values(*opts.range)
    elif opts.values:
        values = listed_values(opts.values)
    else:
        raise UsageError("no values: give a list of values or --range START STOP STEP")
    seen, dups = set(), []
    for v in values:
        if v in seen:
            dups.append(v)
        seen.add(v)
    if dups:
        raise UsageError(f"value given twice: {', '.join(sorted(set(dups)))}")
    if opts.pick_n is not None and not opts.pick:
        raise UsageError("-N/--pick-n needs --pick")
    opts.pick_n = integer(opts.pick_n, "-N", *INT32) if opts.pick_n is not None \
        else DEFAULT_PICK_N
    if opts.jobs is None:
        try:
            opts.jobs = len(os.sched_getaffinity(0))
        except AttributeError:
            opts.jobs = os.cpu_count() or 1
    else:
        opts.jobs = integer(opts.jobs, "-j/--jobs", 1, 4096)
    opts.all_values = values
    opts.shard = shard_of(opts.shard, len(values)) if opts.shard is not None else (1, 1)
    k, n = opts.shard
    opts.value_list = values[k - 1::n]
    # Paths are the caller's: resolved here, before anything changes directory.
    opts.out_text = opts.out
    opts.out = Path(opts.out).absolute()
    return opts


# ---------------------------------------------------------------- the sweep


def collector_on() -> None:
    """Turns the garbage collector on (ws_sweep starts with it off), what the
    start made set aside for good: the workers forked after it then never
    walk (and copy) those objects."""
    gc.freeze()
    gc.enable()


def main(argv: list[str]) -> int:
    command = argv[0] if argv else ""
    if command in ("merge", "status", "slurm", "parallel"):
        collector_on()
        if command == "merge":
            from . import merge
            code: int = merge.main(argv[1:])
            return code
        if command == "status":
            from . import status
            return status.main(argv[1:])
        from . import cluster
        return cluster.main(command, argv[1:])
    opts = parse_args(argv)
    cli.set_quiet(opts.quiet)
    try:
        return _main(opts)
    finally:
        cli.set_quiet(False)
        cli.end_status()


def _main(opts: argparse.Namespace) -> int:
    scan = SCANS[opts.scan]
    out = opts.out
    dirs = _Dirs(out, scan)

    if opts.dry_run:
        for v in opts.value_list:
            cli.out(f"{v}\t{cli.shown(Path(opts.out_text) / dirs[v].name)}")
        return 0

    if opts.shard != (1, 1):
        cli.info(NAME, f"slice {opts.shard[0]} of {opts.shard[1]}: {len(opts.value_list)} of "
                       f"{len(opts.all_values)} value(s)")
    names = [scan.name] + ([scan.pick] if opts.pick else [])
    progs, where = programs.locate(names, opts.bin)
    prepare_out(out, scan)
    try:
        with files.folder_lock(out, lambda pid: cli.info(
                NAME, f"waiting for the worker processes of an ended sweep in {out} to end "
                      f"(process {pid or 'unknown'})")) as lock_fd:
            clear_leftovers(out)
            return _sweep(opts, scan, dirs, progs, where, lock_fd)
    except files.Locked as e:
        raise UsageError(f"{out} is in use by another sweep (process {e}); wait for it to "
                         "end or give another -o")
    except files.LockFailed as e:
        raise UsageError(f"-o {out}: {e}")


class _Dirs:
    """{value: its run directory}, made when asked for, so that a sweep of
    many values holds only their texts."""

    def __init__(self, out: Path, scan: Scan) -> None:
        self.out, self.scan = out, scan

    def __getitem__(self, value: str) -> Path:
        return self.out / self.scan.dir_name(value)


class _Tasks(collections.abc.Sequence[RunTask]):
    """The RunTask of each value, made when asked for."""

    def __init__(self, scan: Scan, values: list[str], dirs: _Dirs, paths: dict[str, str],
                 versions: dict[str, str], opts: argparse.Namespace) -> None:
        self.scan, self.values, self.dirs = scan, values, dirs
        self.paths, self.versions, self.opts = paths, versions, opts

    def __len__(self) -> int:
        return len(self.values)

    def __getitem__(self, i: Any) -> Any:
        v, o = self.values[i], self.opts
        return RunTask(self.scan.name, v, str(self.dirs[v]), self.paths, self.versions,
                       o.pick, o.pick_n, o.compact)


def _sweep(opts: argparse.Namespace, scan: Scan, dirs: _Dirs, progs: dict[str, Path],
           where: str, lock_fd: int | None = None) -> int:
    out = opts.out
    versions = programs.versions_of(progs)
    paths = {n: str(p) for n, p in progs.items()}
    values = opts.value_list
    tasks = _Tasks(scan, values, dirs, paths, versions, opts)
    what = f"{scan.name} then {scan.pick} (N={opts.pick_n})" if opts.pick else scan.name
    width = max(1, min(opts.jobs, len(tasks)))
    try:
        manifest.write(out, manifest.of_sweep(scan.name, opts.pick, opts.pick_n, versions,
                                              opts.all_values, opts.shard))
    except OSError as e:
        raise UsageError(f"-o {out}: cannot write {manifest.NAME} in it: {e.strerror or e}")
    try:
        parts_dir = files.new_directory(files.PARTS_PREFIX, out)
    except OSError as e:
        raise UsageError(f"-o {out}: cannot make a directory in it: {e.strerror or e}")
    try:
        with Signals() as signals:
            collector_on()
            pool = Pool(width, signals, lock_fd)
            try:
                return _sweep_in(opts, scan, dirs, tasks, what, where, parts_dir, pool,
                                 signals)
            finally:
                pool.close()
    finally:
        files.remove_tree(parts_dir)


def _sweep_in(opts: argparse.Namespace, scan: Scan, dirs: _Dirs, tasks: _Tasks, what: str,
              where: str, parts_dir: str, pool: Pool, signals: Signals) -> int:
    out = opts.out
    values = opts.value_list
    writer = tables.StudyWriter(out, scan.name, opts.pick, values)
    tally = Tally()
    lost: list[int] = []

    def keep(i: int, rec: Any, parts: dict[str, str]) -> None:
        writer.add(i, rec, parts)
        tally.add(i, dirs[values[i]].name, rec)

    todo: list[int] = []
    redone: list[int] = []
    if opts.redo:
        todo = list(range(len(tasks)))
    else:
        compacts: dict[int, Any] = {}

        def checked(done: Done) -> None:
            if done.interrupted:
                return
            if done.compact:
                compacts[done.index] = done.record
            elif done.record is not None:
                keep(done.index, done.record, done.parts)
            else:
                todo.append(done.index)
                if done.why:
                    redone.append(done.index)
                    why[done.index] = done.why
        why: dict[int, str] = {}

        def to_check() -> Iterator[tuple[int, RunTask, str]]:
            # A value that never ran has nothing to check: it is run. The
            # folder is listed once, so that a value without a directory
            # costs no look at the disk.
            try:
                present: set[str] | None = set(os.listdir(out))
            except OSError:
                present = None
            for i, v in enumerate(values):
                if present is not None and scan.dir_name(v) not in present:
                    todo.append(i)
                    continue
                t = tasks[i]
                if never_ran(t):
                    todo.append(i)
                else:
                    yield i, t, parts_dir
        pool.map(workers.check, to_check(), checked, lambda job: lost.append(job[0]),
                 background=writer.work)
        if compacts and not signals.caught:
            for i, rec, parts, bad in tables.rows_of_compact_runs(
                    out, scan.name, opts.pick, values, compacts, parts_dir):
                if bad is None:
                    keep(i, rec, parts)
                else:
                    todo.append(i)
                    redone.append(i)
                    why[i] = bad
        todo.sort()
        redone.sort()
    # Stopped before every complete run was gathered, the tables would lose
    # the rows of those not yet checked (of a compact run, its only copy):
    # the tables are then left as they were.
    gathered = not signals.caught and pool.broken is None
    total = len(todo)
    kept = tally.ended
    skipped = f"; {kept} already complete, skipped" if kept else ""
    if not signals.caught and pool.broken is None:
        cli.info(NAME, f"{len(tasks)} value(s) of {scan.parameter}, {what}, {total} to run, up "
                       f"to {max(1, min(opts.jobs, total))} at a time, in {out}{skipped}; "
                       f"programs from {where}; {native.described()}")
        for i in redone:
            cli.info(NAME, f"{dirs[values[i]].name} is redone: {why[i]}")

    progress = Progress(total, Progress.mode_of(opts))

    def ran(done: Done) -> None:
        if done.interrupted:
            return
        keep(done.index, done.record, done.parts)
        assert done.record is not None  # a run that ended has its record
        progress.report(tasks[done.index], done.record)

    def lost_run(job: tuple[Any, ...]) -> None:
        lost.append(job[0])

    if not signals.caught and pool.broken is None:
        if total:
            progress.draw()
        pool.map(workers.run, ((i, tasks[i], parts_dir) for i in todo), ran, lost_run,
                 progress.tick, last=True, background=writer.work)
        progress.end()

    unwritten = None    # why the tables could not be written
    if not gathered:
        writer.abort()
        cli.say(NAME, f"stopped while the complete runs were checked: the tables in {out} "
                      "are left as they were")
    else:
        try:
            written = writer.finish()
            cli.info(NAME, f"results in {out}: {', '.join(written)}")
        except OSError as e:
            unwritten = f"cannot write the tables in {out}: {e.strerror or e}"
    if unwritten is not None and (pool.broken is not None or signals.caught):
        cli.say(NAME, unwritten)
    if pool.broken is not None:
        cli.say(NAME, f"the worker processes ended ({pool.broken}): {tally.ended} of "
                      f"{len(tasks)} run(s) ended; the same command resumes the others")
        return 1
    if signals.caught:
        how = "terminated" if signals.signum == signal.SIGTERM else "interrupted"
        if not gathered:
            cli.say(NAME, f"{how} before the complete runs were all checked; the same "
                          "command resumes the sweep")
        else:
            cli.say(NAME, f"{how}: {tally.ok} of {len(tasks)} "
                          "run(s) complete; the same command resumes the others")
        return signals.status
    status = closing(opts, tasks, dirs, tally, progress.failed)
    if unwritten is not None:
        # Said after the closing lines, which tell only of the runs.
        cli.say(NAME, unwritten)
        return 1
    return status


def entry() -> None:
    # Its main closes every file it writes and waits for its workers.
    cli.run(NAME, main, teardown=False)
