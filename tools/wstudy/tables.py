"""The tables of a study: summary.tsv, one long-form table per file kind,
Wout.tsv and groups.tsv, written beside the run directories; and the reading
of such a table back."""

from __future__ import annotations

import collections
import os
from pathlib import Path
from typing import Any, Iterator, Mapping, Sequence, TextIO

from . import cli, files
from .errors import Refused
from .programs import SCANS

NA = "NA"
# The most bytes of a run's rows appended at a time: the main process of a
# sweep gives the workers their next jobs between pieces.
PIECE = 1 << 20
SUMMARY_COLUMNS = ["status", "scan_rows", "table_rows", "pick", "pick_rows", "matched",
                   "carried", "placeholder", "seconds", "note"]


def field(v: object) -> str:
    """The text of a field of a table: NA for a missing value; no tab, line
    feed or other byte but printable ASCII, each such byte written \\xHH as
    the programs show a text from outside."""
    return NA if v is None else cli.shown(v)


_na = field


def long_form_headers(scan_name: str, pick: bool) -> dict[str, list[str]]:
    """{stem: header} of the long-form tables of a study of this scan."""
    scan = SCANS[scan_name]
    p, o = scan.parameter, scan.other
    out: dict[str, list[str]] = {}
    for name in scan.files:
        stem = name[:-4]
        out[stem] = [p, o, "x"] if "alt" in stem else [p, o, "x", "W", scan.last]
    if pick:
        out["Wout"] = [p, o, "x"] + (["W"] if scan.pick == "rpick" else []) + ["kind"]
        out["groups"] = [p, o, "rows", "position", "x", "W", scan.last]
    return out


def summary_row(value: str, rec: Any) -> list[str]:
    """The line of summary.tsv of a value (rec None: the run is incomplete)."""
    if rec is None:
        return [value, "incomplete"] + [NA] * (len(SUMMARY_COLUMNS) - 1)
    return [field(value), field(rec.status), _na(rec.scan_rows), _na(rec.table_rows),
            field(rec.pick_outcome), _na(rec.pick_rows), _na(rec.matched), _na(rec.carried),
            _na(rec.placeholder), _na(rec.seconds), field("; ".join(rec.notes) or None)]


class StudyWriter:
    """Writes the tables of a study run by run, values in the sweep's order,
    whatever order the runs end in: each run's rows come as part files (one
    per table) and are appended to a new file per table, made exclusively in
    the output directory and renamed into place by finish(). A run that ends
    before the ones ahead of it waits, as its small record and its parts on
    disk, so memory does not grow with the number of values.

    A table that cannot be written stops the writing (error says why); the
    files already in place are then left as they were."""

    def __init__(self, out: str | os.PathLike[str], scan_name: str, pick: bool,
                 values: Sequence[str]) -> None:
        self.out = Path(out)
        self.values = values
        self.headers = {"summary": [SCANS[scan_name].parameter] + SUMMARY_COLUMNS}
        self.headers.update(long_form_headers(scan_name, pick))
        self.next = 0           # the index of the first value not yet written
        # {index: (record, parts)} of runs ended ahead of it
        self.waiting: dict[int, tuple[Any, Mapping[str, str]]] = {}
        self.queue: collections.deque[Iterator[None]] = collections.deque()
        self.error: str | None = None
        self.streams: dict[str, tuple[TextIO, str]] = {}
        self.at: str | None = None  # the table being written, named in an error
        try:
            for stem, header in self.headers.items():
                self.at = f"{stem}.tsv"
                fd, tmp = files.new_file(self.out, f".{stem}.tsv.", ".tmp")
                f = os.fdopen(fd, "w", encoding="ascii", errors="replace", newline="\n")
                self.streams[stem] = (f, tmp)
                f.write("\t".join(header) + "\n")
                f.flush()
        except OSError as e:
            self._fail(e)

    def _fail(self, e: OSError) -> None:
        if self.error is None:
            self.error = (f"{self.at}: " if self.at else "") + (e.strerror or str(e))
        for f, tmp in self.streams.values():
            try:
                f.close()
            except OSError:
                pass
            try:
                os.unlink(tmp)
            except OSError:
                pass
        self.streams = {}

    def add(self, index: int, rec: Any, parts: Mapping[str, str]) -> None:
        """The outcome of the value at index: its record (None: incomplete)
        and its parts ({stem: path}, only for a complete run). Its rows are
        appended by work() once those of the values ahead of it are."""
        self.waiting[index] = (rec, parts)
        while self.next in self.waiting:
            self.queue.append(self._write(self.next, *self.waiting.pop(self.next)))
            self.next += 1

    def work(self) -> bool:
        """Appends the next piece of the rows queued (at most PIECE bytes), so
        that the caller can attend to other things between pieces; whether
        any remain."""
        while self.queue:
            try:
                next(self.queue[0])
                return True
            except StopIteration:
                self.queue.popleft()
        return False

    def _write(self, index: int, rec: Any, parts: Mapping[str, str]) -> Iterator[None]:
        try:
            if self.error is None:
                self.at = "summary.tsv"
                self.streams["summary"][0].write(
                    "\t".join(summary_row(self.values[index], rec)) + "\n")
                if rec is not None and rec.ok:
                    for stem, path in parts.items():
                        self.at = f"{stem}.tsv"
                        f = self.streams[stem][0]
                        f.flush()
                        with open(path, "rb", buffering=0) as p:
                            while files.append_piece(p.fileno(), f.fileno(), PIECE):
                                yield
                                if self.error is not None:
                                    return
        except OSError as e:
            self._fail(e)
        finally:
            for path in parts.values():
                try:
                    os.unlink(path)
                except OSError:
                    pass

    def finish(self) -> list[str]:
        """Writes every value not yet written (incomplete unless it ended)
        and renames the tables into place; the names written, or OSError."""
        while self.next < len(self.values):
            rec, parts = self.waiting.pop(self.next, (None, {}))
            self.queue.append(self._write(self.next, rec, parts))
            self.next += 1
        while self.work():
            pass
        if self.error is None:
            try:
                for stem, (f, _) in self.streams.items():
                    self.at = f"{stem}.tsv"
                    f.close()
                for stem, (_, tmp) in self.streams.items():
                    self.at = f"{stem}.tsv"
                    os.replace(tmp, self.out / f"{stem}.tsv")
            except OSError as e:
                self._fail(e)
        if self.error is not None:
            self._fail(OSError())
            raise OSError(0, self.error)
        self.streams = {}
        return [f"{stem}.tsv" for stem in self.headers]

    def abort(self) -> None:
        self._fail(OSError(0, "aborted"))
        while self.work():
            pass


def rows_of_compact_runs(out: str | os.PathLike[str], scan_name: str, pick: bool,
                         values: Sequence[str], compacts: Mapping[int, Any], parts_dir: str
                         ) -> Iterator[tuple[int, Any, dict[str, str], str | None]]:
    """The rows of compact runs ({index: record}, each record with
    rows_digest(k) of the k-th table of long_form_headers), taken from the
    study's tables in out, read once a line at a time, into part files;
    yields (index, record, {stem: part}, None) for each run whose rows are
    those its record's digests name, else (index, record, {}, why it is
    redone)."""
    where = {v: i for i, v in enumerate(values)}
    bad: dict[int, str] = {}
    headers = long_form_headers(scan_name, pick)
    stems = list(headers)

    def path(i: int, stem: str) -> str:
        return os.path.join(parts_dir, f"{i}.{stem}")

    for k, (stem, header) in enumerate(headers.items()):
        table = Path(out) / f"{stem}.tsv"
        try:
            with open(table, "rb") as f:
                if f.readline().rstrip(b"\n").decode("ascii", "replace") != "\t".join(header):
                    raise OSError(0, "its header is not that of this study")
                part, at = None, None
                for line in f:
                    i = where.get(line.split(b"\t", 1)[0].decode("ascii", "replace"))
                    if i != at:
                        if part is not None:
                            part.close()
                        part, at = None, i
                        if i is not None and i in compacts and i not in bad:
                            part = open(path(i, stem), "ab")
                    if part is not None:
                        part.write(line)
                if part is not None:
                    part.close()
        except OSError as e:
            for i in compacts:
                bad.setdefault(i, f"its rows cannot be read from {stem}.tsv "
                                  f"({e.strerror or e})")
            continue
        for i, rec in compacts.items():
            if i in bad:
                continue
            p = path(i, stem)
            if not os.path.exists(p):
                open(p, "wb").close()
            recorded = rec.rows_digest(k)
            if recorded is None or files.change_of(p, recorded) is not None:
                bad[i] = f"its rows in {stem}.tsv are not those of its run.json"
            else:
                why = _counts_of_rows(rec, stem, scan_name, p)
                if why:
                    bad[i] = why
    for i, rec in compacts.items():
        if i in bad:
            for stem in stems:
                try:
                    os.unlink(path(i, stem))
                except OSError:
                    pass
            yield i, rec, {}, bad[i]
        else:
            yield i, rec, {stem: path(i, stem) for stem in stems}, None


def rows_counts(path: str | os.PathLike[str]) -> tuple[int, dict[str, int]]:
    """(lines, {kind: count}) of a run's rows of a table (a part file), the
    kinds being the last fields."""
    n, kinds = 0, {}  # type: int, dict[str, int]
    with open(path, "rb") as f:
        for line in f:
            n += 1
            k = line.rstrip(b"\n").rsplit(b"\t", 1)[-1].decode("ascii", "replace")
            kinds[k] = kinds.get(k, 0) + 1
    return n, kinds


def _counts_of_rows(rec: Any, stem: str, scan_name: str, path: str) -> str | None:
    """Why the counts that a compact run's record gives for its rows of the
    table stem are not those of the rows (a part file), or None."""
    scan = SCANS[scan_name]
    try:
        n, kinds = rows_counts(path)
    except OSError as e:
        return f"its rows of {stem}.tsv cannot be read ({e.strerror or e})"
    if stem == scan.table[:-4]:
        want: dict[str, int | None] = {"table_rows": n}
    elif stem == "Wout":
        want = {"pick_rows": n if rec.pick_outcome != "empty-table" else None}
        want.update({k: kinds.get(k, 0) if want["pick_rows"] is not None else None
                     for k in ("matched", "carried", "placeholder")})
    else:
        return None
    for name, v in want.items():
        if getattr(rec, name) != v:
            return (f"its run.json records {name} {field(getattr(rec, name))}, its rows in "
                    f"{stem}.tsv give {field(v)}")
    return None


def read_tsv(path: str | os.PathLike[str], max_bytes: int, max_line: int = 1 << 16
             ) -> tuple[list[str], list[tuple[int, list[str]]]]:
    """(header, [(line number, fields)]) of a table with a header line."""
    from .layouts import check_size, text_lines  # for the tools that read tables only
    check_size(path, max_bytes)
    header: list[str] | None = None
    rows: list[tuple[int, list[str]]] = []
    for n, line in text_lines(path, max_line, "a table of tab-separated fields"):
        fields = line.split("\t")
        if header is None:
            header = fields
            if len(set(header)) != len(header) or "" in header:
                raise Refused("line 1 is not a header of distinct column names")
            continue
        if len(fields) != len(header):
            raise Refused(f"line {n} has {len(fields)} fields, the header {len(header)}")
        rows.append((n, fields))
    if header is None:
        raise Refused("it is empty")
    return header, rows
