"""One run of a study: its programs in its own directory, the replay of its
pick, its record (run.json) and its rows of the long-form tables.

run_value() does the whole work of one value from plain inputs (a RunTask)
to plain outputs (a RunOutcome), so it can run in any process: its rows of
the long-form tables go to part files named by the caller, never through
the memory of the process that gathers them."""

import dataclasses
import datetime
import errno
import json
import mmap
import os
import re
import socket
import subprocess
import sys
import signal
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import files, native
from .programs import PICK_OUTPUT, PICK_TABLE, SCANS

DEFAULT_PICK_N = 50000
RECORD = "run.json"
# The one diagnostic of a pick whose table ran out and that lost nothing:
# end of file on unit 1 (W.dat) and no other unit named (a failure of
# Wout.dat is added as "; unit 2 (Wout.dat): ...").
TABLE_ENDED_RE = re.compile(r"[ar]pick: [^;]*\bunit 1 \(W\.dat\), line \d+: end of file")
NOTE_RE = re.compile(r"floating-point exceptions raised during the run: (.*)")
ROWS_RE = re.compile(r"number of rows=\s*(-?\d+)")

# The outcomes of a pick, as summary.tsv spells them.
PICK_OUTCOMES = ("completed", "table-ended", "empty-table", "no-table", "not-run", "failed")


@dataclass(frozen=True)
class RunTask:
    scan: str               # rscan or ascan
    value: str              # the parameter as typed
    rundir: str             # absolute path of the run directory
    programs: dict          # {program: absolute path}
    versions: dict          # {program: its --version line}
    pick: bool
    n: int                  # the N typed at the pick's prompt
    compact: bool = False   # drop the run's files once its rows are gathered

    def identity(self):
        """What a complete record must agree on for the run to be kept."""
        return {"scan": self.scan, "value": self.value, "pick": self.pick,
                "N": self.n if self.pick else None,
                "versions": {p: self.versions[p] for p in sorted(self.programs)}}


@dataclass
class Step:
    program: str
    path: str
    version: str
    input: str
    start: str
    seconds: float = 0.0
    status: int = None      # the exit status, negative for a signal; None: not started
    stdout: str = ""
    stderr: str = ""
    error: str = None       # why it could not be started


@dataclass
class RunRecord:
    identity: dict
    parameter: str
    value: str
    host: str
    start: str
    seconds: float = 0.0
    ok: bool = False
    status: str = "failed"  # ok or failed
    summary: str = ""
    scan_rows: int = None   # the count the scan printed
    table_rows: int = None  # the rows of its table
    pick_outcome: str = "NA"
    pick_rows: int = None
    matched: int = None
    carried: int = None
    placeholder: int = None
    notes: list = field(default_factory=list)
    kinds: list = None      # the kind of each row of Wout.dat
    steps: list = field(default_factory=list)
    files: dict = field(default_factory=dict)  # {name: {"size", "sha256"}} of every file
    # A compact run (--compact) keeps only run.json: its files are dropped
    # once its rows are gathered (their digests kept here), and its rows of
    # each long-form table are checked by their digests when it is resumed.
    compact: bool = False
    dropped: dict = field(default_factory=dict)
    rows: dict = field(default_factory=dict)   # {table stem: {"size", "sha256"}}

    def to_json(self):
        return json.dumps(dataclasses.asdict(self), indent=1) + "\n"

    @classmethod
    def from_json(cls, text):
        """The record in text; ValueError when it is not one."""
        data = json.loads(text)
        if not isinstance(data, dict):
            raise ValueError("not an object")
        names = {f.name for f in dataclasses.fields(cls)}
        if not names.issuperset(data) or not {"identity", "parameter", "value"} <= set(data):
            raise ValueError("not the fields of a run record")
        steps = data.get("steps") or []
        if not isinstance(steps, list) or not all(isinstance(s, dict) for s in steps):
            raise ValueError("steps are not records")
        step_names = {f.name for f in dataclasses.fields(Step)}
        if not all(step_names.issuperset(s) for s in steps):
            raise ValueError("steps are not records")
        rec = cls(**{k: v for k, v in data.items() if k != "steps"})
        rec.steps = [Step(**s) for s in steps]
        if not isinstance(rec.identity, dict) or not isinstance(rec.value, str) \
                or not isinstance(rec.parameter, str) or not isinstance(rec.ok, bool):
            raise ValueError("not the fields of a run record")
        for digests in (rec.files, rec.dropped, rec.rows):
            if not isinstance(digests, dict) or not all(
                    isinstance(v, dict) for v in digests.values()):
                raise ValueError("files are not digests")
        if not isinstance(rec.compact, bool):
            raise ValueError("not the fields of a run record")
        if rec.kinds is not None and not (isinstance(rec.kinds, list) and all(
                k in ("matched", "carried", "placeholder") for k in rec.kinds)):
            raise ValueError("kinds are not kinds of rows")
        counts = (rec.scan_rows, rec.table_rows, rec.pick_rows, rec.matched, rec.carried,
                  rec.placeholder)
        if not all(c is None or (isinstance(c, int) and not isinstance(c, bool))
                   for c in counts):
            raise ValueError("counts are not numbers")
        if not isinstance(rec.notes, list) or not all(isinstance(n, str) for n in rec.notes):
            raise ValueError("notes are not texts")
        if not isinstance(rec.pick_outcome, str) or not isinstance(rec.status, str):
            raise ValueError("not the fields of a run record")
        if rec.pick_outcome not in PICK_OUTCOMES + ("NA",) or rec.status not in ("ok", "failed"):
            raise ValueError("its outcome is not one a run has")
        if not all(isinstance(x, str) for x in (rec.host, rec.start, rec.summary)):
            raise ValueError("not the fields of a run record")
        if not _seconds(rec.seconds):
            raise ValueError("its seconds are not a duration")
        for digests in (rec.files, rec.dropped, rec.rows):
            if not all(isinstance(k, str) and _digest(v) for k, v in digests.items()):
                raise ValueError("files are not digests")
        for st in rec.steps:
            if not all(isinstance(x, str) for x in (st.program, st.path, st.version, st.input,
                                                     st.start, st.stdout, st.stderr)) \
                    or not _seconds(st.seconds) \
                    or not (st.status is None or _integer(st.status)) \
                    or not (st.error is None or isinstance(st.error, str)):
                raise ValueError("steps are not records")
        return rec


def _integer(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _seconds(v):
    return (_integer(v) or isinstance(v, float)) and 0 <= v < float("inf")


def _digest(d):
    return isinstance(d, dict) and set(d) == {"size", "sha256"} and _integer(d["size"]) \
        and 0 <= d["size"] < 1 << 63 and isinstance(d["sha256"], str) \
        and re.fullmatch(r"[0-9a-f]{64}", d["sha256"]) is not None


def read_record(path):
    """(the record in the run.json at path, None), or (None, why it is no
    record that can be used): whatever its size, bytes, depth or types."""
    try:
        data = files.read_small(path)
    except OSError as e:
        return None, f"its {RECORD} cannot be read ({e.strerror or e})"
    try:
        return RunRecord.from_json(data.decode("utf-8")), None
    except UnicodeDecodeError:
        why = "not UTF-8 text"
    except RecursionError:
        why = "nested too deeply"
    except MemoryError:
        why = "too large to read"
    except (ValueError, TypeError, KeyError, AttributeError, OverflowError) as e:
        why = str(e) if not isinstance(e, json.JSONDecodeError) else f"not JSON: {e.msg}"
    return None, f"its {RECORD} is not a run record ({why})"


def output_bytes(text):
    """The bytes of a program's .out or .err file, written from the text its
    step keeps."""
    return text.encode("ascii", "replace")


@dataclass
class RunOutcome:
    record: RunRecord
    parts: dict             # {long-form table stem: path of the run's rows of it}
    written: bool           # whether run.json was written
    reused: bool = False    # a complete run kept from before


# ---------------------------------------------------------------- stopping

class Interrupted(Exception):
    pass


class _Stop:
    """In each process that runs programs: whether the sweep is stopping, the
    program running now, so a signal can end it, whether a job is under way,
    and the pid of the sweep's main process (None: this is it)."""
    stopping = False
    current = None
    busy = False
    main_pid = None


def orphaned():
    """Whether the sweep's main process has ended (a worker only)."""
    return _Stop.main_pid is not None and os.getppid() != _Stop.main_pid


def set_busy(busy):
    _Stop.busy = busy


def stop(signum=None, frame=None):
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


def stopping():
    return _Stop.stopping


def install_stop(main_pid=None):
    _Stop.main_pid = main_pid
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, stop)


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def _run_program(name, prog, version, cwd, answer):
    """Runs prog in cwd typing answer; its output is kept in the step (and in
    name.out and name.err) whatever the disk allows."""
    if _Stop.stopping:
        raise Interrupted()
    step = Step(name, str(prog), version, answer, now_utc())
    t0 = time.monotonic()
    env = dict(os.environ, WS_THREADS="1")
    try:
        proc = subprocess.Popen([str(prog)], cwd=cwd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    except OSError as e:
        step.error = e.strerror or str(e)
        return step
    _Stop.current = proc
    try:
        if _Stop.stopping:  # a signal between the start and the line above
            proc.terminate()
        out, err = proc.communicate(answer.encode("ascii"))
    finally:
        _Stop.current = None
    if _Stop.stopping:
        raise Interrupted()
    step.seconds = round(time.monotonic() - t0, 3)
    step.status = proc.returncode
    step.stdout = out.decode("ascii", "replace")
    step.stderr = err.decode("ascii", "replace")
    return step


def _table_ended(stderr):
    """Whether a pick's status 2 is its table running out and nothing else:
    its diagnostic is end of file on W.dat, naming no other unit."""
    lines = [l.strip() for l in stderr.splitlines() if l.strip()]
    diagnostics = [l for l in lines if not NOTE_RE.search(l)]
    return len(diagnostics) == 1 and TABLE_ENDED_RE.fullmatch(diagnostics[0]) is not None


def _first_line(text):
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ""


def _what_failed(step):
    if step.error:
        return f"{step.program} could not be run: {step.error}"
    how = (f"was killed by signal {-step.status}" if step.status < 0
           else f"ended with status {step.status}")
    why = _first_line(step.stderr)
    return f"{step.program} {how}" + (f": {why}" if why else "")


def _count_lines(path):
    try:
        return files.count_lines(path)
    except OSError:
        return None


def _run_files(scan, pick):
    """Every file a run of scan (and pick) leaves in its directory."""
    names = list(scan.files)
    if pick:
        if PICK_TABLE not in names:
            names.append(PICK_TABLE)
        names.append(PICK_OUTPUT)
    progs = [scan.name] + ([scan.pick] if pick else [])
    return names + [f"{p}.{s}" for p in progs for s in ("out", "err")]


class _Run:
    """The state of one run while run_value works on it."""

    def __init__(self, task, parts_prefix=None):
        self.task = task
        self.parts_prefix = parts_prefix
        self.scan = SCANS[task.scan]
        self.dir = Path(task.rundir)
        self.rec = RunRecord(identity=task.identity(), parameter=self.scan.parameter,
                             value=task.value, host=socket.gethostname(), start=now_utc(),
                             pick_outcome="not-run" if task.pick else "NA")
        self.t0 = time.monotonic()
        self.parts = []     # what the run did, in order; the cause of a failure last
        self.problems = []  # what went wrong around it (output files not written)

    def prepare(self):
        """A clean run directory: no record and no file of an earlier run."""
        if self.dir.is_symlink():
            self.parts.append("the run directory is a symlink: refusing to run in what it "
                              "points to")
            return False
        try:
            self.dir.mkdir(parents=True, exist_ok=True)
            files.remove(self.dir / RECORD)  # first, so an interrupted redo stays incomplete
            for name in _run_files(self.scan, True):
                files.remove(self.dir / name)
        except OSError as e:
            self.parts.append(f"cannot prepare the run directory: {e.strerror or e}")
            return False
        return True

    def step(self, name, answer):
        """Runs one program; its output is kept in the record and beside it."""
        step = _run_program(name, self.task.programs[name], self.task.versions[name],
                            self.dir, answer)
        for suffix, text in (("out", step.stdout), ("err", step.stderr)):
            try:
                files.write_bytes(self.dir / f"{step.program}.{suffix}", output_bytes(text))
            except OSError as e:
                self.problems.append(f"cannot write {step.program}.{suffix}: "
                                     f"{e.strerror or e}")
        m = NOTE_RE.search(step.stderr)
        if m:
            self.rec.notes.append(f"{step.program}: {m.group(1).strip()}")
        self.rec.steps.append(step)
        return step

    def scan_step(self):
        scan, rec = self.scan, self.rec
        step = self.step(scan.name, f"{self.task.value}\n")
        if step.error or step.status != 0:
            self.parts.append(_what_failed(step))
            return False
        m = ROWS_RE.search(step.stdout)
        rec.scan_rows = int(m.group(1)) if m else None
        rec.table_rows = _count_lines(self.dir / scan.table)
        self.parts.append(f"{scan.name} " + (f"{m.group(1)} rows" if m else "ok")
                          + f" ({rec.table_rows} in {scan.table})")
        return True

    def pick_step(self):
        """Runs the pick on the scan's table; None when it was rightly not run."""
        scan, rec = self.scan, self.rec
        table = self.dir / PICK_TABLE
        if scan.table != PICK_TABLE:
            try:
                files.copy_file(self.dir / scan.table, table)
            except OSError as e:
                self.parts.append(f"cannot copy {scan.table} to {PICK_TABLE}: "
                                  f"{e.strerror or e}")
                return False
        if not table.is_file():
            rec.pick_outcome = "no-table"
            self.parts.append(f"{scan.pick} not run: there is no {PICK_TABLE} in {self.dir}")
            return False
        if table.stat().st_size == 0:
            rec.pick_outcome = "empty-table"
            self.parts.append(f"{scan.pick} not run: {PICK_TABLE} is empty ({scan.name} "
                              "selected no point)")
            return None
        step = self.step(scan.pick, f"{self.task.value} {self.task.n}\n")
        if not step.error and step.status == 0:
            rec.pick_outcome = "completed"
        elif not step.error and step.status == 2 and _table_ended(step.stderr):
            rec.pick_outcome = "table-ended"
        else:
            rec.pick_outcome = "failed"
            self.parts.append(_what_failed(step))
            return False
        return True

    def account_picks(self):
        """Replays the pick and tells its rows apart; False when the replay
        does not give the Wout.dat written."""
        scan, rec = self.scan, self.rec
        try:
            with open(self.dir / PICK_TABLE, "rb") as table:
                out = self.dir / PICK_OUTPUT
                actual = files.read_table_lines(out) if out.is_file() else []
                lines, kinds, _ = replay_from(scan.pick, table, self.task.n)
        except OSError as e:
            self.parts.append(f"cannot read back the tables of {scan.pick}: {e.strerror or e}")
            return False
        rec.pick_rows = len(actual)
        said = rec.pick_outcome.replace("-", " ")
        if lines != actual:
            self.parts.append(f"{scan.pick} {said}, but its {len(actual)} rows in {PICK_OUTPUT} "
                              "are not what its passes give: cannot account for them")
            return False
        rec.kinds = kinds
        rec.matched, rec.carried, rec.placeholder = (
            kinds.count(k) for k in ("matched", "carried", "placeholder"))
        n = len(kinds)
        text = f"{scan.pick} {said}: {rec.matched} of {n} passes matched"
        if n and rec.placeholder == n:
            text += f": {PICK_OUTPUT} holds placeholders only"
        elif rec.carried or rec.placeholder:
            text += f", {rec.carried} carried forward, {rec.placeholder} placeholders"
        self.parts.append(text)
        return True

    def finish(self, ok, record=True):
        """The outcome: the record, with the digests of a complete run's files,
        written last as run.json; the run's rows when it is complete."""
        rec = self.rec
        if ok and not self.problems:
            for name in _run_files(self.scan, self.task.pick):
                p = self.dir / name
                if os.path.lexists(p):
                    try:
                        rec.files[name] = files.digest(p)
                    except OSError as e:
                        self.problems.append(f"cannot read {name}: {e.strerror or e}")
        rec.ok = ok and not self.problems
        rec.status = "ok" if rec.ok else "failed"
        if not rec.ok:
            rec.files = {}
        rec.summary = "; ".join(self.parts + self.problems)
        rec.seconds = round(time.monotonic() - self.t0, 3)
        parts = {}
        if rec.ok and record and self.parts_prefix is not None:
            # The run's rows first, so that its record holds their digests:
            # a merge checks the tables of its folder against them.
            try:
                parts = write_parts(self.task, rec, self.parts_prefix)
                rec.rows = {stem: files.digest(path) for stem, path in parts.items()}
            except OSError as e:
                rec.ok, rec.status = False, "failed"
                rec.summary += f"; cannot gather its rows: {e.strerror or e}"
                rec.files, rec.rows = {}, {}
                parts = self._drop(parts)
        written = False
        if record:
            try:
                files.write_text(self.dir / RECORD, rec.to_json())
                written = True
            except OSError as e:
                rec.summary += f"; {RECORD} not written: {e.strerror or e}"
                rec.ok, rec.status = False, "failed"
                parts = self._drop(parts)
        if rec.ok and written and self.task.compact and parts:
            try:
                self.compact(parts)
            except OSError as e:
                rec.ok, rec.status = False, "failed"
                rec.summary += f"; cannot gather its rows: {e.strerror or e}"
                parts = self._drop(parts)
        return RunOutcome(rec, parts, written)

    @staticmethod
    def _drop(parts):
        for path in parts.values():
            try:
                os.unlink(path)
            except OSError:
                pass
        return {}

    def compact(self, parts):
        """Keeps only run.json: the digests of the run's rows and of its
        files go in it, then the files are removed."""
        rec = self.rec
        rec.dropped, rec.files, rec.compact = rec.files, {}, True
        files.write_text(self.dir / RECORD, rec.to_json())
        for name in rec.dropped:
            files.remove(self.dir / name)


def run_value(task, parts_prefix=None):
    """The whole run of one value, from a RunTask to its RunOutcome: the
    programs, the replay of the pick, the record (run.json, written last and
    holding the run's true outcome) and, given a parts_prefix, the run's rows
    of the long-form tables written to parts_prefix.STEM."""
    run = _Run(task, parts_prefix)
    if not run.prepare():
        return run.finish(False, record=run.dir.is_dir() and not run.dir.is_symlink())
    if not run.scan_step():
        return run.finish(False)
    if not task.pick:
        return run.finish(True)
    picked = run.pick_step()
    if picked is None:
        return run.finish(True)
    if not picked:
        return run.finish(False)
    return run.finish(run.account_picks())


# ---------------------------------------------------------------- records

_ABSENT = (1 << 64) - 1     # the size of a table a Kept run has no digest of


class Kept:
    """What the sweep's main process keeps of a run's record until its line
    of summary.tsv is written and its counts are tallied: the fields of that
    line, and the digests of its rows of the long-form tables, in the order
    of the study's stems, packed in one bytes object, 40 bytes a table. A
    few hundred bytes a run, so that a resume of 100,000 runs holds tens of
    MB, not a record each."""

    __slots__ = ("ok", "status", "scan_rows", "table_rows", "pick_outcome", "pick_rows",
                 "matched", "carried", "placeholder", "seconds", "notes", "summary",
                 "_digests")

    def __init__(self, rec, stems, summary=True):
        self.ok, self.status = rec.ok, sys.intern(rec.status)
        self.scan_rows, self.table_rows = rec.scan_rows, rec.table_rows
        self.pick_outcome, self.pick_rows = sys.intern(rec.pick_outcome), rec.pick_rows
        self.matched, self.carried, self.placeholder = rec.matched, rec.carried, rec.placeholder
        self.seconds, self.notes = rec.seconds, tuple(rec.notes)
        self.summary = rec.summary if summary else None
        packed = bytearray()
        for stem in stems:
            d = rec.rows.get(stem) if isinstance(rec.rows, dict) else None
            try:
                size, sha = int(d["size"]), bytes.fromhex(d["sha256"])
            except (TypeError, KeyError, ValueError):
                size, sha = _ABSENT, bytes(32)
            if len(sha) != 32 or not 0 <= size < _ABSENT:
                size, sha = _ABSENT, bytes(32)
            packed += size.to_bytes(8, "little") + sha
        self._digests = bytes(packed)

    def rows_digest(self, k):
        """The digest of its rows of the k-th table of the stems it was made
        with ({"size", "sha256"}), or None."""
        entry = self._digests[40 * k:40 * k + 40]
        if len(entry) != 40:
            return None
        size = int.from_bytes(entry[:8], "little")
        return None if size == _ABSENT else {"size": size, "sha256": entry[8:].hex()}


def never_ran(task):
    """Whether the run of task has no record at all (load_verified would say
    so without reading anything)."""
    rundir = Path(task.rundir)
    return not rundir.is_symlink() and not os.path.lexists(rundir / RECORD)


def load_verified(task):
    """(record, None) for a complete run whose files are all as recorded, or
    (None, why it is redone), why being None when it never ran."""
    rundir = Path(task.rundir)
    path = rundir / RECORD
    if rundir.is_symlink():
        return None, "the run directory is a symlink"
    if not os.path.lexists(path):
        return None, None
    rec, why = read_record(path)
    if rec is None:
        return None, why
    want = task.identity()
    if rec.identity != want:
        have = rec.identity if isinstance(rec.identity, dict) else {}
        diff = [k for k in want if have.get(k) != want[k]]
        names = {"versions": "program version", "N": "N", "value": "value",
                 "pick": "choice of --pick", "scan": "scan"}
        return None, f"it was made with another {', '.join(names[k] for k in diff) or 'identity'}"
    if not rec.ok:
        return None, "its recorded run failed"
    if rec.compact:
        # Its rows are checked against the study's tables by the sweep.
        if not rec.rows:
            return None, f"its {RECORD} records no digests of its rows"
        why = _derived_check(task, rec)
        return (None, why) if why else (rec, None)
    if not rec.files:
        return None, f"its {RECORD} records no file digests"
    expected = [n for n in _run_files(SCANS[task.scan], task.pick)]
    for name in expected:
        if name not in rec.files and os.path.lexists(rundir / name):
            return None, f"{name} is not in its record"
    for name, digest in rec.files.items():
        if name not in expected:
            return None, f"its {RECORD} records a file {name!r} that no run makes"
        why = files.change_of(rundir / name, digest)
        if why:
            return None, why
    why = _derived_check(task, rec)
    if why:
        return None, why
    return rec, None


def _outputs(task, rec):
    """{program: (stdout, stderr)} of the run, as its verified files hold
    them: its .out and .err files, or for a compact run the texts of its
    steps, checked against the digests of the files it dropped. ValueError
    saying why when they do not agree."""
    rundir = Path(task.rundir)
    out = {}
    progs = [task.scan] + ([SCANS[task.scan].pick] if task.pick else [])
    steps = {st.program: st for st in rec.steps}
    for prog in progs:
        texts = []
        for suffix in ("out", "err"):
            name = f"{prog}.{suffix}"
            recorded = (rec.dropped if rec.compact else rec.files).get(name)
            if recorded is None:
                texts = None
                break
            if rec.compact:
                st = steps.get(prog)
                data = output_bytes((st.stdout if suffix == "out" else st.stderr)
                                    if st is not None else "")
                if st is None or files.digest_of(data) != recorded:
                    raise ValueError(f"the output of {prog} it records is not its {name}")
            else:
                try:
                    data = files.read_small(rundir / name)
                except OSError as e:
                    raise ValueError(f"{name} cannot be read ({e.strerror or e})")
            texts.append(data.decode("ascii", "replace"))
        if texts is not None:
            out[prog] = tuple(texts)
    return out


def _derived_check(task, rec):
    """Why the fields of a complete record that the tables show are not
    those its verified files give, or None. The counts of a compact run's
    rows are checked where its rows are read (tables.rows_of_compact_runs)."""
    scan = SCANS[task.scan]
    try:
        outputs = _outputs(task, rec)
    except ValueError as e:
        return str(e)
    if scan.name not in outputs:
        return f"its {RECORD} records no output of {scan.name}"
    got = {"status": "ok"}
    m = ROWS_RE.search(outputs[scan.name][0])
    got["scan_rows"] = int(m.group(1)) if m else None
    notes = []
    for prog, (_, err) in outputs.items():
        n = NOTE_RE.search(err)
        if n:
            notes.append(f"{prog}: {n.group(1).strip()}")
    got["notes"] = notes
    rundir = Path(task.rundir)
    if not rec.compact:
        got["table_rows"] = _count_lines(rundir / scan.table)
    if not task.pick:
        got.update(pick_outcome="NA", pick_rows=None, matched=None, carried=None,
                   placeholder=None, kinds=None)
    elif scan.pick not in outputs:
        got.update(pick_outcome="empty-table", pick_rows=None, matched=None, carried=None,
                   placeholder=None, kinds=None)
        if not rec.compact and not _empty(rundir / PICK_TABLE):
            return f"its {RECORD} records no run of {scan.pick}, but {PICK_TABLE} is not empty"
    else:
        err = outputs[scan.pick][1]
        diagnostics = [l for l in err.splitlines() if l.strip() and not NOTE_RE.search(l)]
        got["pick_outcome"] = ("table-ended" if _table_ended(err) else
                               "completed" if not diagnostics else "failed")
        if not rec.compact:
            try:
                with open(rundir / PICK_TABLE, "rb") as table:
                    lines, kinds, _ = replay_from(scan.pick, table, task.n)
                actual = files.read_table_lines(rundir / PICK_OUTPUT)
            except OSError as e:
                return f"its tables cannot be read back ({e.strerror or e})"
            if lines != actual:
                return f"its {PICK_OUTPUT} is not what the passes of {scan.pick} give"
            got.update(pick_rows=len(actual), kinds=kinds,
                       **{k: kinds.count(k) for k in ("matched", "carried", "placeholder")})
    for name, value in got.items():
        have = getattr(rec, name)
        if name == "notes":
            have = list(have)
        if have != value:
            if name == "kinds":
                return f"its {RECORD} records kinds of rows that its passes do not give"
            return (f"its {RECORD} records {name} {_shown_field(have)}, its files give "
                    f"{_shown_field(value)}")
    return None


def _shown_field(v):
    if v is None:
        return "none"
    if isinstance(v, list):
        return repr("; ".join(map(str, v)))
    return repr(v) if isinstance(v, str) else str(v)


def _empty(path):
    try:
        return os.stat(path).st_size == 0
    except OSError:
        return False


def _fields(line):
    """The fields of a line of a table, tab-separated; a field of asterisks
    (a value too wide for it) becomes nan."""
    fields = line.split()
    if "*" in line:
        fields = ["nan" if f.startswith("*") else f for f in fields]
    return "\t".join(fields)


def _lines(path):
    """The lines of a table, one at a time, as the replay reads them."""
    with open(path, "rb") as f:
        for raw in f:
            yield raw.decode("ascii", errors="replace").rstrip("\r\n")


def _compiled(call, *args):
    """A call of the compiled rows; its failure is an OSError, as one of the
    files would be."""
    try:
        return call(*args)
    except MemoryError:
        raise OSError(errno.ENOMEM, f"{os.strerror(errno.ENOMEM)} (in the compiled rows)")


def _int64(n):
    """N within the int64 the compiled replay takes: beyond int32 the
    passes end as at its bounds (see tools/rows)."""
    return min(max(n, native.INT64[0]), native.INT64[1])


def replay_table(pick, data, n):
    """(the lines of Wout.dat, their kinds, how the passes ended) of pick on
    a W.dat of these bytes and this N, by the programs' own pick core."""
    return _compiled(native.required().replay, pick, data, _int64(n))


def replay_from(pick, table, n):
    """replay_table of the W.dat open in table (a binary stream); OSError
    when it cannot be read."""
    return _compiled(native.required().replay_from, pick, table, _int64(n))


def _write_rows(compiled, source, value, target):
    """The rows of the table open in source written to target by the
    compiled rows, straight from file to file."""
    _compiled(getattr(native.required(), compiled), source, value, target)


def write_parts(task, rec, prefix):
    """Writes the run's rows of each table to prefix.STEM, a new file;
    {stem: path}. OSError when a table cannot be read or a part written.
    The compiled rows go from each table's file straight to its part, so
    the process holds no table as Python objects."""
    scan = SCANS[task.scan]
    rundir = Path(task.rundir)
    parts = {}
    v = task.value + "\t"
    for name in scan.files:
        stem, source = name[:-4], rundir / name
        path = f"{prefix}.{stem}"
        if not source.is_file():    # no rows
            with open(path, "xb"):
                parts[stem] = path
            continue
        with open(source, "rb") as src, open(path, "xb") as f:
            parts[stem] = path
            _write_rows("table_rows_to", src, task.value, f)
    if not task.pick:
        return _shown_parts(parts)
    wout, path = rundir / PICK_OUTPUT, f"{prefix}.Wout"
    with open(path, "x", encoding="ascii", errors="replace", newline="\n") as f:
        parts["Wout"] = path
        if rec.kinds is not None and wout.is_file():
            for line, kind in zip(_lines(wout), rec.kinds):
                f.write(v + _fields(line) + "\t" + kind + "\n")
    path = f"{prefix}.groups"
    with open(rundir / scan.table, "rb") as src, open(path, "xb") as f:
        parts["groups"] = path
        _write_rows("group_rows_to", src, task.value, f)
    return _shown_parts(parts)


# A byte that no field of a table may hold as it is.
_UNSHOWN_RE = re.compile(rb"[^\t\n\x20-\x7e]")


def _shown_parts(parts):
    """The parts, each byte of a field that is not printable ASCII (a table
    of a program that wrote one) rewritten \\xHH, as in summary.tsv."""
    for path in parts.values():
        with open(path, "r+b") as f:
            if os.fstat(f.fileno()).st_size == 0:
                continue
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
                if _UNSHOWN_RE.search(m) is None:
                    continue
                data = _UNSHOWN_RE.sub(lambda c: b"\\x%02X" % c.group()[0], m)
            f.seek(0)
            f.write(data)
            f.truncate()
    return parts
