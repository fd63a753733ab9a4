"""The record of a run (run.json): what a run is asked to do (RunTask), what
it did (RunRecord and its Steps), what its files and outputs mean, and what
the sweep's main process keeps of it (Kept)."""

from __future__ import annotations

import json
import os
import re
import sys
from typing import Any, Iterable, NamedTuple, Optional

from . import files
from .programs import PICK_OUTPUT, PICK_TABLE, Scan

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


class RunTask(NamedTuple):
    scan: str               # rscan or ascan
    value: str              # the parameter as typed
    rundir: str             # absolute path of the run directory
    programs: dict[str, str]    # {program: absolute path}
    versions: dict[str, str]    # {program: its --version line}
    pick: bool
    n: int                  # the N typed at the pick's prompt
    compact: bool = False   # drop the run's files once its rows are gathered

    def identity(self) -> dict[str, Any]:
        """What a complete record must agree on for the run to be kept."""
        return {"scan": self.scan, "value": self.value, "pick": self.pick,
                "N": self.n if self.pick else None,
                "versions": {p: self.versions[p] for p in sorted(self.programs)}}


class _Fields:
    """Records of named fields, made by keyword (or in the order of FIELDS),
    equal when all their fields are; plain classes, since the dataclasses
    module (with the inspect it imports) costs more than a sweep's first
    runs at its start."""
    FIELDS: tuple[str, ...] = ()

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and all(
            getattr(self, f) == getattr(other, f) for f in self.FIELDS)

    def __repr__(self) -> str:
        return f"{type(self).__name__}(" + ", ".join(
            f"{f}={getattr(self, f)!r}" for f in self.FIELDS) + ")"


class Step(_Fields):
    FIELDS = ("program", "path", "version", "input", "start", "seconds", "status", "stdout",
              "stderr", "error")

    def __init__(self, program: str, path: str, version: str, input: str, start: str,
                 seconds: float = 0.0, status: Optional[int] = None, stdout: str = "",
                 stderr: str = "", error: Optional[str] = None) -> None:
        self.program, self.path, self.version = program, path, version
        self.input, self.start, self.seconds = input, start, seconds
        self.status = status    # the exit status, negative for a signal; None: not started
        self.stdout, self.stderr = stdout, stderr
        self.error = error      # why it could not be started


class RunRecord(_Fields):
    FIELDS = ("identity", "parameter", "value", "host", "start", "seconds", "ok", "status",
              "summary", "scan_rows", "table_rows", "pick_outcome", "pick_rows", "matched",
              "carried", "placeholder", "notes", "kinds", "steps", "files", "compact",
              "dropped", "rows")

    def __init__(self, identity: dict[str, Any], parameter: str, value: str, host: str,
                 start: str, seconds: float = 0.0, ok: bool = False, status: str = "failed",
                 summary: str = "", scan_rows: Optional[int] = None,
                 table_rows: Optional[int] = None, pick_outcome: str = "NA",
                 pick_rows: Optional[int] = None, matched: Optional[int] = None,
                 carried: Optional[int] = None, placeholder: Optional[int] = None,
                 notes: Optional[list[str]] = None, kinds: Optional[list[str]] = None,
                 steps: Optional[list[Step]] = None,
                 files: Optional[dict[str, dict[str, Any]]] = None, compact: bool = False,
                 dropped: Optional[dict[str, dict[str, Any]]] = None,
                 rows: Optional[dict[str, dict[str, Any]]] = None) -> None:
        self.identity, self.parameter, self.value = identity, parameter, value
        self.host, self.start, self.seconds = host, start, seconds
        self.ok = ok
        self.status = status    # ok or failed
        self.summary = summary
        self.scan_rows = scan_rows      # the count the scan printed
        self.table_rows = table_rows    # the rows of its table
        self.pick_outcome, self.pick_rows = pick_outcome, pick_rows
        self.matched, self.carried, self.placeholder = matched, carried, placeholder
        self.notes: list[str] = [] if notes is None else notes
        self.kinds = kinds      # the kind of each row of Wout.dat
        self.steps: list[Step] = [] if steps is None else steps
        # {name: {"size", "sha256"}} of every file
        self.files: dict[str, dict[str, Any]] = {} if files is None else files
        # A compact run (--compact) keeps only run.json: its files are dropped
        # once its rows are gathered (their digests kept here), and its rows of
        # each long-form table are checked by their digests when it is resumed.
        self.compact = compact
        self.dropped: dict[str, dict[str, Any]] = {} if dropped is None else dropped
        # {table stem: {"size", "sha256"}}
        self.rows: dict[str, dict[str, Any]] = {} if rows is None else rows

    def to_json(self) -> str:
        """The text of run.json: every field, in their order, the steps as
        records of theirs."""
        record = {name: getattr(self, name) for name in self.FIELDS}
        record["steps"] = [{name: getattr(st, name) for name in Step.FIELDS}
                           for st in self.steps]
        return json.dumps(record, indent=1) + "\n"

    @classmethod
    def from_json(cls, text: str) -> RunRecord:
        """The record in text; ValueError when it is not one."""
        data = json.loads(text)
        if not isinstance(data, dict):
            raise ValueError("not an object")
        names = set(cls.FIELDS)
        if not names.issuperset(data) or not {"identity", "parameter", "value"} <= set(data):
            raise ValueError("not the fields of a run record")
        steps = data.get("steps") or []
        if not isinstance(steps, list) or not all(isinstance(s, dict) for s in steps):
            raise ValueError("steps are not records")
        step_names = set(Step.FIELDS)
        if not all(step_names.issuperset(s) for s in steps):
            raise ValueError("steps are not records")
        given = {k: v for k, v in data.items() if k != "steps"}
        rec = cls(**given)
        for name in ("notes", "files", "dropped", "rows"):
            if name in given:
                setattr(rec, name, given[name])     # as given, null too, for the checks below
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


def _integer(v: object) -> bool:
    return isinstance(v, int) and not isinstance(v, bool)


def _seconds(v: Any) -> bool:
    return (_integer(v) or isinstance(v, float)) and 0 <= v < float("inf")


def _digest(d: object) -> bool:
    return isinstance(d, dict) and set(d) == {"size", "sha256"} and _integer(d["size"]) \
        and 0 <= d["size"] < 1 << 63 and isinstance(d["sha256"], str) \
        and re.fullmatch(r"[0-9a-f]{64}", d["sha256"]) is not None


def read_record(path: str | os.PathLike[str]) -> tuple[RunRecord | None, str | None]:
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


def output_bytes(text: str) -> bytes:
    """The bytes of a program's .out or .err file, written from the text its
    step keeps."""
    return text.encode("ascii", "replace")


class RunOutcome(NamedTuple):
    record: RunRecord
    parts: dict[str, str]   # {long-form table stem: path of the run's rows of it}
    written: bool           # whether run.json was written
    reused: bool = False    # a complete run kept from before


def table_ended(stderr: str) -> bool:
    """Whether a pick's status 2 is its table running out and nothing else:
    its diagnostic is end of file on W.dat, naming no other unit."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    diagnostics = [line for line in lines if not NOTE_RE.search(line)]
    return len(diagnostics) == 1 and TABLE_ENDED_RE.fullmatch(diagnostics[0]) is not None


def count_lines(path: str | os.PathLike[str]) -> int | None:
    try:
        n: int = files.count_lines(path)
        return n
    except OSError:
        return None


def run_files(scan: Scan, pick: bool) -> list[str]:
    """Every file a run of scan (and pick) leaves in its directory."""
    names = list(scan.files)
    if pick:
        if PICK_TABLE not in names:
            names.append(PICK_TABLE)
        names.append(PICK_OUTPUT)
    progs = [scan.name] + ([scan.pick] if pick else [])
    return names + [f"{p}.{s}" for p in progs for s in ("out", "err")]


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

    def __init__(self, rec: RunRecord, stems: Iterable[str], summary: bool = True) -> None:
        self.ok, self.status = rec.ok, sys.intern(rec.status)
        self.scan_rows, self.table_rows = rec.scan_rows, rec.table_rows
        self.pick_outcome, self.pick_rows = sys.intern(rec.pick_outcome), rec.pick_rows
        self.matched, self.carried, self.placeholder = rec.matched, rec.carried, rec.placeholder
        self.seconds, self.notes = rec.seconds, tuple(rec.notes)
        self.summary = rec.summary if summary else None
        packed = bytearray()
        for stem in stems:
            d: Any = rec.rows.get(stem) if isinstance(rec.rows, dict) else None
            try:
                size, sha = int(d["size"]), bytes.fromhex(d["sha256"])
            except (TypeError, KeyError, ValueError):
                size, sha = _ABSENT, bytes(32)
            if len(sha) != 32 or not 0 <= size < _ABSENT:
                size, sha = _ABSENT, bytes(32)
            packed += size.to_bytes(8, "little") + sha
        self._digests = bytes(packed)

    def rows_digest(self, k: int) -> dict[str, Any] | None:
        """The digest of its rows of the k-th table of the stems it was made
        with ({"size", "sha256"}), or None."""
        entry = self._digests[40 * k:40 * k + 40]
        if len(entry) != 40:
            return None
        size = int.from_bytes(entry[:8], "little")
        return None if size == _ABSENT else {"size": size, "sha256": entry[8:].hex()}
