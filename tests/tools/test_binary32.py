#!/usr/bin/env python3
"""Tests of tests/tools/binary32.py (the Python replay's conversion): decimal
texts to binary32.

Each text's expected binary32 is known by construction (texts written from
exact binary values, midpoints and points just off them), and the fast
routines, the whole-column one and the exact routine must all give it, bit
for bit; every field of real tables of the programs too.
"""

import importlib.util
import math
import os
import random
import struct
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("WS_SOURCE_DIR") or Path(__file__).resolve().parents[2])


def _load():
    path = Path(__file__).resolve().parent / "binary32.py"
    found = importlib.util.spec_from_file_location("ws_binary32", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


b32 = _load()

try:
    import numpy as np
except ImportError:  # the column routine needs numpy; the others do not
    np = None

needs_numpy = pytest.mark.skipif(np is None, reason="numpy is missing (python3-numpy)")


def bits(v):
    """The binary32 bits of v, which must be a binary32 value (or inf)."""
    return struct.unpack("<I", struct.pack("<f", v))[0]


def value(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def dyadic(b):
    """(k, e) with value(b) == k * 2**e for a finite positive binary32 b."""
    exp, man = b >> 23, b & 0x7FFFFF
    return (man, -149) if exp == 0 else (man | 0x800000, exp - 150)


def dyadic_text(k, e):
    """The exact decimal text of k * 2**e (k > 0)."""
    if e >= 0:
        return str(k << e)
    digits = str(k * 5 ** -e).rjust(-e + 1, "0")
    return digits[:e] + "." + digits[e:]


def texts_around(b):
    """(text, expected bits) for the positive binary32 b and the midpoint
    between b and b + 1: b itself as 9 digits and as its double's text; the
    midpoint exactly (ties to even), a hair above and below it (the double
    is the midpoint, so only the exact routine sees the side), and one
    double step above and below it (the double is off the midpoint)."""
    out = [("%.9g" % value(b), b), (repr(value(b)), b)]
    k, e = dyadic(b)
    mid = dyadic_text(2 * k + 1, e - 1)
    even = b if b % 2 == 0 else b + 1
    if "." in mid:
        above = mid + "0000000001"
        below = mid[:-1] + chr(ord(mid[-1]) - 1) + "9999999999"  # it ends in 5
    else:
        above = mid + ".0000000001"
        below = str(int(mid) - 1) + ".9999999999"
    m = (2 * k + 1) * 2.0 ** (e - 1)  # exact in double
    out += [(mid, even), (above, b + 1), (below, b)]
    out += [(repr(math.nextafter(m, math.inf)), b + 1), (repr(math.nextafter(m, 0.0)), b)]
    return out


def with_signs(cases):
    for text, expected in cases:
        yield text, expected
        yield "-" + text, expected | 0x80000000


# Windows of consecutive binary32 values (bit patterns), each crossing a
# binade edge where a fault in finding the midpoints would show: the first
# twelve binades of subnormals whole, the last subnormals into the first
# normals, the powers of two 1, 2 and 4 (the tables' values), and the top
# values up to the largest binary32.
WINDOWS = {
    "subnormal binades": range(0, 1 << 12),
    "subnormal to normal": range(0x007FF800, 0x00800800),
    "around 1": range(0x3F7FF800, 0x3F800800),
    "around 2": range(0x3FFFF800, 0x40000800),
    "around 4": range(0x407FF800, 0x40800800),
    "top": range(0x7F7FF000, 0x7F7FFFFF),
}


@pytest.fixture(scope="module", params=sorted(WINDOWS))
def window_cases(request):
    cases = [c for b in WINDOWS[request.param] for c in texts_around(b)]
    return list(with_signs(cases))


def check_all(got, cases, what):
    wrong = [(t, hex(e), hex(bits(g))) for g, (t, e) in zip(got, cases) if bits(g) != e]
    assert not wrong, f"{what}: {len(wrong)} wrong, first {wrong[:3]}"


def test_window_per_text(window_cases):
    check_all([b32.f32_of_text(t) for t, _ in window_cases], window_cases, "f32_of_text")


def test_window_list(window_cases):
    check_all(b32.f32_of_texts([t for t, _ in window_cases]), window_cases, "f32_of_texts")


def test_window_exact(window_cases):
    check_all([b32.exact_f32_of_text(t) for t, _ in window_cases], window_cases,
              "exact_f32_of_text")


@needs_numpy
def test_window_column(window_cases):
    values, valid = b32.f32_column([t for t, _ in window_cases])
    assert valid.all()
    check_all(values.tolist(), window_cases, "f32_column")


@needs_numpy
def test_every_binary32_of_the_binade_2_to_4():
    """Every binary32 of [2, 4) as 9 digits, and one double step off each
    midpoint on either side (the fast path's cases: the double is not the
    midpoint), through the list routine and the column routine."""
    size = 1 << 20
    for start in range(0x40000000, 0x40800000, size):
        b = np.arange(start, start + size, dtype=np.uint32)
        v = b.view(np.float32).astype(np.float64)
        m = (v + (b + 1).view(np.float32).astype(np.float64)) / 2  # exact in double
        texts = list(map("%.9g".__mod__, v.tolist()))
        texts += map("%.17g".__mod__, np.nextafter(m, np.inf).tolist())
        texts += map("%.17g".__mod__, np.nextafter(m, 0.0).tolist())
        expected = np.concatenate([b, b + 1, b])
        got = np.array(b32.f32_of_texts(texts), dtype=np.float32).view(np.uint32)
        assert (got == expected).all(), [texts[i] for i in np.flatnonzero(got != expected)[:3]]
        got, valid = b32.f32_column(texts)
        assert valid.all()
        got = got.view(np.uint32)
        assert (got == expected).all(), [texts[i] for i in np.flatnonzero(got != expected)[:3]]


def test_random_values_of_every_binade():
    rng = random.Random(22)
    picks = [rng.randrange(0, 0x7F7FFFFF) for _ in range(5000)]
    cases = list(with_signs(c for b in picks for c in texts_around(b)))
    check_all([b32.f32_of_text(t) for t, _ in cases], cases, "f32_of_text")
    check_all(b32.f32_of_texts([t for t, _ in cases]), cases, "f32_of_texts")


MAX = 0x7F7FFFFF
INF = 0x7F800000
THRESHOLD = 2**128 - 2**103  # halfway from the largest binary32 to 2**128

# Texts with their expected bits (None: not a number, ValueError).
EDGE_TEXTS = [
    ("0", 0), ("-0", 0x80000000), ("+0.0", 0), ("-0.000", 0x80000000), ("0e99", 0),
    ("1", 0x3F800000), ("+1.", 0x3F800000), (".5", 0x3F000000), ("-.5", 0xBF000000),
    ("5.E-01", 0x3F000000), ("5e-1", 0x3F000000), ("1_0", 0x41200000), (" 2.5\n", 0x40200000),
    ("0.05", 0x3D4CCCCD), ("  0.05", 0x3D4CCCCD), ("4.438350", bits(4.438350)),
    ("-0.00000450", bits(-0.00000450)), ("0.3031241", bits(0.3031241)),
    # The overflow threshold: the double of a text just under it is the
    # threshold itself, and rounding that again would give infinity.
    (str(THRESHOLD), INF), (str(THRESHOLD - 1), MAX), (str(THRESHOLD) + ".0000001", INF),
    (str(THRESHOLD - 1) + ".99999999", MAX), ("-" + str(THRESHOLD - 1), MAX | 0x80000000),
    ("3.4028235e38", MAX), ("3.40282357e38", INF), ("1e39", INF), ("-1e39", 0xFF800000),
    ("1e99999", INF), ("-1e99999", 0xFF800000),
    # Underflow: halfway to the smallest subnormal is a tie to zero.
    (dyadic_text(1, -150), 0), (dyadic_text(1, -150) + "1", 1), ("1e-46", 0),
    ("-1e-46", 0x80000000), ("1e-400", 0), ("-1e-99999", 0x80000000),
    ("1.401298464324817e-45", 1), ("1.17549435e-38", 0x00800000),
    ("inf", INF), ("-Infinity", 0xFF800000), ("+INF", INF),
    ("*****", None), ("**********", None), ("", None), ("  ", None), ("-", None),
    ("1.5.", None), ("1e", None), ("e5", None), ("1d0", None), ("1.0D+00", None),
    ("0x1p0", None), ("1/2", None), ("1,5", None), ("--1", None), ("1 2", None),
]


@pytest.mark.parametrize("text,expected", EDGE_TEXTS)
def test_edge_texts(text, expected):
    routines = [b32.f32_of_text, b32.exact_f32_of_text, lambda t: b32.f32_of_texts([t])[0]]
    if np is not None:
        def column(t):
            v, ok = b32.f32_column(["1.5", t, "2.5"])
            assert v[0] == 1.5 and v[2] == 2.5 and ok[0] and ok[2]
            if not ok[1]:
                raise ValueError(t)
            return float(v[1])
        routines.append(column)
    for routine in routines:
        if expected is None:
            with pytest.raises(ValueError):
                routine(text)
        else:
            assert bits(routine(text)) == expected, (routine, text)


@pytest.mark.parametrize("text", ["nan", "-nan", "NaN", "+nan"])
def test_nan_keeps_its_sign(text):
    got = [b32.f32_of_text(text), b32.exact_f32_of_text(text), b32.f32_of_texts([text])[0]]
    for g in got:
        assert math.isnan(g) and math.copysign(1, g) == (-1 if text.startswith("-") else 1)


def test_the_list_routine_stops_at_the_first_text_not_a_number():
    with pytest.raises(ValueError, match=r"\*\*\*"):
        b32.f32_of_texts(["1.5", "******", "2.5"])


# ---------------------------------------------------------------- real tables

def program(name):
    p = os.environ.get(f"WS_{name.upper()}")
    if not p:
        pytest.fail(f"WS_{name.upper()} is not set: run this test through ctest")
    return p


# (program, value typed, tables it writes)
RUNS = [("rscan", "0.5", ["W.dat", "Walt.dat", "Wconst.dat"]),
        ("rscan", "1.5", ["W.dat", "Walt.dat", "Wconst.dat"]),
        ("ascan", "0.25", ["Wr.dat", "Wralt.dat"]),
        ("ascan", "0.5", ["Wr.dat", "Wralt.dat"])]


@pytest.fixture(scope="module")
def real_fields(tmp_path_factory):
    """Every field of the tables of four scans, and of the picks on them."""
    fields = {}
    for prog, val, names in RUNS:
        d = tmp_path_factory.mktemp(f"{prog}-{val}")
        proc = subprocess.run([program(prog)], cwd=d, input=val + "\n", text=True,
                              capture_output=True)
        assert proc.returncode == 0, proc.stderr
        if prog == "rscan":
            pick = subprocess.run([program("rpick")], cwd=d, input=val + " 50000\n", text=True,
                                  capture_output=True)
        else:
            (d / "W.dat").write_bytes((d / "Wr.dat").read_bytes())
            pick = subprocess.run([program("apick")], cwd=d, input=val + " 50000\n", text=True,
                                  capture_output=True)
        assert pick.returncode in (0, 2), pick.stderr
        for name in names + ["Wout.dat"]:
            fields[f"{prog} {val} {name}"] = (d / name).read_text().split()
    return fields


def outcomes(routine, fields):
    """The bits each field gives, or None where the routine refuses it."""
    out = []
    for t in fields:
        try:
            out.append(bits(routine(t)))
        except ValueError:
            out.append(None)
    return out


def test_every_field_of_real_tables(real_fields):
    total = 0
    for what, fields in real_fields.items():
        assert fields, what
        exact = outcomes(b32.exact_f32_of_text, fields)
        assert outcomes(b32.f32_of_text, fields) == exact, what
        if None not in exact:
            assert [bits(v) for v in b32.f32_of_texts(fields)] == exact, what
        if np is not None:
            values, valid = b32.f32_column(fields)
            assert [bits(v) if ok else None for v, ok in zip(values.tolist(), valid)] == exact, what
        total += len(fields)
    assert total > 150000  # the ascan 0.25 table alone has 39k rows of 4 fields


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
