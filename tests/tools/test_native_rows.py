#!/usr/bin/env python3
"""The compiled rows (libws_rows.so, tools/rows), which the tools require,
give exactly what the independent Python rows of the tests give
(replay.py, python_rows.py): the rows of the long-form tables, of
groups.tsv and the replay of the picks (the lines of Wout.dat, their kinds,
how the passes end), on real tables of the programs and on hostile tiny
ones; its layouts and number reader are the programs'; and a sweep without
a usable library ends at once saying so. The library is the one CTest names
in WS_ROWS_LIB (a build without it skips these tests saying so)."""

import contextlib
import errno
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from tools_support import import_wstudy, program, run, source_dir  # noqa: E402
import test_replay_fields  # noqa: E402

import_wstudy()
import python_rows  # noqa: E402
import replay  # noqa: E402
from wstudy import files, layouts, native, record, rows  # noqa: E402
from wstudy.programs import SCANS  # noqa: E402
from wstudy.record import RunTask  # noqa: E402
from wstudy.running import run_value  # noqa: E402

LIB_PATH = os.environ.get("WS_ROWS_LIB")
if not LIB_PATH:
    pytest.skip("this build has no libws_rows.so (WS_ROWS_LIB is not set)", allow_module_level=True)
LIB, WHY = native.load(LIB_PATH)
if LIB is None:
    raise RuntimeError(f"the built library is not usable: {WHY}")

SCAN_FILES = {"rscan": ("W.dat", "Walt.dat", "Wconst.dat"),
              "ascan": ("Wr.dat", "Wralt.dat", "Wrconst.dat")}
PICK = {"rscan": "rpick", "ascan": "apick"}
REAL = [("rscan", "0.5"), ("rscan", "1.5"), ("ascan", "0.25"), ("ascan", "0.5"),
        ("ascan", "0.005"), ("ascan", "0.02"), ("ascan", "0.1")]
NS = [50000, 1000, 3, 2, 1, 0, -7, 50002, 1 << 40]


def from_file(method, data, *args):
    """What the library's method gives on a file holding data (read into
    the library's own buffer, unlike the bytes given to the other calls)."""
    with tempfile.TemporaryFile() as src, tempfile.TemporaryFile() as out:
        src.write(data)
        src.seek(0)
        if method == "replay_from":
            return getattr(LIB, method)(args[0], src, args[1])
        getattr(LIB, method)(src, args[0], out)
        out.seek(0)
        return out.read()


def same_everywhere(data, value="0.25", pick=None, ns=NS):
    """Asserts that both rows agree on every function for these bytes, given
    as bytes and as a file."""
    table = python_rows.table_rows(data, value)
    assert LIB.table_rows(data, value) == table
    assert from_file("table_rows_to", data, value) == table
    groups = python_rows.groups_tsv(data, value)
    assert LIB.group_rows(data, value) == groups
    assert from_file("group_rows_to", data, value) == groups
    for p in [pick] if pick else ["rpick", "apick"]:
        for n in ns:
            want = replay.replay_python(p, data, n)
            assert LIB.replay(p, data, n) == want, (p, n)
            assert from_file("replay_from", data, p, n) == want, (p, n)


@pytest.fixture(scope="module")
def real_tables(tmp_path_factory):
    """{(scan, value): run directory} after the scan and its pick ran there."""
    out = {}
    for scan, value in REAL:
        d = tmp_path_factory.mktemp(f"{scan}-{value}")
        subprocess.run([str(program(scan))], cwd=d, input=f"{value}\n", text=True,
                       capture_output=True, check=True)
        if scan == "ascan":
            shutil.copyfile(d / "Wr.dat", d / "W.dat")
        subprocess.run([str(program(PICK[scan]))], cwd=d, input=f"{value} 50000\n", text=True,
                       capture_output=True)
        out[scan, value] = d
    return out


@pytest.mark.parametrize("scan,value", REAL, ids=[f"{s}-{v}" for s, v in REAL])
def test_real_tables(real_tables, scan, value):
    d = real_tables[scan, value]
    for name in SCAN_FILES[scan]:
        data = (d / name).read_bytes()
        assert LIB.table_rows(data, value) == python_rows.table_rows(data, value), name
        assert LIB.group_rows(data, value) == python_rows.groups_tsv(data, value), name
    table, pick = (d / "W.dat").read_bytes(), PICK[scan]
    for n in NS:
        assert LIB.replay(pick, table, n) == replay.replay_python(pick, table, n), n
    # And both give the Wout.dat that the pick wrote.
    lines, kinds, _ = LIB.replay(pick, table, 50000)
    assert lines == replay.read_lines(d / "Wout.dat")
    assert len(kinds) == len(lines) and (scan == "rscan" or "matched" in kinds)


def replay_case(pick, head, taken):
    lines = head.split("\n") + ([] if taken is None else test_replay_fields.REST)
    if pick == "apick":
        lines = ["9.99 0.1 0.1"] + lines
    return "".join(l + "\n" for l in lines).encode("ascii")


@pytest.mark.parametrize("pick", ["rpick", "apick"])
@pytest.mark.parametrize("head,taken", test_replay_fields.CASES,
                         ids=[repr(c[0]) for c in test_replay_fields.CASES])
def test_fields_of_the_replay_cases(pick, head, taken):
    data = replay_case(pick, head, taken)
    same_everywhere(data, pick=pick, ns=[50, 3, 0])
    # Without the final line feed the last line is still a line.
    same_everywhere(data[:-1], pick=pick, ns=[50])


# Tables that the programs never write, for the splitting, the grouping and
# the replay alike.
HOSTILE = [
    b"",
    b"\n",
    b"\n\n\n",
    b"0.05 0.5 0.25",                               # no line feed at the end
    b"0.05 0.5 0.25\r\n0.05 0.7 0.35\r\n0.10 0.1 0.1\r\n",
    b"0.05\x0b0.5\x0c0.25\n0.05 0.7\n",              # blanks to Python, not to the programs
    b"0.05\x1c0.5\x1d0.25\n0.05\x1e0.9\x1f1\n",      # separators to str.split only
    b"0.05 ****** 0.25\n0.05 0.6 ***\n0.05 *1 0.3\n*** 0.2 0.1\n",
    b"0.05 0.5 **\n0.05 0.4 1\n0.05 0.4 2\n",        # equal x keeps the earlier row
    b"0.05 0.9 *5 **x 1*\n0.10 0.2 3*\n",            # kept rows with fields of asterisks
    b"a\x80 0.5 1\na\x81 0.6 2\na? 0.7 3\n\xff\xfe 0.1\n",  # bytes beyond ASCII
    b"0.05\n0.05 0.5\n0.05 0.6 0.7 0.8 0.9\n0.10\n",  # rows of one to five fields
    b"0.05 nan 1\n0.05 0.1 1\n0.05 inf 2\n0.05 1e39 3\n0.05 1e-50 4\n0.05 -0 5\n",
    b"0.05 5D-1 1\n0.05 5d-1 2\n0.05 +.6 3\n0.05 6.e-1 4\n",
    b"0.05,0.5,0.25\n0.05 ,\n0.6 0.3\n,0.05 0.5 0.1\n",
    b"0.05 -0.5 -0.25\n0.05 -0.25 -0.5\n0.10 -1.5 -0.99999999\n",
    b"0.05 0.5 0.25\x00\n0.05\x000.6 0.3\n",
    b" \t \n0.05 0.5 0.25 \t\n\t0.10 0.5 0.25\n",
    b"0.05 0.99999999999 0.25\n0.05 12345678.9 1e30\n",   # values too wide for Wout.dat
    # Lines about one machine word of characters long, and longer.
    b" " * 62 + b"x\n" + b"y" * 63 + b"\n" + b" 0.05" * 12 + b"\t\v\n" + b"\x0c1 " * 40 + b"\n",
    b"\x80\xff 0.05\x1f0.5\r" * 8 + b"\n" + b"0.05 0.6 0.7" + b" " * 60 + b"\n",
]


@pytest.mark.parametrize("data", HOSTILE, ids=[repr(d[:24]) for d in HOSTILE])
def test_hostile_tables(data):
    same_everywhere(data)
    same_everywhere(data, value="-1.00")


# Tables for the one pass, beside those above: around the blocks it reads
# (a line across the end of a block, lines longer than a block) and a table
# of only odd bytes.
BLOCK = 1 << 18
ROW = b"  0.50    0.000100  0.0000000   -0.0000001\n"
PASS_TABLES = HOSTILE + [
    b"0.05 0.5 0.25\n",                                  # one row
    ROW * (BLOCK // len(ROW)) + b"0.05 0.5" + b" 7" * 40,  # across a block, no line feed
    ROW * (3 * BLOCK // len(ROW) + 1),                    # blocks of whole lines
    b"0.05 " + b"9" * (3 * BLOCK) + b" 1\n" + ROW * 3,    # a line of three blocks
    (b"x" * (BLOCK - 1) + b"\n") * 3,                    # lines ending at a block's end
    bytes(range(256)) * 4 + b"\n\x01\x7f\x80 \x1b\n",
]


def part_of(text):
    """A part as write_parts wrote it before the one pass: each odd byte
    \\xHH, by a regular expression over the whole part."""
    return re.sub(rb"[^\t\n\x20-\x7e]", lambda m: b"\\x%02X" % m.group()[0], text)


def sha(data):
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


DIGESTED = [b"", b"a", bytes(range(55)), bytes(range(56)), bytes(range(64)),
            bytes(range(65)), os.urandom(4095), os.urandom(4096), os.urandom(4097),
            os.urandom((1 << 16) + 4097), os.urandom((3 << 20) + 1)]


@pytest.mark.parametrize("data", DIGESTED, ids=[str(len(d)) for d in DIGESTED])
def test_the_digests_are_hashlibs(data, tmp_path):
    """files.digest and digest_of, by the compiled rows, give hashlib's
    SHA-256 and size at every length around the blocks of the hash and of
    the reads."""
    path = tmp_path / "f"
    path.write_bytes(data)
    assert files.digest(path) == sha(data)
    assert files.digest_of(data) == sha(data)
    with open(path, "rb") as f:
        assert LIB.sha256_fd(f.fileno()) == (len(data), sha(data)["sha256"])


def test_a_digest_that_cannot_be_read(tmp_path):
    """A read that fails is an OSError with its errno, as hashlib's reads
    give it."""
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        with pytest.raises(OSError) as e:
            LIB.sha256_fd(fd)
    finally:
        os.close(fd)
    assert e.value.errno == errno.EISDIR


@pytest.mark.parametrize("data", PASS_TABLES, ids=[f"{len(d)}:{d[:20]!r}" for d in PASS_TABLES])
def test_one_pass_gives_what_the_separate_passes_give(data, tmp_path):
    """One pass over a table gives its digest (as hashlib), its lines (as
    files.count_lines), its copy, its rows and groups as the Python rows
    and the regular expression give them, their digests, and each pick's
    replay: whatever the table's end, length or bytes."""
    table = tmp_path / "W.dat"
    table.write_bytes(data)
    for pick, n in (("rpick", 50000), ("apick", 50000), ("rpick", 3), (None, 0)):
        names = ("copy", "rows", "groups")
        with open(table, "rb") as src, contextlib.ExitStack() as stack:
            out = [stack.enter_context(open(tmp_path / name, "wb")) for name in names]
            got = LIB.table_pass(src, "0.25", *out, pick=pick, n=n)
        copy, rows, groups = ((tmp_path / name).read_bytes() for name in names)
        assert got.digest == files.digest(table) == sha(data)
        assert got.lines == files.count_lines(table)
        assert (got.read_error, got.copy_error, got.rows_error, got.groups_error) == (0, 0, 0, 0)
        assert copy == data
        assert rows == part_of(python_rows.table_rows(data, "0.25")) and got.rows == sha(rows)
        assert groups == part_of(python_rows.groups_tsv(data, "0.25"))
        assert got.groups == sha(groups)
        assert got.replay == (replay.replay_python(pick, data, n) if pick else None), pick


def test_one_pass_leaves_out_what_it_is_not_given(tmp_path):
    """Without files to write the pass only reads: the same digest and
    lines, nothing written, and what it reads past a failed write stays
    right."""
    data = ROW * 1000
    table = tmp_path / "Wr.dat"
    table.write_bytes(data)
    with open(table, "rb") as src:
        alone = LIB.table_pass(src, "0.25")
    assert (alone.digest, alone.lines, alone.replay) == (sha(data), 1000, None)
    assert alone.rows == alone.groups == sha(b"")
    with open(table, "rb") as src, open("/dev/full", "wb") as full:
        got = LIB.table_pass(src, "0.25", full, full, full, "apick", 50000)
    assert (got.read_error, got.copy_error, got.rows_error, got.groups_error) == (
        0, errno.ENOSPC, errno.ENOSPC, errno.ENOSPC)
    assert (got.digest, got.lines) == (sha(data), 1000)
    assert got.replay == replay.replay_python("apick", data, 50000)


def separate_passes(task, rec):
    """What the separate reads of a run's files give, as a run worked them
    out before the one pass: the lines of the scan's table, the digest of
    each file, the replay of the pick and the rows of each table."""
    d = Path(task.rundir)
    scan = SCANS[task.scan]
    digests = {name: files.digest(d / name) for name in record.run_files(scan, task.pick)
               if (d / name).exists()}
    replayed = None
    if task.pick and (d / "W.dat").stat().st_size:
        with open(d / "W.dat", "rb") as w:
            replayed = rows.replay_from(scan.pick, w, task.n)
    parts_dir = d.parent / "separate"
    parts_dir.mkdir()
    parts = rows.write_parts(task, rec, str(parts_dir / "p"))
    return (files.count_lines(d / scan.table), digests, replayed,
            {stem: Path(p).read_bytes() for stem, p in parts.items()})


# A pick that rewrites the tables after it ran, which the pass had read
# before: a row more in the other table, a byte of ascan's own table
# changed, rscan's W.dat made anew with the same bytes.
REWRITING_PICK = """#!/bin/sh
"{pick}" "$@" || s=$?
printf ' 0.05 0.1\\n' >> {alt}
{table}
exit ${{s:-0}}
"""
# The byte is changed a tick of the file system's clock after the scan
# wrote the table, so that its time of modification tells.
REWRITES = {"ascan": "sleep 0.05; printf x | dd of=Wr.dat bs=1 seek=3 conv=notrunc 2>/dev/null",
            "rscan": "cp W.dat W.new && mv W.new W.dat"}


@pytest.mark.parametrize("scan,value,compact,rewrite", [
    ("ascan", "0.25", False, False), ("ascan", "0.005", True, False),
    ("ascan", "1.00", False, False),    # an empty table: no pick
    ("rscan", "1.5", False, False), ("rscan", "0.5", True, False),
    ("ascan", "0.25", False, True), ("rscan", "1.5", False, True),
])
def test_a_run_records_what_the_separate_passes_give(scan, value, compact, rewrite, tmp_path):
    """A run's record (lines, digests, kinds of the pick's rows, digests of
    its rows) and its parts are those the separate reads of its files give,
    also when its pick rewrites the tables that the pass had read."""
    pick = PICK[scan]
    progs = {scan: str(program(scan)), pick: str(program(pick))}
    if rewrite:
        fake = tmp_path / pick
        alt = "Walt.dat" if scan == "rscan" else "Wralt.dat"
        fake.write_text(REWRITING_PICK.format(pick=program(pick), alt=alt, table=REWRITES[scan]))
        fake.chmod(0o755)
        progs[pick] = str(fake)
    task = RunTask(scan, value, str(tmp_path / "run" / "v"), progs, {p: "v" for p in progs},
                   True, 50000, compact)
    outcome = run_value(task, str(tmp_path / "part"))
    rec = outcome.record
    assert rec.ok, rec.summary
    lines, digests, replayed, parts = separate_passes(
        task._replace(compact=False), rec) if not compact else (None,) * 4
    if compact:
        # The files are gone: the digests it dropped are of what was read.
        assert set(rec.dropped) >= set(SCAN_FILES[scan]) and not rec.files
        assert rec.rows == {stem: files.digest(p) for stem, p in outcome.parts.items()}
        return
    assert rec.table_rows == lines
    assert rec.files == digests
    if replayed is not None:
        assert rec.kinds == replayed[1]
    assert {stem: Path(p).read_bytes() for stem, p in outcome.parts.items()} == parts
    assert rec.rows == {stem: files.digest(p) for stem, p in outcome.parts.items()}
    assert sorted(p.name for p in tmp_path.glob("part.*")) == sorted(
        f"part.{stem}" for stem in parts)


def _changed(table):
    """A byte of the table changed, and its time of modification a second
    later, as another process writing it would leave it."""
    with open(table, "r+b") as f:
        f.seek(3)
        f.write(b"x")
    st = table.stat()
    os.utime(table, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))


@pytest.mark.parametrize("when", ["after the copy", "while read"])
def test_a_table_changed_beside_the_pick(when, tmp_path, monkeypatch):
    """ascan's table changed once its copy W.dat is made, before the pass
    over it or while the pass reads it (the pick runs meanwhile): the record
    holds each file as it is, the kinds are the replay of W.dat, and the
    rows are those of the table as it is."""
    from wstudy import running
    run_dir = tmp_path / "run" / "v"
    if when == "after the copy":
        copy_table = running._Run.copy_table

        def copied(self):
            copy_table(self)
            _changed(run_dir / "Wr.dat")
        monkeypatch.setattr(running._Run, "copy_table", copied)
    else:
        table_pass = running.table_pass

        def passed(src, value, copy, rows_to, groups, pick, n):
            result = table_pass(src, value, copy, rows_to, groups, pick, n)
            if pick is not None:    # the pass over the scan's table
                _changed(run_dir / "Wr.dat")
            return result
        monkeypatch.setattr(running, "table_pass", passed)
    progs = {"ascan": str(program("ascan")), "apick": str(program("apick"))}
    task = RunTask("ascan", "0.25", str(run_dir), progs, {p: "v" for p in progs}, True, 50000,
                   False)
    outcome = running.run_value(task, str(tmp_path / "part"))
    rec = outcome.record
    assert rec.ok, rec.summary
    lines, digests, replayed, parts = separate_passes(task, rec)
    assert rec.files["W.dat"] != rec.files["Wr.dat"]
    assert rec.table_rows == lines
    assert rec.files == digests
    assert rec.kinds == replayed[1]
    assert {stem: Path(p).read_bytes() for stem, p in outcome.parts.items()} == parts


@pytest.mark.parametrize("rows,n,end", [
    (50005, 60000, "row limit"), (50005, 50001, "end of file"),
    # The pass stops before reading a row that would go past element 50000.
    (49999, 60000, "row limit"), (49998, 60000, "end of file"),
])
def test_row_limit(rows, n, end):
    data = b"0.05 0.5 0.25\n" * rows
    got = LIB.replay("rpick", data, n)
    assert got == replay.replay_python("rpick", data, n)
    assert got[2] == end


@pytest.mark.parametrize("failing,said", [
    # {method: the first of its calls in the run that fails}; what the run
    # says, None for a run that succeeds.
    ({"table_pass": 1, "replay_from": 1}, "cannot read back the tables of apick"),
    ({"table_pass": 1}, "cannot gather its rows"),
    # The pass over Wr.dat succeeds and that over Wralt.dat fails: the rows
    # are then gathered as the tables are read again, which fails too.
    ({"table_pass": 2}, "cannot gather its rows"),
    # Every pass succeeds; the separate reads are not needed.
    ({"table_pass": 4, "replay_from": 1}, None),
])
def test_a_failure_inside_is_a_failed_run(failing, said, tmp_path, monkeypatch):
    """Memory that runs out in the compiled rows fails the run, saying so,
    and leaves no part of its rows behind."""
    lib = native.load(LIB_PATH)[0]
    for method, first in failing.items():
        def no_memory(*args, real=getattr(lib, method), calls=[0], first=first):
            calls[0] += 1
            if calls[0] >= first:
                raise MemoryError()
            return real(*args)
        monkeypatch.setattr(lib, method, no_memory)
    monkeypatch.setattr(native, "_loaded", (lib, None))
    progs = {p: str(program(p)) for p in ("ascan", "apick")}
    task = RunTask("ascan", "0.25", str(tmp_path / "r-0.25"), progs,
                        {p: "v" for p in progs}, True, 50000)
    outcome = run_value(task, str(tmp_path / "part"))
    if said is None:
        assert outcome.record.ok, outcome.record.summary
        assert sorted(outcome.parts) == ["Wout", "Wr", "Wralt", "Wrconst", "groups"]
        return
    assert not outcome.record.ok
    assert f"{said}: Cannot allocate memory (in the compiled rows)" in outcome.record.summary
    assert outcome.parts == {}
    assert not list(tmp_path.glob("part.*"))


class Descriptor:
    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd


@pytest.mark.parametrize("method", ["table_rows_to", "group_rows_to"])
def test_reads_and_writes_that_fail_are_os_errors(method, tmp_path):
    table = tmp_path / "W.dat"
    table.write_bytes(b"0.05 0.5 0.25\n" * 100000)
    with open(table, "rb") as src, open("/dev/full", "wb") as full:
        with pytest.raises(OSError) as e:
            getattr(LIB, method)(src, "0.25", full)
    assert e.value.errno == errno.ENOSPC and e.value.strerror == os.strerror(errno.ENOSPC)
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        with open(tmp_path / "part", "wb") as out:
            with pytest.raises(OSError) as e:
                getattr(LIB, method)(Descriptor(fd), "0.25", out)
        assert e.value.errno == errno.EISDIR
        with pytest.raises(OSError) as e:
            LIB.replay_from("rpick", Descriptor(fd), 50)
        assert e.value.errno == errno.EISDIR
    finally:
        os.close(fd)


def tables_of(out):
    """{name: bytes} of a study's tables; summary.tsv without its seconds."""
    got = {}
    for p in sorted(Path(out).glob("*.tsv")):
        data = p.read_bytes()
        if p.name == "summary.tsv":
            lines = [l.split(b"\t") for l in data.split(b"\n")]
            col = lines[0].index(b"seconds")
            data = b"\n".join(b"\t".join(f[:col] + f[col + 1:]) for f in lines)
        got[p.name] = data
    return got


def test_the_layouts_are_the_programs(real_tables):
    """Every table the programs write is recognised by its layout, and the
    layouts are those the tools knew before they came from the library."""
    got = {k.key: (k.program, k.parameter, k.fields, k.columns) for k in layouts.layouts()}
    assert got == {
        "W": ("rscan", "alpha", ((6, 2), (10, 8), (10, 6), (12, 8)), ("r", "x", "W", "wminf")),
        "Walt": ("rscan", "alpha", ((6, 2), (10, 8)), ("r", "x")),
        "Wr": ("ascan", "r", ((6, 2), (10, 6), (10, 7), (12, 7)), ("alpha", "x", "W", "dW")),
        "Wralt": ("ascan", "r", ((6, 2), (10, 6)), ("alpha", "x")),
        "rpick": ("rpick", "alpha", ((6, 2), (10, 8), (10, 8)), ("r", "x", "W")),
        "apick": ("apick", "r", ((6, 2), (12, 10)), ("alpha", "x")),
    }
    d = real_tables["ascan", "0.25"]
    for name, key in (("Wr.dat", "Wr"), ("Wralt.dat", "Wralt"), ("Wout.dat", "apick")):
        assert layouts.read_rows(d / name)[0].key == key, name
    d = real_tables["rscan", "1.5"]
    for name, key in (("W.dat", "W"), ("Walt.dat", "Walt"), ("Wout.dat", "rpick")):
        assert layouts.read_rows(d / name)[0].key == key, name


@pytest.mark.parametrize("text,taken", test_replay_fields.CASES,
                         ids=[repr(c[0]) for c in test_replay_fields.CASES])
def test_the_number_reader_is_the_programs(text, taken):
    """The library reads each field as the Python replay does, refusing the
    same ones."""
    for field in text.replace(",", " ").split():
        try:
            want = replay.read_real(field)
        except ValueError:
            with pytest.raises(ValueError):
                LIB.read_real(field)
            continue
        got = LIB.read_real(field)
        assert replay.binary32.bits(got) == replay.binary32.bits(want), field


def tools_copy(tmp_path, library):
    """A copy of the tools outside any source tree, with library (bytes, or
    None for none) beside the package, and a --bin directory."""
    tools = tmp_path / "tools"
    shutil.copytree(source_dir() / "tools" / "wstudy", tools / "wstudy",
                    ignore=shutil.ignore_patterns("__pycache__"))
    for launcher in ("ws_sweep", "ws_plot"):
        shutil.copy(source_dir() / "tools" / launcher, tools / launcher)
    if library is not None:
        (tools / "wstudy" / native.NAME).write_bytes(library)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for p in ("ascan", "apick"):
        (bin_dir / p).symlink_to(program(p))
    return tools, bin_dir


@pytest.mark.parametrize("content", [None, b"", b"\x7fELF garbage", b"#!/bin/sh\n"],
                         ids=["missing", "empty", "not-elf", "script"])
def test_a_library_that_is_missing_or_does_not_load_ends_the_tools(content, tmp_path):
    """Without a usable library the sweep ends before it starts, and the
    plot of a table before it reads it, with one line saying why."""
    tools, bin_dir = tools_copy(tmp_path, content)
    out = tmp_path / "out"
    proc = run([sys.executable, tools / "ws_sweep", "ascan", "0.25", "--pick", "--bin", bin_dir,
                "-o", out])
    assert proc.returncode == 2, proc.stderr
    assert "Traceback" not in proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1, proc.stderr
    why = (f"{native.NAME} not found" if content is None
           else f"{tools / 'wstudy' / native.NAME} cannot be loaded")
    assert lines[0].startswith(f"ws_sweep: the compiled rows are needed and cannot be used: {why}")
    assert not (out / "alpha-0.25").exists() and not (out / "r-0.25").exists()
    table = tmp_path / "Wr.dat"
    table.write_text("  0.50    0.000100  0.0000000   -0.0000001\n")
    proc = run([sys.executable, tools / "ws_plot", table, "-o", tmp_path / "plot.png"])
    assert proc.returncode == 2, proc.stderr
    assert "Traceback" not in proc.stderr
    assert proc.stderr.startswith("ws_plot: the compiled rows are needed and cannot be used: ")


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
