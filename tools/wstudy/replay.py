"""The passes of rpick and apick replayed on a table in binary32 arithmetic by
the programs' own rules, and the study's own whole-group reduction.

The replay tells every row of a Wout.dat apart: "matched" (its pass matched a
row of the table), "carried" (its pass matched none and kept the pick of an
earlier pass) or "placeholder" (no pass so far matched a row: the 0.0 the
pick starts with).

The whole-group reduction applies the rule of one pass to each whole group
of a table (consecutive rows with the same first field as written): of the
group's rows, compared one after the other as a pass compares the rows it
matches, the one the pass would keep.
"""

import math
from dataclasses import dataclass

from . import binary32
from .binary32 import decimal_to_f32

MAX_ELEMENTS = 50000
R_STEP = binary32.f32(0.05)
ALPHA_STEP = binary32.f32(0.01)
PASSES = {"rpick": 3, "apick": 2}   # the values each pick reads from a row


@dataclass
class Replay:
    rows: list          # (pass value, yout, zout or None, kind) per row written
    end: str            # "completed", "end of file", "row limit" or "unreadable row"

    def count(self, kind):
        return sum(1 for r in self.rows if r[3] == kind)


class _Stop(Exception):
    pass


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
            return [decimal_to_f32(p) for p in parts[:self.values]]
        except (ValueError, ZeroDivisionError):
            raise _Stop("unreadable row")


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
            value = binary32.mul(float(i), R_STEP)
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
                istart = int(binary32.mul(100.0, s))
                break
            s = binary32.add(s, ALPHA_STEP)
        for i in range(istart, 501):
            value = binary32.mul(float(i), ALPHA_STEP)
            m = _pass(table, value, n, yy, None, state)
            rows.append((value, state["yout"], None, _kind(m, any_match)))
            any_match = any_match or m
    except _Stop as e:
        return Replay(rows, str(e))
    return Replay(rows, "completed")


def replay(pick, lines, n):
    """The replay of pick on the lines of its W.dat (texts without line ends)."""
    return (replay_rpick if pick == "rpick" else replay_apick)(lines, n)


def read_lines(path):
    """The lines of a table as the replay reads them; OSError when unreadable."""
    with open(path, "rb") as f:
        return f.read().decode("ascii", errors="replace").splitlines()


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


def kinds_of_wout(pick, wout_lines, table_lines, n):
    """Kinds of the rows of a Wout.dat, replayed from its W.dat; None when the
    replay does not give that Wout.dat, so the kinds would be guesses."""
    rep = replay(pick, table_lines, n)
    if format_rows(pick, rep) != list(wout_lines):
        return None
    return [r[3] for r in rep.rows]


# ---------------------------------------------------------------- whole groups


@dataclass(frozen=True)
class Group:
    key: str            # the first field of the group's rows, as written
    size: int           # its rows
    position: int       # 1-based position in the group of the row kept, 0 for none
    fields: tuple       # the field texts of that row (empty for none)


def _value(text):
    try:
        return decimal_to_f32(text)
    except ValueError:
        return math.nan     # asterisks: a NaN, which wins no comparison


def whole_groups(rows):
    """The whole-group reduction of the rows (field texts) of a table.

    For each group the rows are compared in order as a pass compares the rows
    it matches: a row is kept when its second value is greater than that of
    the previous row of the group (the first row against the 0.0 a pass
    starts with), else that previous row is kept. So the reduction keeps, of
    the last two rows of the group, the later one when its x is greater and
    otherwise the earlier one; a group of one row keeps it when its x is above
    0.0. Position 0 means the 0.0 start, no row of the group."""
    groups = []
    key, size, prev_x, prev_pos, pick, members = None, 0, 0.0, 0, 0, []
    for fields in rows:
        if fields[0] != key:
            if key is not None:
                groups.append(Group(key, size, pick, tuple(members[pick - 1]) if pick else ()))
            key, size, prev_x, prev_pos, pick, members = fields[0], 0, 0.0, 0, 0, []
        size += 1
        members.append(fields)
        x = _value(fields[1])
        pick = size if x > prev_x else prev_pos
        prev_x, prev_pos = x, size
    if key is not None:
        groups.append(Group(key, size, pick, tuple(members[pick - 1]) if pick else ()))
    return groups
