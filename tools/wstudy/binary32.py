"""Binary32 arithmetic for the replay of the passes, and the one conversion of
a decimal text to binary32 that every part of the tools uses."""

import functools
import math
import struct
from fractions import Fraction

_FLOAT = struct.Struct("<f")
_BITS = struct.Struct("<I")


def f32(v):
    """The binary32 value nearest the double v (ties to even), as a float."""
    try:
        return _FLOAT.unpack(_FLOAT.pack(v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


def bits(v):
    """The bit pattern of the binary32 value v."""
    return _BITS.unpack(_FLOAT.pack(v))[0]


def of_bits(b):
    return _FLOAT.unpack(_BITS.pack(b & 0xFFFFFFFF))[0]


def mul(a, b):
    return f32(a * b)  # the double product of two binary32 values is exact


def add(a, b):
    return f32(a + b)  # exact in double for the magnitudes met here


@functools.lru_cache(maxsize=1 << 17)
def decimal_to_f32(text):
    """The decimal text correctly rounded to binary32 (no double rounding), as
    a float; ValueError when it is not a number.

    The programs read a real this way; the replay of their passes and the
    whole-group reduction compare values exactly as the programs do, so they
    read every field through this one function."""
    low = text.strip().lower()
    if low.lstrip("+-") in ("nan", "inf", "infinity"):
        return float(low)
    d = float(text)
    c = f32(d)
    if not math.isfinite(c) or not math.isfinite(d) or d == 0.0:
        # Beyond the double range the binary32 result is infinite; a double
        # zero comes from a text below every binary32 subnormal.
        return c
    exact = Fraction(text.strip())
    # Rounding through double can be off by one binary32 step near a tie:
    # take the nearest of c and its neighbours, even significand on a tie.
    b = bits(c)
    cands = {c}
    for nb in (b - 1, b + 1):
        v = of_bits(nb)
        if math.isfinite(v):
            cands.add(v)
    if c == 0.0:
        cands.update({of_bits(1), -of_bits(1)})

    def key(v):
        return (abs(Fraction(v) - exact), bits(v) & 1)
    best = min(cands, key=key)
    return math.copysign(0.0, d) if best == 0.0 else best
