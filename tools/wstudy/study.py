"""A study folder from Python: wstudy.load_study(path) reads the record of
the sweep (sweep.json) and gives summary.tsv and each long-form table as a
pandas DataFrame with typed columns; wstudy.sweep(...) runs ws_sweep and
gives the Study it made. doc/api.md shows a session.

pandas is needed here only: it is imported when a table is read, so the
package and its command-line tools work without it.

Column types, for every table:
- the parameter, the other coordinate and the model values (x, W, wminf,
  dW) and seconds: float64, parsed correctly rounded from the text; NA and
  nan (a field of asterisks) are both NaN;
- the counts (scan_rows, table_rows, pick_rows, matched, carried,
  placeholder, rows, position): Int64, NA missing;
- the kinds (status, pick, kind): categoricals of every kind the tables
  know, in that order, so that two studies' columns compare;
- note: string, NA missing.
A field that is not of its column's type, an empty field, a line with too
few or too many fields, or a kind no table writes is refused (StudyError
naming the file and line): a table edited by hand is never half read.
"""

from __future__ import annotations

import os
import signal
import stat
import subprocess
import sys
import warnings
from collections.abc import Iterator, Mapping
from decimal import Decimal
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence, Union

from . import manifest
from .tables import NA, SUMMARY_COLUMNS, long_form_headers

if TYPE_CHECKING:
    import pandas

PARAMETERS = {"rscan": ("alpha", "r"), "ascan": ("r", "alpha")}
STATUSES = ("ok", "failed", "incomplete")
PICK_OUTCOMES = ("completed", "table-ended", "empty-table", "no-table", "not-run", "failed")
KINDS = ("matched", "carried", "placeholder")
COUNTS = frozenset({"scan_rows", "table_rows", "pick_rows", "matched", "carried",
                    "placeholder", "rows", "position"})
CATEGORIES = {"status": STATUSES, "pick": PICK_OUTCOMES, "kind": KINDS}
TEXTS = frozenset({"note"})

Value = Union[str, int, float, Decimal]


class StudyError(ValueError):
    """A folder that is not a study, or a table of it that cannot be read:
    the message names the file and why."""


class SweepError(RuntimeError):
    """A sweep that ended with a non-zero status: status is ws_sweep's (1:
    some run failed or a table could not be written, 2: it could not start,
    130: interrupted), message its last line, study the folder as it was
    left (None when it holds no study)."""

    def __init__(self, status: int, message: str, study: Study | None) -> None:
        super().__init__(f"ws_sweep ended with status {status}: {message}")
        self.status, self.message, self.study = status, message, study


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as e:
        raise ImportError(f"the study API needs pandas (Debian: python3-pandas): {e}") from e
    return pandas


def _column_type(name: str) -> str:
    if name in COUNTS:
        return "count"
    if name in CATEGORIES:
        return "kind"
    if name in TEXTS:
        return "text"
    return "float"


def read_table(path: Path, header: Sequence[str]) -> pandas.DataFrame:
    """A table of the study, typed by its column names (see the module's
    notes); StudyError unless its header is the given one and every field
    is of its column's type."""
    pd = _pandas()
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise StudyError(f"{path}: no such table (the sweep has not written it)") from None
    except OSError as e:
        raise StudyError(f"{path}: cannot be read: {e.strerror or e}") from None
    # A FIFO or a device would be read without end, or block.
    if not stat.S_ISREG(mode):
        raise StudyError(f"{path}: not a regular file")
    try:
        with warnings.catch_warnings():
            # Extra fields on a line are only a warning to pandas.
            warnings.simplefilter("error", pd.errors.ParserWarning)
            raw = pd.read_csv(path, sep="\t", dtype=str, na_filter=False, keep_default_na=False,
                              index_col=False, quoting=3, skip_blank_lines=False,
                              on_bad_lines="error", encoding="ascii")
    except FileNotFoundError:
        raise StudyError(f"{path}: no such table (the sweep has not written it)") from None
    except OSError as e:
        raise StudyError(f"{path}: cannot be read: {e.strerror or e}") from None
    except (ValueError, pd.errors.ParserError, pd.errors.ParserWarning) as e:
        # EmptyDataError and encoding errors are ValueErrors too.
        why = str(e).strip().splitlines()[-1] if str(e).strip() else type(e).__name__
        raise StudyError(f"{path}: not a table of this study ({why})") from None
    if list(raw.columns) != list(header):
        raise StudyError(f"{path}: its header is not {' '.join(header)}")
    empty = (raw == "").to_numpy().nonzero()
    if len(empty[0]):
        raise StudyError(f"{path}: line {int(empty[0][0]) + 2}: field "
                         f"{raw.columns[int(empty[1][0])]} is empty or missing")
    return pd.DataFrame({name: _typed(path, name, raw[name]) for name in raw.columns})


def _first_bad(path: Path, name: str, col: pandas.Series, bad: Any, what: str) -> StudyError:
    i = int(bad.to_numpy().nonzero()[0][0])
    return StudyError(f"{path}: line {i + 2}: {name} {col.iloc[i]!r} is not {what}")


def _typed(path: Path, name: str, col: pandas.Series) -> Any:
    pd = _pandas()
    kind = _column_type(name)
    missing = col == NA
    if kind == "float":
        missing |= col == "nan"
        try:
            values = col.where(~missing, "nan").astype("float64")
        except ValueError:
            values = pd.to_numeric(col.where(~missing, "nan"), errors="coerce")
            raise _first_bad(path, name, col, values.isna() & ~missing, "a number") from None
        return values
    if kind == "count":
        ok = col.str.fullmatch(r"-?[0-9]{1,18}") | missing
        if not ok.all():
            raise _first_bad(path, name, col, ~ok, "a count")
        numbers = col.where(~missing, "0").astype("int64").to_numpy()
        return pd.arrays.IntegerArray(numbers, missing.to_numpy())
    if kind == "kind":
        known = CATEGORIES[name]
        ok = col.isin(known) | (missing if name == "pick" else False)
        if not ok.all():
            raise _first_bad(path, name, col, ~ok, f"one of {', '.join(known)}")
        return pd.Categorical(col.where(~missing, None), categories=list(known))
    return col.where(~missing, None).astype("string")


class _Tables(Mapping[str, "pandas.DataFrame"]):
    """{stem: DataFrame} of the long-form tables, each read when first asked
    for, so that loading a big study reads only what is used."""

    def __init__(self, folder: Path, headers: Mapping[str, Sequence[str]]) -> None:
        self._folder, self._headers = folder, headers
        self._read: dict[str, pandas.DataFrame] = {}

    def __getitem__(self, stem: str) -> pandas.DataFrame:
        if stem not in self._headers:
            raise KeyError(f"{stem!r}: this study's tables are {', '.join(self._headers)}")
        if stem not in self._read:
            self._read[stem] = read_table(self._folder / f"{stem}.tsv", self._headers[stem])
        return self._read[stem]

    def __iter__(self) -> Iterator[str]:
        return iter(self._headers)

    def __len__(self) -> int:
        return len(self._headers)

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{s!r}: <{s}.tsv{'' if s in self._read else ', not read yet'}>"
                               for s in self._headers) + "}"


class Study:
    """The study in a folder of ws_sweep (a whole sweep, a slice of one, or
    a merge of slices).

    path        the folder
    scan        "rscan" or "ascan"; parameter and other: the columns
                ("alpha", "r" for rscan; "r", "alpha" for ascan)
    pick        whether each scan was followed by its pick; N its row limit
                (None without pick)
    values      the values of the whole sweep, as typed at the prompt
    shard       (K, N): the folder holds the K-th of N slices, (1, 1) all
    versions    {program: its --version line}
    command     the ws_sweep command line that makes this folder's study
                again (the values listed)
    summary     summary.tsv as a DataFrame
    tables      {stem: DataFrame} of the long-form tables (W, Walt, Wconst
                or Wr, Wralt, Wrconst; with pick Wout and groups), each
                read when first used; study["W"] is study.tables["W"],
                study["summary"] study.summary
    """

    def __init__(self, path: Path, record: Mapping[str, Any], summary: pandas.DataFrame) -> None:
        self.path = path
        self.scan: str = record["scan"]
        self.parameter, self.other = PARAMETERS[self.scan]
        self.pick: bool = record["pick"]
        self.N: int | None = record["N"] if self.pick else None
        self.values: tuple[str, ...] = tuple(record["values"])
        self.shard: tuple[int, int] = (record["shard"][0], record["shard"][1])
        self.versions: dict[str, str] = dict(record["versions"])
        self.command: tuple[str, ...] = _command_of(self)
        self.summary = summary
        self.tables: Mapping[str, pandas.DataFrame] = _Tables(
            path, long_form_headers(self.scan, self.pick))

    def __getitem__(self, stem: str) -> pandas.DataFrame:
        return self.summary if stem == "summary" else self.tables[stem]

    @property
    def failed(self) -> list[str]:
        """The values of this folder whose run is not ok (failed or incomplete)."""
        # summary.tsv has a line for each value of the folder, in order.
        bad = (self.summary["status"] != "ok").to_list()
        return [v for v, b in zip(self._folder_values(), bad) if b]

    def _folder_values(self) -> list[str]:
        k, n = self.shard
        return list(self.values[k - 1::n])

    def __repr__(self) -> str:
        k, n = self.shard
        part = "" if (k, n) == (1, 1) else f", slice {k} of {n}"
        pick = f", pick N={self.N}" if self.pick else ""
        return (f"<Study {self.scan} of {len(self._folder_values())} value(s) of "
                f"{self.parameter}{pick}{part} in {self.path}>")


def _command_of(study: Study) -> tuple[str, ...]:
    cmd = ["ws_sweep", study.scan]
    if study.pick:
        cmd += ["--pick", "-N", str(study.N)]
    if study.shard != (1, 1):
        cmd += ["--shard", f"{study.shard[0]}/{study.shard[1]}"]
    cmd += ["-o", str(study.path)]
    # A negative value is taken for an option unless the values follow --.
    return tuple(cmd + (["--"] if any(v.startswith("-") for v in study.values) else [])
                 + list(study.values))


def load_study(path: str | os.PathLike[str]) -> Study:
    """The Study in the folder path (that of a sweep, a slice or a merge);
    StudyError when it holds none or its summary.tsv cannot be read. The
    long-form tables are read when first used."""
    folder = Path(path)
    try:
        record = manifest.read(folder)
    except ValueError as e:
        raise StudyError(f"{folder}: {e}") from None
    except OSError as e:
        raise StudyError(f"{folder}: cannot read {manifest.NAME}: {e.strerror or e}") from None
    header = [PARAMETERS[record["scan"]][0]] + SUMMARY_COLUMNS
    summary = read_table(folder / "summary.tsv", header)
    return Study(folder, record, summary)


# ---------------------------------------------------------------- running

def _value_text(v: Value) -> str:
    if isinstance(v, bool) or not isinstance(v, (str, int, float, Decimal)):
        raise TypeError(f"a value is a decimal text or number, not {type(v).__name__}")
    return repr(v) if isinstance(v, float) else str(v)


def sweep_argv(scan: str, values: Sequence[Value] | None = None, *,
               range: tuple[Value, Value, Value] | None = None, pick: bool = False,
               N: int | None = None, out: str | os.PathLike[str], jobs: int | None = None,
               bin: str | os.PathLike[str] | None = None, compact: bool = False,
               redo: bool = False, shard: tuple[int, int] | None = None) -> list[str]:
    """The arguments of ws_sweep for the call sweep(...) with the same
    arguments: relative paths made absolute here."""
    argv = [scan]
    if range is not None:
        argv += ["--range", *(_value_text(v) for v in range)]
    if pick:
        argv.append("--pick")
    if N is not None:
        argv += ["-N", str(int(N))]
    if jobs is not None:
        argv += ["-j", str(int(jobs))]
    if bin is not None:
        argv += ["--bin", str(Path(bin).absolute())]
    argv += ["-o", str(Path(out).absolute())]
    if compact:
        argv.append("--compact")
    if redo:
        argv.append("--redo")
    if shard is not None:
        argv += ["--shard", f"{int(shard[0])}/{int(shard[1])}"]
    if values is not None:
        if isinstance(values, (str, bytes)):
            raise TypeError("values is a sequence of values, not one text")
        argv += ["--", *(_value_text(v) for v in values)]
    return argv


class _Lines:
    """The lines of ws_sweep's standard error, passed on as they come
    (unless quiet), the last one kept for an error."""

    def __init__(self, proc: subprocess.Popen[str], quiet: bool) -> None:
        self.proc, self.quiet, self.last = proc, quiet, ""

    def forward(self) -> None:
        assert self.proc.stderr is not None
        for line in self.proc.stderr:
            if line.strip():
                self.last = line.rstrip("\n")
            if not self.quiet:
                sys.stderr.write(line)
                sys.stderr.flush()


def sweep(scan: str, values: Sequence[Value] | None = None, *,
          range: tuple[Value, Value, Value] | None = None, pick: bool = False,
          N: int | None = None, out: str | os.PathLike[str], jobs: int | None = None,
          bin: str | os.PathLike[str] | None = None, compact: bool = False,
          redo: bool = False, shard: tuple[int, int] | None = None,
          quiet: bool = False) -> Study:
    """Runs ws_sweep SCAN VALUES... (or --range START STOP STEP) with the
    options named alike (N is -N, jobs -j, bin --bin, out -o) and returns
    the Study of out. ws_sweep's lines go to standard error as they come
    (none with quiet=True). It runs as a process of its own, as on the
    command line: a notebook's process is not forked, nor its signals
    taken. A sweep that ends with a non-zero status raises SweepError;
    KeyboardInterrupt interrupts the sweep (the same call resumes it)."""
    argv = sweep_argv(scan, values, range=range, pick=pick, N=N, out=out, jobs=jobs, bin=bin,
                      compact=compact, redo=redo, shard=shard)
    package_parent = Path(__file__).resolve().parent.parent
    env = {k: v for k, v in os.environ.items() if k != "PYTHONSAFEPATH"}
    # The child imports this very package: it runs in the directory holding
    # it, which heads the module path of python -c.
    cmd = [sys.executable, "-c", "from wstudy.sweep import entry; entry()", *argv]
    proc = subprocess.Popen(cmd, cwd=package_parent, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    lines = _Lines(proc, quiet)
    try:
        lines.forward()
        status = proc.wait()
    except KeyboardInterrupt:
        # The sweep stops as on the command line: the running programs
        # ended, the tables of the complete runs written, its lines shown.
        try:
            proc.send_signal(signal.SIGINT)
            lines.forward()
            proc.wait()
        except KeyboardInterrupt:
            pass    # a second one: the finally below ends it at once
        raise
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc.stderr is not None:
            proc.stderr.close()
    last = lines.last
    if status == 0:
        return load_study(out)
    try:
        study: Study | None = load_study(out)
    except StudyError:
        study = None
    raise SweepError(status, last.removeprefix("ws_sweep: ") or "no message", study)
