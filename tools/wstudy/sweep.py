"""ws_sweep: run rscan or ascan for many parameter values, each in its own
directory, optionally followed by rpick or apick, and gather the results of
the whole study into tables. Its manual page is ws_sweep(1)."""

import concurrent.futures
import decimal
import os
import re
import signal
import time
from pathlib import Path

from . import cli, files, programs, runs, tables
from .errors import UsageError
from .programs import SCANS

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

Values are exact decimals with at least two decimals (at most 40, and within
the binary32 range): 0.5 is typed as 0.50 and runs in alpha-0.50/ (or r-0.50/);
-1 runs in alpha-m1.00/.

Each pick row is counted as matched, carried forward or placeholder by
replaying the pick's passes on its table. A pick that ends because its table
ran out (status 2, end of file) is reported as table-ended, no failure.
Runs already complete in the output directory are skipped when their run.json
matches and every file it records is unchanged, so the same command resumes
an interrupted sweep; any other run is redone, saying why.

Programs: --bin DIR, else the build tree (build/release first) of the source
tree holding these tools, else PATH. Exit status: 0 all runs succeeded,
1 some run failed or a table could not be written, 2 the sweep cannot start
(usage, programs not found, output directory unusable or in use), 130
interrupted. See ws_sweep(1)."""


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
                    help=f"the N typed at the pick's prompt (default {runs.DEFAULT_PICK_N})")
    ap.add_argument("-j", "--jobs", metavar="J",
                    help="runs at the same time (default: the number of cores)")
    ap.add_argument("--bin", metavar="DIR",
                    help="directory holding the programs (a build tree works too)")
    ap.add_argument("-o", "--out", metavar="DIR", default=".",
                    help="where the run directories and tables are made (default: .)")
    ap.add_argument("--redo", action="store_true",
                    help="redo every run, also those already complete")
    ap.add_argument("--dry-run", action="store_true",
                    help="list the values and run directories, run nothing")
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
        else runs.DEFAULT_PICK_N
    if opts.jobs is None:
        try:
            opts.jobs = len(os.sched_getaffinity(0))
        except AttributeError:
            opts.jobs = os.cpu_count() or 1
    else:
        opts.jobs = integer(opts.jobs, "-j/--jobs", 1, 4096)
    opts.value_list = values
    # Paths are the caller's: resolved here, before anything changes directory.
    opts.out_text = opts.out
    opts.out = Path(opts.out).absolute()
    return opts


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


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def prepare_out(out, scan):
    """Makes the output directory; UsageError when it cannot hold a study."""
    if out.exists() and not out.is_dir():
        raise UsageError(f"-o {out}: not a directory")
    try:
        out.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        raise UsageError(f"-o {out}: cannot make the directory: {e.strerror or e}")
    if not os.access(out, os.W_OK | os.X_OK):
        raise UsageError(f"-o {out}: cannot write in it (permission denied)")
    # One study per output directory: its tables have one parameter column.
    for other in SCANS.values():
        if other.name != scan.name:
            try:
                found = any(out.glob(f"{other.parameter}-*/{runs.RECORD}"))
            except OSError:
                found = False
            if found:
                raise UsageError(f"{out} holds runs of {other.name}; give another -o for a "
                                 f"sweep of {scan.name}")


def main(argv):
    opts = parse_args(argv)
    scan = SCANS[opts.scan]
    out = opts.out
    dirs = {v: out / scan.dir_name(v) for v in opts.value_list}

    if opts.dry_run:
        for v in opts.value_list:
            cli.out(f"{v}\t{Path(opts.out_text) / dirs[v].name}")
        return 0

    names = [scan.name] + ([scan.pick] if opts.pick else [])
    progs, where = programs.locate(names, opts.bin)
    prepare_out(out, scan)
    try:
        with files.folder_lock(out):
            return _sweep(opts, scan, dirs, progs, where)
    except files.Locked as e:
        raise UsageError(f"{out} is in use by another sweep (process {e}); wait for it to "
                         "end or give another -o")
    except files.LockFailed as e:
        raise UsageError(f"-o {out}: {e}")


def plan(tasks, redo):
    """({value: outcome} of the runs kept, [tasks to run], [(value, why redone)])."""
    kept, todo, redone = {}, [], []
    for v, task in tasks.items():
        rec, why = (None, None) if redo else runs.load_verified(task)
        if rec is not None:
            try:
                rows, groups = runs.rows_of_run(task, rec)
            except OSError as e:
                rec, why = None, f"its tables cannot be read ({e.strerror or e})"
            else:
                kept[v] = runs.RunOutcome(rec, rows, groups, True, reused=True)
                continue
        todo.append(task)
        if why:
            redone.append((v, why))
    return kept, todo, redone


class Progress:
    """One line per finished run, with the time left."""

    def __init__(self, total):
        self.total, self.done, self.failed = total, 0, []
        self.t0 = time.monotonic()

    def report(self, task, rec):
        self.done += 1
        if not rec.ok:
            self.failed.append(task.value)
        elapsed = time.monotonic() - self.t0
        left = elapsed / self.done * (self.total - self.done)
        status = "ok" if rec.ok else "FAILED"
        note = f" [note: {'; '.join(rec.notes)}]" if rec.notes else ""
        cli.say(None, f"[{self.done}/{self.total}, failed {len(self.failed)}, "
                      f"{clock(elapsed)} elapsed, about {clock(left)} left] "
                      f"{Path(task.rundir).name}: {status} ({rec.summary}){note}")


def run_all(todo, width, progress):
    """Runs the tasks, up to width at a time; ({value: outcome}, interrupted)."""
    outcomes = {}
    old_term = signal.signal(signal.SIGTERM, _interrupt)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=width)
    interrupted = False
    try:
        futures = {pool.submit(runs.run_value, task): task for task in todo}
        for fut in concurrent.futures.as_completed(futures):
            task = futures[fut]
            try:
                outcome = fut.result()
            except runs.Interrupted:
                continue
            except Exception as e:  # a fault of the tool: one failed run, said so
                rec = runs.RunRecord(task.identity(), SCANS[task.scan].parameter, task.value,
                                     "", "", summary=f"internal error: {type(e).__name__}: {e}")
                outcome = runs.RunOutcome(rec, {}, [], False)
            outcomes[task.value] = outcome
            progress.report(task, outcome.record)
    except KeyboardInterrupt:
        interrupted = True
        runs.RUNNING.terminate_all()
        pool.shutdown(wait=True, cancel_futures=True)
    finally:
        signal.signal(signal.SIGTERM, old_term)
    pool.shutdown()
    return outcomes, interrupted


def _sweep(opts, scan, dirs, progs, where):
    out = opts.out
    versions = {n: programs.version_of(p) for n, p in progs.items()}
    tasks = {v: runs.RunTask(scan.name, v, str(dirs[v]), {n: str(p) for n, p in progs.items()},
                             versions, opts.pick, opts.pick_n) for v in opts.value_list}
    outcomes, todo, redone = plan(tasks, opts.redo)
    total = len(todo)
    what = f"{scan.name} then {scan.pick} (N={opts.pick_n})" if opts.pick else scan.name
    width = min(opts.jobs, total) or 1
    skipped = f"; {len(outcomes)} already complete, skipped" if outcomes else ""
    cli.say(NAME, f"{len(tasks)} value(s) of {scan.parameter}, {what}, {total} to run, up to "
                  f"{width} at a time, in {out}{skipped}; programs from {where}")
    for v, why in redone:
        cli.say(NAME, f"{dirs[v].name} is redone: {why}")

    progress = Progress(total)
    ran, interrupted = run_all(todo, width, progress)
    outcomes.update(ran)

    status = 0
    try:
        written = tables.write_study(out, scan.name, opts.pick, opts.value_list, outcomes)
        cli.say(NAME, f"results in {out}: {', '.join(written)}")
    except OSError as e:
        cli.say(NAME, f"cannot write the tables in {out}: {e.strerror or e}")
        status = 1
    records = {v: o.record for v, o in outcomes.items()}
    if interrupted:
        cli.say(NAME, f"interrupted: {sum(r.ok for r in records.values())} of {len(tasks)} "
                      "run(s) complete; the same command resumes the others")
        return 130
    return max(status, closing(opts, tasks, dirs, records, progress.failed))


def closing(opts, tasks, dirs, records, failed):
    """The closing lines; the exit status of the runs."""
    if opts.pick:
        counted = [r for r in records.values() if r.matched is not None]
        cli.say(NAME, f"picks: {sum(r.matched for r in counted)} matched, "
                      f"{sum(r.carried for r in counted)} carried forward, "
                      f"{sum(r.placeholder for r in counted)} placeholder row(s) in "
                      f"{len(counted)} Wout.dat")
    notes = [f"{dirs[v].name}: {'; '.join(records[v].notes)}" for v in opts.value_list
             if v in records and records[v].notes]
    if notes:
        cli.say(NAME, f"floating-point notes in {len(notes)} run(s), first: {notes[0]} "
                      "(see ws_sweep(1): the tables are unaffected)")
    failed_names = [dirs[v].name for v in opts.value_list if v in failed]
    if failed_names:
        cli.say(NAME, f"{len(tasks) - len(failed_names)} of {len(tasks)} run(s) succeeded; "
                      f"{len(failed_names)} failed: {', '.join(failed_names)}")
        return 1
    cli.say(NAME, f"all {len(tasks)} run(s) succeeded")
    return 0


def entry():
    cli.run(NAME, main)
