"""ws_sweep status DIR: what state a study folder is in (its runs done,
failed, incomplete or not run, and a live sweep holding it), read without
changing anything in it."""

from __future__ import annotations

import fcntl
import os
import stat
import struct
from pathlib import Path
from typing import Any

from . import cli, files, manifest
from .errors import UsageError
from .programs import SCANS
from .record import RECORD, read_record

NAME = "ws_sweep status"
# A sweep's state and its exit status.
STATES = {"done": 0, "failed": 1, "incomplete": 3, "empty": 4, "running": 5}
SHOWN_NAMES = 10    # the run directories named on a line, at most

EPILOG = """Reads the folder's sweep.json and the run.json of each of its values (of
its slice, for a folder of --shard K/N), and asks the kernel whether a
sweep or merge holds the folder's lock. It prints, one "key: value" a line:
the study, the count of values, how many runs are done, failed, incomplete
(begun and not ended, or a record that a resume would redo) and not run,
the rows of summary.tsv, the sweep that holds the folder (if any), and last
the state.

Exit status (the state): 0 done (every run succeeded, the tables hold them
all), 1 failed (every value ran, some failed), 3 incomplete (some runs not
done, or the tables not written since), 4 empty (no run yet), 5 running (a
live sweep or merge holds the folder), 2 not the folder of a study (missing,
unreadable, or its sweep.json damaged). See ws_sweep(1)."""


def _holder(path: Path) -> tuple[int, int]:
    """(pid of the live sweep or merge holding the folder, pid of a worker of
    an ended sweep still ending); 0 for none. The lock file is opened to be
    read only, never made."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return 0, 0
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return 0, 0
        pids = []
        for byte in (0, 1):
            query = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, byte, 1, 0)
            try:
                answer = fcntl.fcntl(fd, fcntl.F_GETLK, query)
                kind, _, _, _, pid = struct.unpack("hhqqi",
                                                   answer[:struct.calcsize("hhqqi")])
            except (OSError, struct.error, ValueError):
                kind, pid = fcntl.F_UNLCK, 0
            pids.append(pid if kind != fcntl.F_UNLCK and pid > 0 else 0)
        return pids[0], pids[1]
    finally:
        os.close(fd)


def _names(names: list[str]) -> str:
    shown = ", ".join(names[:SHOWN_NAMES])
    return shown + (", ..." if len(names) > SHOWN_NAMES else "")


def _summary_rows(path: Path) -> int | None:
    """The rows of summary.tsv under its header; None when there is none."""
    try:
        n: int = files.count_lines(path)
    except OSError:
        return None
    return max(0, n - 1)


def _summary_statuses(path: Path) -> dict[str, str]:
    """{value: its status} of the lines of summary.tsv; {} when it cannot be
    read."""
    statuses: dict[str, str] = {}
    try:
        with open(path, "rb") as f:
            f.readline()
            for raw in f:
                fields = raw.decode("ascii", "replace").rstrip("\n").split("\t")
                if len(fields) > 1:
                    statuses[fields[0]] = fields[1]
    except OSError:
        return {}
    return statuses


def state_of(folder: Path) -> tuple[str, list[str]]:
    """(the state of the study in folder, the lines that tell it); UsageError
    when folder is not the folder of a study."""
    if not folder.exists():
        raise UsageError(f"{folder}: no such folder")
    if not folder.is_dir():
        raise UsageError(f"{folder}: not a folder")
    try:
        data = manifest.read(folder)
    except ValueError as e:
        raise UsageError(f"{folder}: {e}")
    except OSError as e:
        raise UsageError(f"{folder}: its {manifest.NAME} cannot be read: {e.strerror or e}")
    scan = SCANS[data["scan"]]
    k, n = data["shard"]
    values: list[str] = data["values"][k - 1::n]
    pick = data["pick"]
    versions: dict[str, Any] = data["versions"]
    what = f"{scan.name} then {scan.pick} (N={data['N']})" if pick else scan.name
    slice_ = f", slice {k} of {n}" if n > 1 else ""
    # The folder of a merge holds no run directories: its summary.tsv tells
    # each value's run.
    merged = os.path.lexists(folder / "rows.digests")
    statuses = _summary_statuses(folder / "summary.tsv") if merged else {}
    lines = [f"study: {folder} ({what}{slice_}{', merged' if merged else ''})",
             f"values: {len(values)}"]
    done: list[str] = []
    failed: list[str] = []
    incomplete: list[str] = []
    not_run = 0
    for v in values:
        name = scan.dir_name(v)
        rundir = folder / name
        record = rundir / RECORD
        if not os.path.lexists(rundir):
            if statuses.get(v) == "ok":
                done.append(name)
            elif statuses.get(v) == "failed":
                failed.append(name)
            else:
                not_run += 1
            continue
        if rundir.is_symlink() or not os.path.lexists(record):
            incomplete.append(name)
            continue
        rec, _ = read_record(record)
        want = {"scan": scan.name, "value": v, "pick": pick, "N": data["N"],
                "versions": versions}
        if rec is None or rec.identity != want:
            incomplete.append(name)
        elif rec.ok:
            done.append(name)
        else:
            failed.append(name)
    lines.append(f"done: {len(done)}")
    lines.append(f"failed: {len(failed)}" + (f" ({_names(failed)})" if failed else ""))
    lines.append(f"incomplete: {len(incomplete)}"
                 + (f" ({_names(incomplete)})" if incomplete else ""))
    lines.append(f"not run: {not_run}")
    rows = _summary_rows(folder / "summary.tsv")
    ended = len(done) + len(failed)
    lines.append("tables: none written yet" if rows is None
                 else f"tables: summary.tsv holds {rows} of {len(values)} value(s)")
    owner, worker = _holder(folder / files.LOCK_NAME)
    if owner:
        lines.append(f"sweep: process {owner} holds the folder")
    elif worker:
        lines.append(f"sweep: none; a worker of an ended sweep is still ending "
                     f"(process {worker})")
    else:
        lines.append("sweep: none")
    if owner:
        state = "running"
    elif ended == 0 and not incomplete:
        state = "empty"
    elif ended < len(values) or rows != len(values):
        state = "incomplete"
    elif failed:
        state = "failed"
    else:
        state = "done"
    lines.append(f"state: {state}")
    return state, lines


def main(argv: list[str]) -> int:
    ap = cli.Parser(NAME, description="Print the state of the study in DIR: its runs done, "
                                      "failed, incomplete and not run, and a live sweep "
                                      "holding it.", epilog=EPILOG)
    ap.add_argument("folder", metavar="DIR", help="the folder of a sweep (its -o)")
    opts = ap.parse_args(argv)
    state, lines = state_of(Path(opts.folder))
    for line in lines:
        cli.out(cli.shown(line))
    return STATES[state]
