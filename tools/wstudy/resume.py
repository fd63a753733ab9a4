"""The resume checks: whether a run already in the study folder is complete
and unchanged (its record, each file it records, and the fields its files
give), and if not, why it is redone."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any

from . import files
from .programs import PICK_OUTPUT, PICK_TABLE, SCANS
from .record import (NOTE_RE, RECORD, ROWS_RE, RunRecord, RunTask, count_lines, output_bytes,
                     read_record, run_files, table_ended)
from .rows import replay_from


def never_ran(task: RunTask) -> bool:
    """Whether the run of task has no record at all (load_verified would say
    so without reading anything)."""
    rundir = Path(task.rundir)
    return not rundir.is_symlink() and not os.path.lexists(rundir / RECORD)


def load_verified(task: RunTask) -> tuple[RunRecord | None, str | None]:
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
    expected = [n for n in run_files(SCANS[task.scan], task.pick)]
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


def _outputs(task: RunTask, rec: RunRecord) -> dict[str, tuple[str, ...]]:
    """{program: (stdout, stderr)} of the run, as its verified files hold
    them: its .out and .err files, or for a compact run the texts of its
    steps, checked against the digests of the files it dropped. ValueError
    saying why when they do not agree."""
    rundir = Path(task.rundir)
    out: dict[str, tuple[str, ...]] = {}
    progs = [task.scan] + ([SCANS[task.scan].pick] if task.pick else [])
    steps = {st.program: st for st in rec.steps}
    for prog in progs:
        texts: list[str] | None = []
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
            assert texts is not None    # set None only on the way out of the loop
            texts.append(data.decode("ascii", "replace"))
        if texts is not None:
            out[prog] = tuple(texts)
    return out


def _derived_check(task: RunTask, rec: RunRecord) -> str | None:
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
    got: dict[str, Any] = {"status": "ok"}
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
        got["table_rows"] = count_lines(rundir / scan.table)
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
        diagnostics = [line for line in err.splitlines()
                       if line.strip() and not NOTE_RE.search(line)]
        got["pick_outcome"] = ("table-ended" if table_ended(err) else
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


def _shown_field(v: object) -> str:
    if v is None:
        return "none"
    if isinstance(v, list):
        return repr("; ".join(map(str, v)))
    return repr(v) if isinstance(v, str) else str(v)


def _empty(path: str | os.PathLike[str]) -> bool:
    try:
        return os.stat(path).st_size == 0
    except OSError:
        return False
