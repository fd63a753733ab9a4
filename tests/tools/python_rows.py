"""The rows of a run's long-form tables and of groups.tsv made in Python,
apart from the compiled rows that the tools use (tools/rows): the
independent check that the tests hold the compiled rows against."""

import re

import replay


def _lines_of(data):
    """The lines of a table's bytes, as the tools read them from its file."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for raw in lines:
        yield raw.decode("ascii", errors="replace").rstrip("\r")


_ASTERISKS_RE = re.compile(rb"(?<![^\t\n])\*+(?![^\t\n])")


def table_rows(data, value):
    """The rows of a scan's table (its bytes) as rows of a long-form table:
    the parameter, then the fields apart by tabs, a field of asterisks as
    nan (a line without fields: the parameter alone)."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    prefix = value.encode("ascii")
    lead = prefix + b"\t"
    out = b"".join([(lead + b"\t".join(f) if (f := line.split()) else prefix) + b"\n"
                    for line in lines])
    if b"*" in out:
        out = _ASTERISKS_RE.sub(b"nan", out)
    return out


def groups_tsv(data, value):
    """The run's rows of groups.tsv (their bytes) for a scan's table."""
    v = value + "\t"
    return "".join(v + "\t".join(g) + "\n" for g in group_rows(data)).encode(
        "ascii", errors="replace")


def group_rows(data):
    """The rows of groups.tsv (without the parameter) for a scan's table (its
    bytes): its lines split at blanks, as the scan writes them. The lines are
    gone through twice, so that only the first two fields of its rows are
    held at once."""
    keys, xs = [], []
    width = 0
    for line in _lines_of(data):
        f = line.split(None, 2)
        if f:
            keys.append(f[0])
            xs.append(f[1] if len(f) > 1 else "")
            width = width or len(line.split())
    groups = replay.group_positions(keys, xs)
    del keys, xs
    wanted = {}                 # {row index: group index} of the rows kept
    start = 0
    for n, g in enumerate(groups):
        if g.position:
            wanted[start + g.position - 1] = n
        start += g.size
    picked = {}
    i = 0
    for line in _lines_of(data):
        f = line.split()
        if f:
            if i in wanted:
                picked[wanted[i]] = ["nan" if x.startswith("*") else x for x in f[1:]]
            i += 1
    out = []
    for n, g in enumerate(groups):
        out.append([g.key, str(g.size), str(g.position) if g.position else "NA"]
                   + picked.get(n, ["NA"] * (width - 1)))
    return out
