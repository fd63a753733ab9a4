"""The running of one value: its programs in its own directory, the replay
of its pick, its record (run.json) and its rows of the long-form tables.

run_value() does the whole work of one value from plain inputs (a RunTask)
to plain outputs (a RunOutcome), so it can run in any process: its rows of
the long-form tables go to part files named by the caller, never through
the memory of the process that gathers them."""

from __future__ import annotations

import contextlib
import errno
import os
import stat
import subprocess
import time
from pathlib import Path
from typing import IO, Any, Callable, Optional

from . import files
from .programs import PICK_OUTPUT, PICK_TABLE, SCANS
from .record import (NOTE_RE, RECORD, ROWS_RE, RunOutcome, RunRecord, RunTask, Step,
                     count_lines, output_bytes, run_files, table_ended)
from .native import Replay
from .rows import replay_from, table_pass, wout_rows, write_parts
from .stopping import Interrupted, NoRoom, _Stop


def now_utc() -> str:
    """The time now in UTC, to the second, as ISO 8601 writes it."""
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime())


def _run_program(name: str, prog: str, version: str, cwd: Path, answer: str,
                 meanwhile: Optional[Callable[[], object]] = None) -> Step:
    """Runs prog in cwd typing answer, calling meanwhile (if given) once the
    answer is typed and before its output is read (the pipes hold what a
    program of the study writes meanwhile, and one that writes more waits);
    its output is kept in the step (and in name.out and name.err) whatever
    the disk allows. Its seconds count until its end is seen, after
    meanwhile. NoRoom when it cannot be started for want of a process and
    the job may be handed back."""
    if _Stop.stopping:
        raise Interrupted()
    step = Step(name, str(prog), version, answer, now_utc())
    t0 = time.monotonic()
    env = dict(os.environ, WS_THREADS="1")
    try:
        proc = subprocess.Popen([str(prog)], cwd=cwd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    except OSError as e:
        if e.errno == errno.EAGAIN and _Stop.may_hand_back:
            raise NoRoom()
        step.error = e.strerror or str(e)
        return step
    _Stop.current = proc
    try:
        if _Stop.stopping:  # a signal between the start and the line above
            proc.terminate()
        if meanwhile is None:
            out, err = proc.communicate(answer.encode("ascii"))
        else:
            assert proc.stdin is not None
            try:
                proc.stdin.write(answer.encode("ascii"))
                proc.stdin.flush()
            except OSError:
                pass    # it ended without reading: communicate() tells how
            meanwhile()
            out, err = proc.communicate()
    finally:
        _Stop.current = None
    if _Stop.stopping:
        raise Interrupted()
    step.seconds = round(time.monotonic() - t0, 3)
    step.status = proc.returncode
    step.stdout = out.decode("ascii", "replace")
    step.stderr = err.decode("ascii", "replace")
    return step


def _first_line(text: str) -> str:
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ""


def _what_failed(step: Step) -> str:
    if step.error:
        return f"{step.program} could not be run: {step.error}"
    assert step.status is not None  # a program started has ended with a status
    how = (f"was killed by signal {-step.status}" if step.status < 0
           else f"ended with status {step.status}")
    why = _first_line(step.stderr)
    return f"{step.program} {how}" + (f": {why}" if why else "")


class _Run:
    """The state of one run while run_value works on it."""

    def __init__(self, task: RunTask, parts_prefix: str | None = None) -> None:
        self.task = task
        self.parts_prefix = parts_prefix
        self.scan = SCANS[task.scan]
        self.dir = Path(task.rundir)
        self.rec = RunRecord(identity=task.identity(), parameter=self.scan.parameter,
                             value=task.value, host=os.uname().nodename, start=now_utc(),
                             pick_outcome="not-run" if task.pick else "NA")
        self.t0 = time.monotonic()
        self.parts: list[str] = []      # what the run did, in order; the cause of a failure last
        self.problems: list[str] = []   # what went wrong around it (output files not written)
        # What the one pass over each table gave (read_tables): the digests
        # of the files it read or wrote, each with the file's state then,
        # the replay of the pick, and the run's rows of the scan's tables.
        self.digests: dict[str, tuple[dict[str, Any], tuple[int, ...]]] = {}
        self.replay: Optional[Replay] = None
        self.copied = False
        # The copy of the scan's table to the pick's: (the table's state
        # when copied, the copy's state), when the copy is whole.
        self.copy_of: Optional[tuple[tuple[int, ...], tuple[int, ...]]] = None
        # The lines of the scan's table as its pass counted them, and where
        # the run's summary tells them (count_table).
        self.table_lines: Optional[int] = None
        self.said: Optional[tuple[int, str]] = None
        self.table_parts: Optional[dict[str, tuple[str, dict[str, Any]]]] = None
        self.wout_lines: Optional[list[str]] = None
        # The tables not yet read; whether the parts of those read are all
        # there, the parts made (their paths) and those written whole.
        self.unread = list(self.scan.files)
        self.whole = parts_prefix is not None
        self.made: list[str] = []
        self.made_parts: dict[str, tuple[str, dict[str, Any]]] = {}

    def prepare(self) -> bool:
        """A clean run directory: no record and no file of an earlier run."""
        if self.dir.is_symlink():
            self.parts.append("the run directory is a symlink: refusing to run in what it "
                              "points to")
            return False
        try:
            self.dir.mkdir(parents=True, exist_ok=True)
            files.remove(self.dir / RECORD)  # first, so an interrupted redo stays incomplete
            for name in run_files(self.scan, True):
                files.remove(self.dir / name)
        except OSError as e:
            self.parts.append(f"cannot prepare the run directory: {e.strerror or e}")
            return False
        return True

    def step(self, name: str, answer: str,
             meanwhile: Optional[Callable[[], object]] = None) -> Step:
        """Runs one program, calling meanwhile (if given) while it runs; its
        output is kept in the record and beside it."""
        step = _run_program(name, self.task.programs[name], self.task.versions[name],
                            self.dir, answer, meanwhile)
        for suffix, text in (("out", step.stdout), ("err", step.stderr)):
            name = f"{step.program}.{suffix}"
            data = output_bytes(text)
            try:
                with files.replacing(self.dir / name, binary=True) as f:
                    f.write(data)
                    f.flush()
                    # Its digest is that of the bytes written while it is
                    # as written (unchanged).
                    self.digests[name] = (files.digest_of(data), _signature(os.fstat(f.fileno())))
            except OSError as e:
                self.digests.pop(name, None)
                self.problems.append(f"cannot write {step.program}.{suffix}: "
                                     f"{e.strerror or e}")
        m = NOTE_RE.search(step.stderr)
        if m:
            self.rec.notes.append(f"{step.program}: {m.group(1).strip()}")
        self.rec.steps.append(step)
        return step

    def scan_step(self) -> bool:
        scan, rec = self.scan, self.rec
        step = self.step(scan.name, f"{self.task.value}\n")
        if step.error or step.status != 0:
            self.parts.append(_what_failed(step))
            return False
        m = ROWS_RE.search(step.stdout)
        rec.scan_rows = int(m.group(1)) if m else None
        self.said = (len(self.parts), f"{scan.name} " + (f"{m.group(1)} rows" if m else "ok"))
        self.parts.append("")   # told with the lines of its table (count_table)
        if self.task.pick:
            # The pick starts on its table at once: the tables are read
            # while it runs (pick_step).
            if scan.table != PICK_TABLE:
                self.copy_table()
        else:
            self.read_tables(list(scan.files))
            self.count_table()
        return True

    def count_table(self) -> None:
        """Tells the lines of the scan's table in the run's summary, from the
        pass over it or else read now."""
        if self.said is None:
            return
        at, text = self.said
        lines = self.table_lines
        if lines is None:
            lines = count_lines(self.dir / self.scan.table)
        self.rec.table_rows = lines
        self.parts[at] = text + f" ({lines} in {self.scan.table})"
        self.said = None

    def copy_table(self) -> None:
        """The copy of the scan's table that the pick reads, made in the
        kernel where it can, through a new file renamed into place. Left to
        pick_step (which copies it as it did, saying why it cannot) when
        the table is no regular file or the copy cannot be made."""
        scan = self.scan
        try:
            with files.open_regular(self.dir / scan.table) as src:
                source = _signature(os.fstat(src.fileno()))
                with files.replacing(self.dir / PICK_TABLE, binary=True) as target:
                    files.append(src, target)
                    target.flush()
                    made = os.fstat(target.fileno())
        except OSError:
            return
        self.copied = True
        if made.st_size == source[3]:
            self.copy_of = (source, _signature(made))

    def read_tables(self, names: list[str]) -> None:
        """Reads each of these tables of the scan once, by the compiled rows:
        its digest, for the scan's table its lines and the replay of the
        pick, and the run's rows of each table in its part. What the pass
        could not do (a table that is not a regular file, a read or a write
        that fails) the steps after it do as they would without it, each
        saying why it fails; what it did is used only while the file it
        read is as it was (unchanged)."""
        for name in names:
            if name in self.unread:
                self.unread.remove(name)
                self._read_table(name)
                if not self.whole:
                    # Their room given back at once: the separate steps
                    # after the pass (the rows) have it as they would have
                    # had without it.
                    self.drop_table_parts()
        if not self.unread and self.table_parts is None and self.whole:
            self.table_parts = self.made_parts

    def _read_table(self, name: str) -> None:
        scan, task = self.scan, self.task
        first = name == scan.table
        pick = scan.pick if first and task.pick else None
        try:
            src = files.open_regular(self.dir / name)
        except OSError:
            self.whole = False
            return
        with src, contextlib.ExitStack() as stack:
            opened = _signature(os.fstat(src.fileno()))
            rows = self._new_part(stack, name[:-4]) if self.whole else None
            groups = self._new_part(stack, "groups") if self.whole and pick else None
            self.whole = self.whole and rows is not None and (groups is not None or not pick)
            result = None
            try:
                result = table_pass(src, task.value, None, rows, groups, pick, task.n)
            except OSError:     # memory ran out in the compiled rows
                pass
            read = _signature(os.fstat(src.fileno()))
            if result is None or result.read_error or read != opened:
                # A table written to while it was read (the pick runs
                # meanwhile) is read again by the separate steps.
                self.whole = False
                return
            self.digests[name] = (result.digest, read)
            if first:
                self.table_lines = int(result.lines)
                if scan.table == PICK_TABLE:
                    self.replay = result.replay
                elif self.copy_of is not None and self.copy_of[0] == read:
                    # The copy was made of the table as the pass read it:
                    # the pick's table holds the same bytes.
                    self.digests[PICK_TABLE] = (result.digest, self.copy_of[1])
                    self.replay = result.replay
            if rows is not None and not result.rows_error:
                self.made_parts[name[:-4]] = (f"{self.parts_prefix}.{name[:-4]}", result.rows)
            else:
                self.whole = False
            if groups is not None and not result.groups_error:
                self.made_parts["groups"] = (f"{self.parts_prefix}.groups", result.groups)
            elif pick:
                self.whole = False

    def _new_part(self, stack: contextlib.ExitStack, stem: str) -> Optional[IO[bytes]]:
        """A new part file for the run's rows of a table, open for the pass;
        None when it cannot be made."""
        path = f"{self.parts_prefix}.{stem}"
        try:
            f: IO[bytes] = stack.enter_context(open(path, "xb"))
        except OSError:
            return None
        self.made.append(path)
        return f

    def unchanged(self, name: str) -> bool:
        """Whether the pass over the tables read (or wrote) the file name as
        it is now: its digest is then the one the pass gave. A program that
        rewrote it since, the same size and within the same tick of the file
        system's clock, would go unnoticed: the record then holds the digest
        of what was read, which a resume finds changed."""
        entry = self.digests.get(name)
        if entry is None:
            return False
        try:
            return _signature(os.lstat(self.dir / name)) == entry[1]
        except OSError:
            return False

    def gathered(self, prefix: str) -> tuple[dict[str, str], dict[str, dict[str, Any]]]:
        """({stem: path}, {stem: digest}) of the run's rows of each table in
        its part: those the pass over the tables wrote while the tables are
        as it read them, else written now from the tables (write_parts)."""
        task, rec = self.task, self.rec
        held = self.table_parts
        if held is None or not all(self.unchanged(name) for name in self.scan.files):
            self.drop_table_parts()
            written = write_parts(task, rec, prefix)
            return written, {stem: files.digest(path) for stem, path in written.items()}
        parts: dict[str, str] = {}
        rows: dict[str, dict[str, Any]] = {}
        for name in self.scan.files:
            parts[name[:-4]], rows[name[:-4]] = held[name[:-4]]
        if task.pick:
            data = b"" if rec.kinds is None else wout_rows(task.value, self.wout_lines or [],
                                                           rec.kinds)
            path = f"{prefix}.Wout"
            try:
                with open(path, "xb") as f:
                    f.write(data)
            except OSError:
                _unlink([path])
                raise
            parts["Wout"], rows["Wout"] = path, files.digest_of(data)
            parts["groups"], rows["groups"] = held["groups"]
        self.made, self.made_parts, self.table_parts = [], {}, None  # handed on
        return parts, rows

    def drop_table_parts(self) -> None:
        """Removes the parts the pass over the tables wrote, not handed on."""
        _unlink(self.made)
        self.made, self.made_parts, self.table_parts, self.whole = [], {}, None, False

    def _read_all(self) -> None:
        self.read_tables(list(self.scan.files))
        self.count_table()

    def pick_step(self) -> Optional[bool]:
        """Runs the pick on the scan's table; None when it was rightly not run."""
        scan, rec = self.scan, self.rec
        table = self.dir / PICK_TABLE
        if scan.table != PICK_TABLE and not self.copied:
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
        # The tables are read while the pick runs.
        step = self.step(scan.pick, f"{self.task.value} {self.task.n}\n", self._read_all)
        if not step.error and step.status == 0:
            rec.pick_outcome = "completed"
        elif not step.error and step.status == 2 and table_ended(step.stderr):
            rec.pick_outcome = "table-ended"
        else:
            rec.pick_outcome = "failed"
            self.parts.append(_what_failed(step))
            return False
        return True

    def account_picks(self) -> bool:
        """Replays the pick and tells its rows apart; False when the replay
        does not give the Wout.dat written."""
        scan, rec = self.scan, self.rec
        try:
            out = self.dir / PICK_OUTPUT
            if self.replay is not None and self.unchanged(PICK_TABLE):
                actual = files.read_table_lines(out) if out.is_file() else []
                lines, kinds, _ = self.replay
            else:
                with open(self.dir / PICK_TABLE, "rb") as table:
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
        self.wout_lines = actual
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

    def finish(self, ok: bool, record: bool = True) -> RunOutcome:
        """The outcome: the record, with the digests of a complete run's files,
        written last as run.json; the run's rows when it is complete."""
        rec = self.rec
        if ok and not self.problems:
            self.read_tables(list(self.scan.files))     # those the pick did not run beside
        self.count_table()
        if ok and not self.problems:
            for name in run_files(self.scan, self.task.pick):
                p = self.dir / name
                if name in self.digests and self.unchanged(name):
                    rec.files[name] = self.digests[name][0]
                elif os.path.lexists(p):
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
        parts: dict[str, str] = {}
        if rec.ok and record and self.parts_prefix is not None:
            # The run's rows first, so that its record holds their digests:
            # a merge checks the tables of its folder against them.
            try:
                parts, rec.rows = self.gathered(self.parts_prefix)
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
        if not parts:
            self.drop_table_parts()
        return RunOutcome(rec, parts, written)

    @staticmethod
    def _drop(parts: dict[str, str]) -> dict[str, str]:
        for path in parts.values():
            try:
                os.unlink(path)
            except OSError:
                pass
        return {}

    def compact(self, parts: dict[str, str]) -> None:
        """Keeps only run.json: the digests of the run's rows and of its
        files go in it, then the files are removed."""
        rec = self.rec
        rec.dropped, rec.files, rec.compact = rec.files, {}, True
        files.write_text(self.dir / RECORD, rec.to_json())
        for name in rec.dropped:
            files.remove(self.dir / name)


def _signature(st: os.stat_result) -> tuple[int, ...]:
    """What tells a file apart from what it was when a pass read it."""
    return (stat.S_IFMT(st.st_mode), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _unlink(paths: list[str]) -> None:
    for path in paths:
        try:
            os.unlink(path)
        except OSError:
            pass


def run_value(task: RunTask, parts_prefix: str | None = None) -> RunOutcome:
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
