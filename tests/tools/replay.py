"""The passes of rpick and apick replayed on a table in binary32 arithmetic by
the programs' own rules, and the study's own whole-group reduction: written
apart from the programs, in Python, as the independent check of the compiled
rows of the tools (tools/rows, which run the programs' own pick core).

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
import re
from dataclasses import dataclass

import binary32
from binary32 import decimal_to_f32
from wstudy import files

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


# A real as the programs' free-form read takes it: a sign, digits with at
# most one point (at least one digit), and an exponent marked E, e, D or d;
# nothing else (no blanks, inf, nan, hexadecimal or digit groups).
_REAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?")
_D_TO_E = str.maketrans("Dd", "EE")
_FIELDS = re.compile(r"[^ \t\r]+")
_BLANKS = " \t\r"


def read_real(text):
    """The binary32 value of a field as the programs read it (correctly
    rounded, ties to even; an underflow kept, an overflow refused);
    ValueError for a field they refuse."""
    if _REAL.fullmatch(text) is None:
        raise ValueError(f"not a real: {text!r}")
    if "D" in text or "d" in text:
        text = text.translate(_D_TO_E)
    v = decimal_to_f32(text)
    if v - v != 0.0:
        raise ValueError(f"beyond the binary32 range: {text!r}")
    return v


def _split_commas(line, joins):
    """The fields of a line with commas, as the programs' reader splits it:
    a separator is blanks with at most one comma; a comma after a separator
    that has one (or at the start) ends an empty field (None). Returns the
    fields and whether the line ends in a separator still open to a comma
    (joins: whether it begins in one, the previous line of the read)."""
    out, pos, n = [], 0, len(line)
    while True:
        while pos < n and line[pos] in _BLANKS:
            pos += 1
        if joins and pos < n and line[pos] == ",":
            pos += 1
            joins = False
            while pos < n and line[pos] in _BLANKS:
                pos += 1
        if pos >= n:
            return out, joins
        if line[pos] == ",":
            pos += 1
            out.append(None)
            joins = False
            continue
        start = pos
        while pos < n and line[pos] not in _BLANKS and line[pos] != ",":
            pos += 1
        out.append(line[start:pos])
        while pos < n and line[pos] in _BLANKS:
            pos += 1
        joins = True
        if pos < n and line[pos] == ",":
            pos += 1
            joins = False


_R = r"([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?)"
# A line whose first k fields are reals apart by blanks only: what nearly
# every line of a table is, read here without the general rule.
_PLAIN = {k: re.compile(r"[ \t\r]*" + r"[ \t\r]+".join([_R] * k) + r"(?=[ \t\r,]|\Z)")
          for k in (2, 3)}


def _plain_rows(lines, k):
    """Per line, the binary32 values of its first k fields when the line is
    plain (see _PLAIN) and they are in range; None where the general rule
    must read it. The fields are converted all at once."""
    pat = _PLAIN[k].match
    plain, texts, m = [], [], None
    for line in lines:
        m = pat(line)
        plain.append(m is not None)
        if m is not None:
            texts.extend(m.groups())
    del m
    if any("D" in t or "d" in t for t in texts):
        texts = [t.translate(_D_TO_E) for t in texts]
    vals = binary32.f32_of_texts(texts)
    it = iter(vals)
    rows = iter(list(zip(*[it] * k)))
    out = [next(rows) if p else None for p in plain]
    if math.inf in vals or -math.inf in vals:
        # An overflow goes to the general rule, which refuses it.
        out = [r if r is None or all(v - v == 0.0 for v in r) else None for r in out]
    return out


class _Table:
    """The lines of W.dat read front to back, as the programs' free-form
    read does: a read takes its values across as many lines as it needs
    (fields split at blanks or one comma; blanks are space, tab and
    carriage return) and skips the rest of its last line."""

    def __init__(self, lines, values):
        self.lines, self.values, self.pos = lines, values, 0
        self.fast = _plain_rows(lines, values)

    def read(self):
        if self.pos >= len(self.lines):
            raise _Stop("end of file")
        vals = self.fast[self.pos]
        line = self.lines[self.pos]
        self.pos += 1
        if vals is not None:
            return vals
        return self._read_slowly(line)

    def _read_slowly(self, line):
        """A read that needs the comma rule or more than one line."""
        vals, joins = [], False
        while True:
            fields, joins = _split_commas(line, joins)
            for f in fields:
                if f is None:
                    raise _Stop("unreadable row")
                try:
                    vals.append(read_real(f))
                except ValueError:
                    raise _Stop("unreadable row")
                if len(vals) == self.values:
                    return vals
            if self.pos >= len(self.lines):
                raise _Stop("end of file")
            line = self.lines[self.pos]
            self.pos += 1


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
    return files.read_table_lines(path)


def lines_of(data):
    """The lines of a table's bytes as the replay reads them."""
    return files.table_lines(data)


_LONE_ZERO = re.compile(r"^(-?)0\.")


def fixed(v, width, decimals):
    """v in a fixed-point field as the programs write it: the lone zero
    before the point dropped when the text is one too wide (-.50000000 in
    F10.8), asterisks when it still does not fit the width."""
    text = f"{v:{width}.{decimals}f}"
    if len(text) > width:
        text = _LONE_ZERO.sub(r"\1.", text)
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


def replay_python(pick, data, n):
    """(the lines of Wout.dat, their kinds, how the passes ended) of the
    replay of pick on a W.dat of these bytes, as the compiled replay
    (native.py) gives them."""
    rep = replay(pick, lines_of(data), n)
    return format_rows(pick, rep), [r[3] for r in rep.rows], rep.end


# ---------------------------------------------------------------- whole groups


@dataclass(frozen=True)
class Group:
    key: str            # the first field of the group's rows, as written
    size: int           # its rows
    position: int       # 1-based position in the group of the row kept, 0 for none
    fields: tuple       # the field texts of that row (empty for none)


def _value(text):
    try:
        return read_real(text)
    except ValueError:
        return math.nan     # asterisks: a NaN, which wins no comparison


_REAL_LINES = re.compile(r"(?:[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?\n)*")


def _values(texts):
    """[_value(t) for t in texts], converted at once when every text is a
    real of the programs' grammar within range."""
    if _REAL_LINES.fullmatch("".join(t + "\n" for t in texts)) is not None:
        if any("D" in t or "d" in t for t in texts):
            texts = [t.translate(_D_TO_E) for t in texts]
        vals = binary32.f32_of_texts(texts)
        if math.inf not in vals and -math.inf not in vals:
            return vals
    return [_value(t) for t in texts]


def whole_groups(rows):
    """The whole-group reduction of the rows (field texts) of a table.

    For each group the rows are compared in order as a pass compares the rows
    it matches: a row is kept when its second value is greater than that of
    the previous row of the group (the first row against the 0.0 a pass
    starts with), else that previous row is kept. So the reduction keeps, of
    the last two rows of the group, the later one when its x is greater and
    otherwise the earlier one; a group of one row keeps it when its x is above
    0.0. Position 0 means the 0.0 start, no row of the group."""
    rows = list(rows)
    groups, start = [], 0
    for g in group_positions([f[0] for f in rows], [f[1] for f in rows]):
        fields = tuple(rows[start + g.position - 1]) if g.position else ()
        groups.append(Group(g.key, g.size, g.position, fields))
        start += g.size
    return groups


def group_positions(keys, xs):
    """whole_groups of rows given by their first fields (keys) and second
    (xs) alone; the groups' fields are left empty."""
    groups = []
    key, size, prev_x, prev_pos, pick = None, 0, 0.0, 0, 0
    for k, x in zip(keys, _values(xs)):
        if k != key:
            if key is not None:
                groups.append(Group(key, size, pick, ()))
            key, size, prev_x, prev_pos, pick = k, 0, 0.0, 0, 0
        size += 1
        pick = size if x > prev_x else prev_pos
        prev_x, prev_pos = x, size
    if key is not None:
        groups.append(Group(key, size, pick, ()))
    return groups
