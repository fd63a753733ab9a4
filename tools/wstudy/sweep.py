"""ws_sweep: run rscan or ascan for many parameter values, each in its own
directory, optionally followed by rpick or apick, and gather the results of
the whole study into tables. Its manual page is ws_sweep(1)."""

import collections.abc
import concurrent.futures
import decimal
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
import time
from concurrent.futures.process import BrokenProcessPool
from pathlib import Path

from . import cli, files, manifest, native, programs, tables, workers
from .errors import UsageError
from .programs import SCANS
from .record import DEFAULT_PICK_N, RECORD, RunTask
from .resume import never_ran

NAME = "ws_sweep"
MIN_DECIMALS = 2
MAX_DECIMALS = 40
MAX_RUNS = 100000
INT32 = (-2**31, 2**31 - 1)
# The largest binary32 value: a value beyond it would be infinite at the prompt.
F32_MAX = decimal.Decimal("3.40282346638528859811704183484516925440e38")
NUMBER_RE = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z")
# Enough digits for any value the checks below let through, exactly.
CONTEXT = decimal.Context(prec=200, Emax=10**6, Emin=-10**6, traps=[
    decimal.InvalidOperation, decimal.Overflow, decimal.DivisionByZero])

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


# ---------------------------------------------------------------- values

def parse_decimal(text, what):
    if not NUMBER_RE.match(text):
        raise UsageError(f"{what} {text!r} is not a decimal number")
    d = decimal.Decimal(text)
    exp = d.as_tuple().exponent
    if -exp > MAX_DECIMALS and d != 0:
        raise UsageError(f"{what} {text!r} has more than {MAX_DECIMALS} decimals")
    if d.copy_abs() > F32_MAX:
        raise UsageError(f"{what} {text!r} is beyond the binary32 range the programs read "
                         "(largest 3.4028235e38)")
    return d


def decimals_of(d):
    return max(0, -d.as_tuple().exponent)


def format_value(d, places):
    """Fixed-point text of d with exactly `places` decimals (d has no more)."""
    q = d.quantize(decimal.Decimal(1).scaleb(-places), context=CONTEXT)
    # A minus sign stays, also on zero: -0 is another value for the programs.
    return format(q, "f")


def listed_values(texts):
    nums = [parse_decimal(t, "value") for t in texts]
    return [format_value(d, min(MAX_DECIMALS, max(MIN_DECIMALS, decimals_of(d)))) for d in nums]


def range_values(start_text, stop_text, step_text):
    start = parse_decimal(start_text, "start")
    stop = parse_decimal(stop_text, "stop")
    step = parse_decimal(step_text, "step")
    if step == 0:
        raise UsageError("step must not be zero")
    if CONTEXT.multiply(CONTEXT.subtract(stop, start), step) < 0:
        raise UsageError(f"a step of {step_text} never goes from {start_text} to {stop_text}")
    places = min(MAX_DECIMALS, max(MIN_DECIMALS, decimals_of(start), decimals_of(stop),
                                   decimals_of(step)))
    count = int(CONTEXT.divide(CONTEXT.subtract(stop, start), step)) + 1
    if count > MAX_RUNS:
        raise UsageError(f"the range gives {count} values, more than {MAX_RUNS}")
    return [format_value(CONTEXT.add(start, CONTEXT.multiply(k, step)), places)
            for k in range(count)]


# ---------------------------------------------------------------- command line

def parse_args(argv):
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


def shard_of(text, count):
    """(K, N) of --shard K/N; UsageError unless 1 <= K <= N and slice K holds
    a value."""
    m = re.fullmatch(r"\s*(\d{1,9})\s*/\s*(\d{1,9})\s*", text)
    if not m:
        raise UsageError(f"--shard {text!r} is not K/N (the K-th of N slices, e.g. 3/8)")
    k, n = int(m.group(1)), int(m.group(2))
    if n < 1 or not 1 <= k <= n:
        raise UsageError(f"--shard {text}: K must be 1 to N (N at least 1)")
    if k > count:
        raise UsageError(f"--shard {text}: slice {k} of {n} holds no value (there are "
                         f"{count} value(s))")
    return k, n


def integer(text, what, low, high):
    if not re.fullmatch(r"[+-]?\d{1,30}", text.strip()):
        raise UsageError(f"{what} {text!r} is not a whole number")
    v = int(text)
    if not low <= v <= high:
        raise UsageError(f"{what} {text} is out of range ({low} to {high})")
    return v


# ---------------------------------------------------------------- the sweep

def clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def prepare_out(out, scan):
    """Makes the output directory; UsageError when it cannot hold a study."""
    files.make_directory(out, f"-o {out}")
    if not os.access(out, os.W_OK | os.X_OK):
        raise UsageError(f"-o {out}: cannot write in it (permission denied)")
    # One study per output directory: its tables have one parameter column.
    for other in SCANS.values():
        if other.name != scan.name:
            try:
                found = any(out.glob(f"{other.parameter}-*/{RECORD}"))
            except OSError:
                found = False
            if found:
                raise UsageError(f"{out} holds runs of {other.name}; give another -o for a "
                                 f"sweep of {scan.name}")


def main(argv):
    if argv[:1] == ["merge"]:
        from . import merge
        return merge.main(argv[1:])
    if argv[:1] == ["status"]:
        from . import status
        return status.main(argv[1:])
    if argv[:1] in (["slurm"], ["parallel"]):
        from . import cluster
        return cluster.main(argv[0], argv[1:])
    opts = parse_args(argv)
    cli.set_quiet(opts.quiet)
    try:
        return _main(opts)
    finally:
        cli.set_quiet(False)
        cli.end_status()


def _main(opts):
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


def study_files():
    """The names of the files a sweep or merge writes in its folder."""
    names = {manifest.NAME, "summary.tsv", "rows.digests"}
    for scan in SCANS:
        names.update(f"{stem}.tsv" for stem in tables.long_form_headers(scan, True))
    return names


def clear_leftovers(folder, name=NAME):
    """Removes what a sweep or merge that was killed left in folder (its
    temporary tables and part folders), saying so."""
    removed = files.remove_leftovers(folder, files.leftovers(folder, study_files(), parts=True))
    if removed:
        shown = ", ".join(removed[:4]) + (", ..." if len(removed) > 4 else "")
        cli.info(name, f"removed {len(removed)} temporary file(s) and folder(s) that an ended "
                      f"sweep left in {folder}: {shown}")


def rate(done, seconds):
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

    def __init__(self, total, mode="verbose"):
        self.total, self.done, self.failed = total, 0, []
        self.mode = mode
        self.t0 = time.monotonic()
        self.drawn = None   # when the status line was last drawn

    @staticmethod
    def mode_of(opts):
        if opts.quiet:
            return "quiet"
        if opts.verbose:
            return "verbose"
        try:
            terminal = sys.stderr is not None and sys.stderr.isatty()
        except (OSError, ValueError):
            terminal = False
        return "line" if terminal else "verbose"

    def report(self, task, rec):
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

    def draw(self):
        """The status line, drawn again (on the terminal only)."""
        if self.mode != "line":
            return
        self.drawn = now = time.monotonic()
        elapsed = now - self.t0
        left = (f"about {clock(elapsed / self.done * (self.total - self.done))} left"
                if self.done else "time left not known yet")
        cli.status(f"{NAME}: {self.done}/{self.total} done, {len(self.failed)} failed, "
                   f"{rate(self.done, elapsed)}, {left}")

    def tick(self):
        """Between runs: the status line's clock, once a second."""
        if self.mode == "line" and (self.drawn is None or time.monotonic() - self.drawn >= 1):
            self.draw()

    def end(self):
        cli.end_status()


class _Signals:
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


class _Dirs:
    """{value: its run directory}, made when asked for, so that a sweep of
    many values holds only their texts."""

    def __init__(self, out, scan):
        self.out, self.scan = out, scan

    def __getitem__(self, value):
        return self.out / self.scan.dir_name(value)


class _Tasks(collections.abc.Sequence):
    """The RunTask of each value, made when asked for."""

    def __init__(self, scan, values, dirs, paths, versions, opts):
        self.scan, self.values, self.dirs = scan, values, dirs
        self.paths, self.versions, self.opts = paths, versions, opts

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        v, o = self.values[i], self.opts
        return RunTask(self.scan.name, v, str(self.dirs[v]), self.paths, self.versions,
                            o.pick, o.pick_n, o.compact)


def _sweep(opts, scan, dirs, progs, where, lock_fd=None):
    out = opts.out
    versions = {n: programs.version_of(p) for n, p in progs.items()}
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
        parts_dir = tempfile.mkdtemp(prefix=files.PARTS_PREFIX, dir=out)
    except OSError as e:
        raise UsageError(f"-o {out}: cannot make a directory in it: {e.strerror or e}")
    try:
        with _Signals() as signals:
            pool = Pool(width, signals, lock_fd)
            try:
                return _sweep_in(opts, scan, dirs, tasks, what, where, parts_dir, pool,
                                 signals)
            finally:
                pool.close()
    finally:
        shutil.rmtree(parts_dir, ignore_errors=True)


def _sweep_in(opts, scan, dirs, tasks, what, where, parts_dir, pool, signals):
    out = opts.out
    values = opts.value_list
    writer = tables.StudyWriter(out, scan.name, opts.pick, values)
    tally = Tally()
    lost = []

    def keep(i, rec, parts):
        writer.add(i, rec, parts)
        tally.add(i, dirs[values[i]].name, rec)

    todo, redone = [], []
    if opts.redo:
        todo = list(range(len(tasks)))
    else:
        compacts = {}

        def checked(done):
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
        why = {}

        def to_check():
            # A value that never ran has nothing to check: it is run.
            for i, t in enumerate(tasks):
                if never_ran(t):
                    todo.append(i)
                else:
                    yield i, t, parts_dir
        pool.map(workers.check, to_check(), checked, lambda job: lost.append(job[0]))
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

    def ran(done):
        if done.interrupted:
            return
        keep(done.index, done.record, done.parts)
        progress.report(tasks[done.index], done.record)

    def lost_run(job):
        lost.append(job[0])

    if not signals.caught and pool.broken is None:
        if total:
            progress.draw()
        pool.map(workers.run, ((i, tasks[i], parts_dir) for i in todo), ran, lost_run,
                 progress.tick)
        progress.end()

    status = 0
    if not gathered:
        writer.abort()
        cli.say(NAME, f"stopped while the complete runs were checked: the tables in {out} "
                      "are left as they were")
    else:
        try:
            written = writer.finish()
            cli.info(NAME, f"results in {out}: {', '.join(written)}")
        except OSError as e:
            cli.say(NAME, f"cannot write the tables in {out}: {e.strerror or e}")
            status = 1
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
    return max(status, closing(opts, tasks, dirs, tally, progress.failed))


class Tally:
    """What the closing lines say of the runs that ended, without keeping
    their records: counts, the failed values, the first note in value order."""

    def __init__(self):
        self.ended = self.ok = 0
        self.picks = [0, 0, 0, 0]   # matched, carried, placeholder, Wout.dat of ok runs
        self.noted = 0
        self.first_note = None      # (index, text)
        self.empty = 0              # runs whose scan selected no point

    def add(self, index, name, rec):
        self.ended += 1
        self.ok += rec.ok
        self.empty += rec.ok and rec.table_rows == 0
        if rec.ok and rec.matched is not None:
            for k, n in enumerate((rec.matched, rec.carried, rec.placeholder, 1)):
                self.picks[k] += n
        if rec.notes:
            self.noted += 1
            if self.first_note is None or index < self.first_note[0]:
                self.first_note = (index, f"{name}: {'; '.join(rec.notes)}")


def closing(opts, tasks, dirs, tally, failed):
    """The closing lines; the exit status of the runs."""
    if opts.pick:
        m, c, p, n = tally.picks
        cli.say(NAME, f"picks: {m} matched, {c} carried forward, {p} placeholder row(s) in "
                      f"{n} Wout.dat")
    if tally.noted:
        cli.say(NAME, f"floating-point notes in {tally.noted} run(s), first: "
                      f"{tally.first_note[1]} (see ws_sweep(1): the tables are unaffected)")
    if tally.empty * 2 > len(tasks):
        cli.say(NAME, f"{tally.empty} of {len(tasks)} value(s) selected no point (an empty "
                      "table): see where the scan selects points in ws_sweep(1)")
    failed = set(failed)
    failed_names = [dirs[v].name for v in opts.value_list if v in failed]
    if failed_names:
        cli.say(NAME, f"{len(tasks) - len(failed_names)} of {len(tasks)} run(s) succeeded; "
                      f"{len(failed_names)} failed: {', '.join(failed_names)}")
        return 1
    cli.say(NAME, f"all {len(tasks)} run(s) succeeded")
    return 0


def entry():
    cli.run(NAME, main)
