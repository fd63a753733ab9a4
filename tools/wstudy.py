"""Shared knowledge of the study's tables, for tools/sweep and tools/plot.

- The row layouts of the tables of rscan, ascan, rpick and apick, so a table
  is recognised by its rows whatever its name.
- The passes of rpick and apick replayed on a table in binary32 arithmetic,
  by the programs' own rules, so every row of a Wout.dat can be told apart:
  "matched" (its pass matched a row of the table), "carried" (its pass
  matched none and kept the pick of an earlier pass) or "placeholder" (no
  pass so far matched a row: the 0.0 the pick starts with).
"""

import math
import re
import struct
from dataclasses import dataclass
from fractions import Fraction

# ---------------------------------------------------------------- binary32


def f32(v):
    """The binary32 value nearest the double v (ties to even), as a float."""
    try:
        return struct.unpack("<f", struct.pack("<f", v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


def _f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def _f32_of_bits(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


def f32_of_text(text):
    """A decimal text correctly rounded to binary32 (no double rounding)."""
    low = text.strip().lower()
    if low.lstrip("+-") in ("nan", "inf", "infinity"):
        return float(low)
    d = float(text)
    c = f32(d)
    if not math.isfinite(c):
        return c
    exact = Fraction(text.strip())
    # Rounding through double can be off by one binary32 step near a tie:
    # take the nearest of c and its neighbours, even significand on a tie.
    bits = _f32_bits(c)
    cands = {c}
    for nb in (bits - 1, bits + 1):
        v = _f32_of_bits(nb)
        if math.isfinite(v):
            cands.add(v)
    if c == 0.0:
        cands.update({_f32_of_bits(1), -_f32_of_bits(1)})

    def key(v):
        return (abs(Fraction(v) - exact), _f32_bits(v) & 1)
    best = min(cands, key=key)
    return math.copysign(0.0, float(text)) if best == 0.0 else best


def f32_mul(a, b):
    return f32(a * b)  # the double product of two binary32 values is exact


def f32_add(a, b):
    return f32(a + b)  # exact in double for the magnitudes met here


# ---------------------------------------------------------------- layouts


@dataclass(frozen=True)
class Kind:
    key: str            # short name: W, Walt, Wr, Wralt, rpick, apick
    program: str
    parameter: str      # the parameter typed at the scan's prompt
    fields: tuple       # (width, decimals) of each field, two blanks between
    columns: tuple      # names of the fields

    @property
    def length(self):
        return sum(w for w, _ in self.fields) + 2 * (len(self.fields) - 1)


KINDS = [
    Kind("W", "rscan", "alpha", ((6, 2), (10, 8), (10, 6), (12, 8)), ("r", "x", "W", "wminf")),
    Kind("Walt", "rscan", "alpha", ((6, 2), (10, 8)), ("r", "x")),
    Kind("Wr", "ascan", "r", ((6, 2), (10, 6), (10, 7), (12, 7)), ("alpha", "x", "W", "dW")),
    Kind("Wralt", "ascan", "r", ((6, 2), (10, 6)), ("alpha", "x")),
    Kind("rpick", "rpick", "alpha", ((6, 2), (10, 8), (10, 8)), ("r", "x", "W")),
    Kind("apick", "apick", "r", ((6, 2), (12, 10)), ("alpha", "x")),
]

_FIELD_RES = {}


def _field_re(decimals):
    if decimals not in _FIELD_RES:
        _FIELD_RES[decimals] = re.compile(r" *(-?\d*\.\d{%d}|-?NaN|-?Inf|\*+)\Z" % decimals)
    return _FIELD_RES[decimals]


def split_row(line, kind):
    """The field texts of line under kind's layout, or None if it does not fit."""
    if len(line) != kind.length:
        return None
    out, pos = [], 0
    for i, (width, decimals) in enumerate(kind.fields):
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


class Refused(Exception):
    pass


def read_rows(path):
    """(kind, [field texts per row]) of the table at path; Refused otherwise."""
    try:
        data = open(path, "rb").read()
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise Refused("not a table of rscan, ascan, rpick or apick: it is not plain text")
    if not text:
        raise Refused("it is empty: a table with no rows")
    if not text.endswith("\n"):
        raise Refused("not a table of rscan, ascan, rpick or apick: its last line has no line end")
    lines = text[:-1].split("\n")
    kinds = [k for k in KINDS if split_row(lines[0], k) is not None]
    if not kinds:
        lengths = sorted({k.length for k in KINDS})
        raise Refused(
            f"not a table of rscan, ascan, rpick or apick: line 1 ({len(lines[0])} characters) "
            f"has none of their row layouts (rows of {', '.join(map(str, lengths))} characters "
            "with fixed fields)")
    kind = kinds[0]
    rows = []
    for n, line in enumerate(lines, start=1):
        fields = split_row(line, kind)
        if fields is None:
            raise Refused(f"line {n} does not have the row layout of line 1 ({kind.key}, "
                          f"{kind.length} characters); refusing a mixed or damaged table")
        rows.append(fields)
    return kind, rows


def number(text):
    """The value of a field, or None for asterisks and non-finite values."""
    if text.startswith("*"):
        return None
    v = float(text)
    return v if math.isfinite(v) else None


# ---------------------------------------------------------------- picks

MAX_ELEMENTS = 50000
R_STEP = f32(0.05)
ALPHA_STEP = f32(0.01)


@dataclass
class Replay:
    rows: list          # (pass value, yout, zout or None, kind) per row written
    end: str            # "completed", "end of file", "row limit" or "unreadable row"

    def count(self, kind):
        return sum(1 for r in self.rows if r[3] == kind)


class _Table:
    """The lines of W.dat read front to back, as the free-form read does."""

    def __init__(self, lines, values):
        self.lines, self.values, self.pos = lines, values, 0

    def read(self):
        if self.pos >= len(self.lines):
            raise _Stop("end of file")
        parts = self.lines[self.pos].replace(",", " ").split()
        self.pos += 1
        if len(parts) < self.values:
            raise _Stop("unreadable row")
        try:
            return [f32_of_text(p) for p in parts[:self.values]]
        except (ValueError, ZeroDivisionError):
            raise _Stop("unreadable row")


class _Stop(Exception):
    pass


def _pass(table, value, n, yy, zz, state):
    """One pass: returns whether a row matched; state holds yout, zout."""
    k, matched = 1, False
    for j in range(2, n):       # j = 2 .. n - 1
        if j > MAX_ELEMENTS:
            raise _Stop("row limit")
        vals = table.read()
        yy[j] = vals[1]
        if zz is not None:
            zz[j] = vals[2]
        if vals[0] == value:
            pick = j if yy[j] > yy.get(k, 0.0) else k
            state["yout"] = yy.get(pick, 0.0)
            if zz is not None:
                state["zout"] = zz.get(pick, 0.0)
            k, matched = j, True
        if vals[0] > value:
            break
    return matched


def _kind(matched, any_before):
    return "matched" if matched else ("carried" if any_before else "placeholder")


def replay_rpick(lines, n):
    """The rows rpick writes for a W.dat of these lines and this N."""
    table, yy, zz = _Table(lines, 3), {}, {}
    state = {"yout": 0.0, "zout": 0.0}
    rows, any_match = [], False
    try:
        for i in range(1, 100):
            value = f32_mul(float(i), R_STEP)
            m = _pass(table, value, n, yy, zz, state)
            rows.append((value, state["yout"], state["zout"], _kind(m, any_match)))
            any_match = any_match or m
    except _Stop as e:
        return Replay(rows, str(e))
    return Replay(rows, "completed")


def replay_apick(lines, n):
    """The rows apick writes for a W.dat of these lines and this N."""
    table, yy = _Table(lines, 2), {}
    state = {"yout": 0.0}
    rows, any_match = [], False
    try:
        s, istart = 0.0, 501
        for _ in range(max(0, n)):
            ain = table.read()[0]
            if not ain > s:
                istart = int(f32_mul(100.0, s))
                break
            s = f32_add(s, ALPHA_STEP)
        for i in range(istart, 501):
            value = f32_mul(float(i), ALPHA_STEP)
            m = _pass(table, value, n, yy, None, state)
            rows.append((value, state["yout"], None, _kind(m, any_match)))
            any_match = any_match or m
    except _Stop as e:
        return Replay(rows, str(e))
    return Replay(rows, "completed")


def replay(pick, w_dat_path, n):
    with open(w_dat_path, "r", encoding="ascii", errors="replace") as f:
        lines = f.read().splitlines()
    return (replay_rpick if pick == "rpick" else replay_apick)(lines, n)


def fixed(v, width, decimals):
    """v in a fixed-point field; asterisks when it does not fit the width."""
    text = f"{v:{width}.{decimals}f}"
    return "*" * width if len(text) > width else text


def format_rows(pick, rep):
    """The text of Wout.dat as the program writes the replayed rows."""
    out = []
    for value, y, z, _ in rep.rows:
        if pick == "rpick":
            out.append(f"{fixed(value, 6, 2)}  {fixed(y, 10, 8)}  {fixed(z, 10, 8)}")
        else:
            out.append(f"{fixed(value, 6, 2)}  {fixed(y, 12, 10)}")
    return out


def kinds_of_wout(wout_path, w_dat_path, pick, n):
    """Kinds of the rows of a Wout.dat, replayed from its W.dat; None when the
    replay does not give that Wout.dat, so the kinds would be guesses."""
    rep = replay(pick, w_dat_path, n)
    with open(wout_path, encoding="ascii", errors="replace") as f:
        actual = f.read().splitlines()
    if format_rows(pick, rep) != actual:
        return None
    return [r[3] for r in rep.rows]
