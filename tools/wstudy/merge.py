"""ws_sweep merge OUT DIR...: joins the folders of the slices of one sweep
(ws_sweep --shard K/N) into the tables of the whole study, the same
summary.tsv and long-form tables as one sweep of every value would write.

The folders must be the slices of one sweep: the same scan, choice of
--pick, N, values and program versions (sweep.json), each slice of the N
once. Each slice's tables must hold its own values in order and
summary.tsv one line for each; the rows are read once, a line at a time."""

from __future__ import annotations

import argparse
import contextlib
import os
import tempfile
from pathlib import Path
from typing import IO, Any, Mapping, Sequence, Union

from . import cli, files, manifest, tables
from .errors import Refused, UsageError
from .programs import SCANS, Scan
from .record import DEFAULT_PICK_N, RECORD, Kept, RunTask, read_record
from .resume import load_verified
from .rows import write_parts

NAME = "ws_sweep merge"
SAME = (("scan", "scan"), ("pick", "choice of --pick"), ("N", "N of the pick"),
        ("values_sha256", "values"), ("versions", "program versions (build revisions)"))


def parse_args(argv: list[str]) -> argparse.Namespace:
    ap = cli.Parser(
        NAME,
        description="Join the folders of the slices of one sweep (ws_sweep --shard K/N) "
                    "into the tables of the whole study in OUT.",
        epilog="example:\n  ws_sweep merge runs-alpha slice-1 slice-2 slice-3 slice-4\n\n"
               "Exit status: 0 every value's run succeeded, 1 some run failed or is\n"
               "incomplete, a slice's rows are not those its runs recorded, or a table\n"
               "cannot be read or written, 2 the folders are not the slices of one sweep\n"
               "(or OUT is one of them or unusable). See ws_sweep(1).")
    ap.add_argument("out", metavar="OUT", help="where the tables of the whole study go")
    ap.add_argument("dirs", nargs="+", metavar="DIR", help="the folders of the slices")
    opts = ap.parse_args(argv)
    opts.out_path = Path(opts.out).absolute()
    opts.dir_paths = [Path(d).absolute() for d in opts.dirs]
    return opts


def _identity(path: Path) -> tuple[int, int] | None:
    """(device, inode) of the folder at path, None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def _not_a_slice(out: Path, dirs: Sequence[Path]) -> None:
    """UsageError when OUT is one of the slices' folders, however it is
    named (a symlink, a bind mount, a path through ..)."""
    real, ident = os.path.realpath(out), _identity(out)
    for d in dirs:
        if os.path.realpath(d) == real or (ident is not None and _identity(d) == ident):
            raise UsageError(f"OUT {out} is one of the slices' folders ({d}); give another")


def _manifests(dirs: Sequence[Path]) -> list[dict[str, Any]]:
    out: list[dict[str, Any]] = []
    for d in dirs:
        if not d.is_dir():
            raise UsageError(f"{d}: not a directory")
        try:
            out.append(manifest.read(d))
        except ValueError as e:
            raise UsageError(f"{d} is not the slice of a sweep: {e}")
        except OSError as e:
            raise UsageError(f"{d}: cannot read its {manifest.NAME}: {e.strerror or e}")
    first = out[0]
    for d, m in zip(dirs[1:], out[1:]):
        for key, what in SAME:
            if m[key] != first[key]:
                raise UsageError(f"{d} and {dirs[0]} are not slices of one sweep: their "
                                 f"{what} differ")
        if m["shard"][1] != first["shard"][1]:
            raise UsageError(f"{d} and {dirs[0]} are not slices of one sweep: one of "
                             f"{m['shard'][1]} slices and one of {first['shard'][1]}")
    return out


def _slices(dirs: Sequence[Path], mans: Sequence[Mapping[str, Any]]) -> dict[int, Path]:
    """{K: folder}, each slice of the N once."""
    n = mans[0]["shard"][1]
    values = mans[0]["values"]
    by_k: dict[int, Path] = {}
    for d, m in zip(dirs, mans):
        k = m["shard"][0]
        if k in by_k:
            raise UsageError(f"slice {k} of {n} is given twice ({by_k[k]} and {d}): its "
                             "values would be given twice")
        by_k[k] = d
    missing = [k for k in range(1, n + 1) if k not in by_k]
    if missing:
        lost = [values[i] for k in missing for i in range(k - 1, len(values), n)]
        shown = ", ".join(lost[:5]) + (", ..." if len(lost) > 5 else "")
        raise UsageError(f"slice(s) {', '.join(map(str, missing))} of {n} missing: "
                         f"{len(lost)} value(s) in no folder ({shown})")
    return by_k


class _Rows:
    """The lines of one slice's table, taken value by value in its order."""

    def __init__(self, path: Path, header: Sequence[str]) -> None:
        self.path = path
        try:
            self.f = open(path, "rb")
        except OSError as e:
            raise Refused(f"{path}: cannot be read: {e.strerror or e}")
        first = self._read()
        if first.rstrip(b"\n").decode("ascii", "replace") != "\t".join(header):
            raise Refused(f"{path}: its header is not that of this study's table")
        self.line = self._read()

    def _read(self) -> bytes:
        try:
            return self.f.readline()
        except OSError as e:
            raise Refused(f"{self.path}: cannot be read: {e.strerror or e}")

    def take(self, value: str) -> list[bytes]:
        """The lines of value at the front (bytes, line ends kept)."""
        key = value.encode("ascii") + b"\t"
        out: list[bytes] = []
        while self.line and self.line.startswith(key):
            if not self.line.endswith(b"\n"):
                raise Refused(f"{self.path}: its last line is cut short")
            out.append(self.line)
            self.line = self._read()
        return out

    def close(self) -> None:
        if self.line:
            first = self.line.split(b"\t", 1)[0].decode("ascii", "replace")
            raise Refused(f"{self.path}: rows of a value not in its slice or out of order "
                          f"(first: {first})")
        self.f.close()


# In the folder of a merge, which holds no run directories: the digests of
# each value's rows of each table, so that the folder can be merged again.
DIGESTS = "rows.digests"


class _Digested:
    """What a merge's folder recorded of a run that is ok: the digests of its
    rows (from its rows.digests) and the counts of its summary.tsv line."""

    def __init__(self, entry: list[Any], fields: Sequence[str]) -> None:
        self._entry = entry
        names = ["table_rows", "pick_rows", "matched", "carried", "placeholder"]
        at = [3, 5, 6, 7, 8]
        for name, i in zip(names, at):
            text = fields[i] if i < len(fields) else "NA"
            setattr(self, name, int(text) if text.isdigit() else None)

    def rows_digest(self, k: int) -> Any:
        return self._entry[k] if k < len(self._entry) else None


def _read_digests(folder: Path, stems: list[str]) -> dict[str, list[Any]]:
    """{value: [digest of each stem]} of the rows.digests of a merge's
    folder; {} when it has none. Refused when it cannot be read."""
    path = folder / DIGESTS
    if not os.path.lexists(path):
        return {}
    try:
        lines = files.read_small(path, 1 << 30).decode("ascii").split("\n")
    except (OSError, UnicodeDecodeError) as e:
        raise Refused(f"{path}: cannot be read: {getattr(e, 'strerror', None) or e}")
    if lines[0] != "\t".join(["value"] + stems) or lines[-1] != "":
        raise Refused(f"{path}: not the digests of the rows of this study's tables")
    out: dict[str, list[Any]] = {}
    for n, line in enumerate(lines[1:-1], 2):
        fields = line.split("\t")
        entry: list[Any] = []
        for f in fields[1:]:
            size, _, sha = f.partition(":")
            entry.append({"size": int(size), "sha256": sha} if size.isdigit() else None)
        if len(fields) != len(stems) + 1 or None in entry:
            raise Refused(f"{path}: line {n} is not the digests of a value's rows")
        out[fields[0]] = entry
    return out


def _recorded(folder: Path, man: Mapping[str, Any], value: str, stems: list[str],
              digests: Mapping[str, list[Any]] | None = None,
              fields: Sequence[str] = ()) -> Union[Kept, _Digested]:
    """What the run of value in the slice's folder recorded: a record.Kept
    with the digests of its rows of each table. A record without them (made
    before records held them) has them made again from its run's files,
    checked against their digests. Refused when there is none to check the
    tables against."""
    scan = SCANS[man["scan"]]
    rundir = folder / scan.dir_name(value)
    path = rundir / RECORD
    if digests and value in digests and not os.path.lexists(rundir):
        return _Digested(digests[value], fields)
    rec, why = read_record(path)
    if rec is not None and rec.ok and all(stem in rec.rows for stem in stems):
        return Kept(rec, stems, summary=False)
    versions = man["versions"]
    task = RunTask(man["scan"], value, str(rundir), {p: "" for p in versions}, versions,
                   man["pick"], man["N"] if man["pick"] else DEFAULT_PICK_N)
    if rec is not None:
        rec, why = load_verified(task)
    if rec is None:
        raise Refused(f"{path}: the run of {scan.parameter} {value} is ok in its summary.tsv, "
                      f"but its record cannot be used to check its rows: {why or 'none'}")
    with tempfile.TemporaryDirectory(prefix=".ws_sweep.merge.") as tmp:
        try:
            parts = write_parts(task, rec, str(Path(tmp) / "rows"))
            rec.rows = {stem: files.digest(part) for stem, part in parts.items()}
        except OSError as e:
            raise Refused(f"{rundir}: the rows of its run cannot be made again to check the "
                          f"tables: {e.strerror or e}")
    return Kept(rec, stems, summary=False)


def _check_rows(path: Path, stem: str, k: int, lines: list[bytes], param: str, value: str,
                kept: Any, scan: Scan) -> None:
    """Refused unless the lines of value in the table at path are those its
    record names (none for a run that is not ok), in number and digest."""
    if kept is None:
        if lines:
            raise Refused(f"{path}: {len(lines)} row(s) of {param} {value}, whose run is not "
                          "ok in its summary.tsv")
        return
    recorded = kept.rows_digest(k)
    data = b"".join(lines)
    if recorded is None or files.digest_of(data) != recorded:
        size = ("" if recorded is None else ", same size, other content"
                if recorded["size"] == len(data) else
                f", {recorded['size']} bytes recorded, {len(data)} here")
        raise Refused(f"{path}: the rows of {param} {value} are not those its run recorded "
                      f"({len(lines)} row(s){size})")
    counts: dict[str, int] = {}
    if stem == scan.table[:-4]:
        counts["table_rows"] = len(lines)
    elif stem == "Wout" and kept.pick_rows is not None:
        kinds = [line.rstrip(b"\n").rsplit(b"\t", 1)[-1] for line in lines]
        counts.update(pick_rows=len(lines), **{k: kinds.count(k.encode()) for k in
                                               ("matched", "carried", "placeholder")})
    for name, n in counts.items():
        if getattr(kept, name) != n:
            raise Refused(f"{path}: {n} row(s) of {param} {value} give {name} {n}, its "
                          f"summary.tsv {tables.field(getattr(kept, name))}")


def _write(out_file: Path, w: IO[bytes], data: bytes) -> None:
    try:
        w.write(data)
    except OSError as e:
        raise Refused(f"{out_file}: cannot be written: {e.strerror or e}")


def merge(out: Path, by_k: Mapping[int, Path], man: Mapping[str, Any]) -> dict[str, str]:
    """Writes the tables of the whole study in out, each slice's rows checked
    against its runs' records and its summary.tsv; the summary's statuses."""
    values, n = man["values"], man["shard"][1]
    scan = SCANS[man["scan"]]
    param = scan.parameter
    headers: dict[str, list[str]] = {"summary": [param] + tables.SUMMARY_COLUMNS}
    headers.update(tables.long_form_headers(man["scan"], man["pick"]))
    stems = [s for s in headers if s != "summary"]
    statuses: dict[str, str] = {}
    kept: dict[int, Any] = {}   # {index: record.Kept} of the values whose run is ok
    digests = {k: _read_digests(d, stems) for k, d in by_k.items()}
    with contextlib.ExitStack() as stack:
        for stem, header in headers.items():
            readers = {k: _Rows(d / f"{stem}.tsv", header) for k, d in by_k.items()}
            out_file = out / f"{stem}.tsv"
            try:
                w = stack.enter_context(files.replacing(out_file, binary=True))
            except OSError as e:
                raise Refused(f"{out_file}: cannot be written: {e.strerror or e}")
            _write(out_file, w, ("\t".join(header) + "\n").encode("ascii"))
            for i, v in enumerate(values):
                k = i % n + 1
                lines = readers[k].take(v)
                path = by_k[k] / f"{stem}.tsv"
                if stem == "summary":
                    if len(lines) != 1:
                        raise Refused(f"{path}: value {v} of its slice has "
                                      f"{len(lines)} line(s), not one")
                    fields = lines[0].split(b"\t")
                    status = fields[1].decode("ascii", "replace") if len(fields) > 1 else "?"
                    statuses[v] = status
                    if status == "ok":
                        rec = _recorded(by_k[k], man, v, stems, digests[k],
                                        [f.decode("ascii", "replace") for f in fields])
                        line = None if isinstance(rec, _Digested) else \
                            "\t".join(tables.summary_row(v, rec)) + "\n"
                        if line is not None and lines[0] != line.encode("ascii"):
                            raise Refused(f"{path}: the line of {param} {v} is not what its "
                                          f"run recorded in {by_k[k] / scan.dir_name(v)}/"
                                          f"{RECORD}")
                        kept[i] = rec
                else:
                    _check_rows(path, stem, stems.index(stem), lines, param, v, kept.get(i),
                                scan)
                _write(out_file, w, b"".join(lines))
            for r in readers.values():
                r.close()
            _flush(out_file, w)
        _write_digests(out, stack, values, stems, kept)
    return statuses


def _flush(out_file: Path, w: IO[bytes]) -> None:
    try:
        w.flush()
    except OSError as e:
        raise Refused(f"{out_file}: cannot be written: {e.strerror or e}")


def _write_digests(out: Path, stack: contextlib.ExitStack, values: Sequence[str],
                   stems: list[str], kept: Mapping[int, Any]) -> None:
    """The rows.digests of the merge, renamed into place with its tables."""
    path = out / DIGESTS
    try:
        w = stack.enter_context(files.replacing(path, binary=True))
    except OSError as e:
        raise Refused(f"{path}: cannot be written: {e.strerror or e}")
    _write(path, w, ("\t".join(["value"] + stems) + "\n").encode("ascii"))
    for i, v in enumerate(values):
        rec = kept.get(i)
        if rec is None:
            continue
        ds = [rec.rows_digest(k) for k in range(len(stems))]
        _write(path, w, ("\t".join([v] + [f"{d['size']}:{d['sha256']}" for d in ds])
                         + "\n").encode("ascii"))
    _flush(path, w)


def main(argv: list[str]) -> int:
    opts = parse_args(argv)
    out, dirs = opts.out_path, opts.dir_paths
    _not_a_slice(out, dirs)
    mans = _manifests(dirs)
    by_k = _slices(dirs, mans)
    man = mans[0]
    files.make_directory(out, str(out))
    _not_a_slice(out, dirs)     # made now: a path through a symlink made meanwhile
    try:
        with files.folder_lock(out):
            from .folder import clear_leftovers
            clear_leftovers(out, NAME)
            statuses = merge(out, by_k, man)
            whole = dict(man, shard=[1, 1])
            try:
                manifest.write(out, whole)
            except OSError as e:
                raise Refused(f"{out / manifest.NAME}: cannot be written: {e.strerror or e}")
    except files.Locked as e:
        raise UsageError(f"{out} is in use by another sweep (process {e})")
    except files.LockFailed as e:
        raise UsageError(f"{out}: {e}")
    bad = [v for v in man["values"] if statuses.get(v) != "ok"]
    cli.say(NAME, f"{len(man['values'])} value(s) of {len(by_k)} slice(s) in {out}: "
                  "summary.tsv and the long-form tables")
    if bad:
        shown = ", ".join(bad[:10]) + (", ..." if len(bad) > 10 else "")
        cli.say(NAME, f"{len(bad)} value(s) not ok (failed or incomplete): {shown}")
        return 1
    cli.say(NAME, f"all {len(man['values'])} run(s) succeeded")
    return 0
