"""The row layouts of the tables of rscan, ascan, rpick and apick, so that a
table is recognised by its rows whatever its name, and read line by line.
The layouts are the programs' own, given by the compiled rows (native.py)."""

from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass
from typing import Iterator, Union

from . import native
from .errors import Refused

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class Layout:
    key: str            # short name: W, Walt, Wr, Wralt, rpick, apick
    program: str        # the program that writes it
    parameter: str      # the parameter typed at that program's prompt
    fields: tuple[tuple[int, int], ...]     # (width, decimals) of each field, two blanks between
    columns: tuple[str, ...]                # names of the fields

    @property
    def length(self) -> int:
        return sum(w for w, _ in self.fields) + 2 * (len(self.fields) - 1)

    @property
    def is_pick(self) -> bool:
        return self.program in ("rpick", "apick")


_LAYOUTS: tuple[Layout, ...] | None = None


def layouts() -> tuple[Layout, ...]:
    """The layouts of the tables, in the order they are tried; UsageError
    when the compiled rows that give them are missing."""
    global _LAYOUTS
    if _LAYOUTS is None:
        _LAYOUTS = tuple(Layout(*t) for t in native.required().layouts())
    return _LAYOUTS


def longest() -> int:
    return max(k.length for k in layouts())


# A table larger than this is refused before it is read (the full grid of
# rscan, every point selected, would be 225 MB).
DEFAULT_MAX_BYTES = 512 * 1024 * 1024

_FIELD_RES: dict[int, re.Pattern[str]] = {}


def _field_re(decimals: int) -> re.Pattern[str]:
    if decimals not in _FIELD_RES:
        _FIELD_RES[decimals] = re.compile(r" *(-?\d*\.\d{%d}|-?NaN|-?Inf|\*+)\Z" % decimals)
    return _FIELD_RES[decimals]


def split_row(line: str, layout: Layout) -> list[str] | None:
    """The field texts of line under layout, or None if it does not fit."""
    if len(line) != layout.length:
        return None
    out: list[str] = []
    pos = 0
    for i, (width, decimals) in enumerate(layout.fields):
        if i > 0:
            if line[pos:pos + 2] != "  ":
                return None
            pos += 2
        text = line[pos:pos + width]
        pos += width
        m = _field_re(decimals).match(text)
        if not m:
            return None
        value = m.group(1)
        if value.startswith("*") and len(value) != width:
            return None  # asterisks always fill the whole field
        out.append(value)
    return out


def number(text: str) -> float | None:
    """The value of a field, or None for asterisks and non-finite values."""
    if text.startswith("*"):
        return None
    v = float(text)
    return v if math.isfinite(v) else None


def check_size(path: PathLike, max_bytes: int) -> int:
    """Refuses a file that is not a regular file or is larger than max_bytes,
    before anything of it is read."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    if not os.path.isfile(path):
        raise Refused("it is not a regular file")
    if st.st_size > max_bytes:
        raise Refused(f"it has {st.st_size} bytes, more than the limit of {max_bytes} "
                      "(--max-bytes): refused before reading it")
    return st.st_size


def text_lines(path: PathLike, max_line: int, what: str) -> Iterator[tuple[int, str]]:
    """The lines of an ASCII text file without their line ends, read one at a
    time with at most max_line characters each; Refused naming the line."""
    try:
        f = open(path, "rb")
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    with f:
        n = 0
        while True:
            try:
                raw = f.readline(max_line + 2)
            except OSError as e:
                raise Refused(f"cannot read it: {e.strerror or e}")
            if not raw:
                return
            n += 1
            if not raw.endswith(b"\n"):
                if len(raw) > max_line:
                    raise Refused(f"line {n} is longer than {max_line} characters: not {what}")
                raise Refused(f"not {what}: its last line has no line end")
            try:
                yield n, raw[:-1].decode("ascii")
            except UnicodeDecodeError:
                raise Refused(f"line {n} is not plain ASCII text: not {what}")


TABLES_OF = "a table of rscan, ascan, rpick or apick"


def read_rows(path: PathLike,
              max_bytes: int = DEFAULT_MAX_BYTES) -> tuple[Layout | None, list[list[str]]]:
    """(layout, [field texts per row]) of the table at path (no layout when it
    holds no line by the time it is read); Refused otherwise."""
    if check_size(path, max_bytes) == 0:
        raise Refused("it is empty: a table with no rows")
    layout: Layout | None = None
    rows: list[list[str]] = []
    for n, line in text_lines(path, longest(), TABLES_OF):
        if layout is None:
            found = [k for k in layouts() if split_row(line, k) is not None]
            if not found:
                lengths = sorted({k.length for k in layouts()})
                raise Refused(
                    f"not {TABLES_OF}: line 1 ({len(line)} characters) has none of their row "
                    f"layouts (rows of {', '.join(map(str, lengths))} characters with fixed "
                    "fields)")
            layout = found[0]
        fields = split_row(line, layout)
        if fields is None:
            raise Refused(f"line {n} does not have the row layout of line 1 ({layout.key}, "
                          f"{layout.length} characters); refusing a mixed or damaged table")
        rows.append(fields)
    return layout, rows
