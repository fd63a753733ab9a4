#!/usr/bin/env python3
"""The replay of the picks reads a table's fields as the programs do: each
case is a tiny W.dat that the real rpick and apick read, and the replay must
end where the program ends (a refused field, the end of the table) and give
the Wout.dat the program wrote, byte for byte."""

import subprocess
import sys
from pathlib import Path

import pytest

from tools_support import import_wstudy, program  # noqa: E402

import_wstudy()
import replay  # noqa: E402

REST = ["0.10 0.6 0.35", "0.10 0.7 0.45", "0.15 0.2 0.1"]

# (the first lines of W.dat, whether the programs take every field of them)
CASES = [
    ("0.05 0.5 0.25", True),
    ("5D-2 0.5 0.25", True),            # a D exponent
    ("5d-2 0.5 0.25", True),
    ("0.5E-1 0.5 0.25", True),
    ("+.05 5.e-1 0.25", True),          # no digit before or after the point
    ("0.05 1e-50 0.25", True),          # an underflow is kept (zero)
    ("0.05 3.4028235e38 1", True),      # the largest binary32
    ("0.05 3.40282356e38 1", True),     # below the overflow threshold: rounds down
    ("0.05,0.5,0.25", True),            # one comma a separator
    ("0.05 , 0.5 ,0.25", True),
    ("0.05\t0.5\r0.25", True),          # tab and carriage return are blanks
    ("0.05 0.5\n0.25", True),           # a read goes on to the next line
    ("0.05\n\n0.5 0.25", True),         # across a blank line
    ("0.05 0.5 0.25 junk", True),       # the rest of the line is skipped
    ("0.05 -0.5 -0.25", True),          # the lone zero dropped to fit: -.50000000
    ("inf 0.5 0.25", False),
    ("0.05 nan 0.25", False),
    ("0.05 Infinity 0.25", False),
    ("1_0 0.5 0.25", False),            # digit groups
    ("0x1p-4 0.5 0.25", False),         # hexadecimal
    ("0.05 1e39 0.25", False),          # an overflow
    ("0.05 -3.4028236e38 0.25", False),
    ("0.05,,0.5 0.25", False),          # an empty value
    (",0.05 0.5 0.25", False),
    ("0.05 5D 0.25", False),            # an exponent without digits
    ("0.05 . 0.25", False),
    ("0.05 1.5.2 0.25", False),
    ("0.05 0.5\v 0.25", False),         # a vertical tab is no blank
    ("0.05 ********** 0.25", False),    # a field too wide for its format
    ("0.05 0.5", None),                 # the table ends inside a read
]


def run_pick(pick, tmp_path, lines, n):
    (tmp_path / "W.dat").write_bytes("".join(l + "\n" for l in lines).encode("ascii"))
    wout = tmp_path / "Wout.dat"
    if wout.exists():
        wout.unlink()
    proc = subprocess.run([str(program(pick))], cwd=tmp_path, input=f"0.5 {n}\n",
                          capture_output=True, text=True)
    written = wout.read_text().splitlines() if wout.exists() else []
    return proc, written


@pytest.mark.parametrize("pick", ["rpick", "apick"])
@pytest.mark.parametrize("head,taken", CASES, ids=[repr(c[0]) for c in CASES])
def test_replay_reads_fields_as_the_program(pick, head, taken, tmp_path):
    lines = head.split("\n") + ([] if taken is None else REST)
    if pick == "apick":
        # apick's first phase reads from the top while the first value
        # falls; a row above 5.00 first keeps it to the rows of the case.
        lines = ["9.99 0.1 0.1"] + lines
    proc, written = run_pick(pick, tmp_path, lines, 50)
    rep = replay.replay(pick, lines, 50)
    refused = "malformed real" in proc.stderr
    assert refused == (taken is False), proc.stderr
    assert proc.returncode == 2, proc.stderr        # each case ends before its passes do
    assert rep.end == ("unreadable row" if taken is False else "end of file")
    assert replay.format_rows(pick, rep) == written, proc.stderr


@pytest.mark.parametrize("text,bits", [
    ("5D-2", 0x3D4CCCCD), ("1e-50", 0), ("-0.0", 0x80000000),
    ("3.40282356e38", 0x7F7FFFFF), ("1.40129846e-45", 1),
    # the midpoint between 1 and the next binary32, a little above it and on it
    ("1.00000005960464477539062500000001", 0x3F800001),
    ("1.000000059604644775390625", 0x3F800000),
])
def test_read_real_is_correctly_rounded(text, bits):
    assert replay.binary32.bits(replay.read_real(text)) == bits


@pytest.mark.parametrize("text", ["inf", "nan", "1_0", " 1", "1 ", "0x10", "1e39", "", "+",
                                  "1.5.2", "1e", "١"])
def test_read_real_refuses(text):
    with pytest.raises(ValueError):
        replay.read_real(text)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
