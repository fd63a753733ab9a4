"""Decimal texts correctly rounded to binary32, at the speed of a double parse.

The replay of the pick programs compares table values in binary32, so each
field must become the binary32 nearest its decimal text (ties to even), as
the programs' own parser gives it. Rounding the text to a double first and
the double to binary32 gives that value everywhere but in one case: the
double lands exactly on a binary32 midpoint (the point halfway between two
neighbours, among them the one just under each power of two, the one between
zero and the smallest subnormal and the overflow threshold between the
largest binary32 and infinity) while the decimal lies off it, and the second
rounding breaks the tie, which may go the wrong way. Every midpoint is itself
a double and the decimal-to-double rounding is monotonic, so a double that is
not a midpoint lies on the same side of every midpoint as the decimal, and
its binary32 is the right one. Only texts whose double is a midpoint go to
the exact routine, which rounds the decimal itself through a Fraction.

The texts accepted are those of Python's float(): fixed and exponent forms
("1.", ".5", "+2.5E-03"), blanks around, digits grouped by "_", "inf",
"infinity" and "nan" in any case and with a sign. Anything else (a field of
asterisks, an empty text, a "D" exponent) raises ValueError.

- f32_of_text(text): the binary32 of one text, as a Python float.
- f32_of_texts(texts): a list of them for a sequence of texts (cheaper per
  text); ValueError at the first text that is not a number.
- f32_column(texts): the same as a numpy float32 array, with a mask of the
  texts that are numbers (needs numpy).
- exact_f32_of_text(text): the exact routine, for the midpoints and tests.
- decimal_to_f32(text): the one conversion the replay and the reductions use
  (f32_of_text).
- f32, bits, of_bits, mul, add: binary32 rounding, bit patterns and the two
  operations of the replay, each rounded to binary32.
"""

from __future__ import annotations

import math
import struct
from array import array
from fractions import Fraction
from typing import TYPE_CHECKING, Any, Callable, Iterable, Sequence, cast

if TYPE_CHECKING:
    import numpy

_F32 = struct.Struct("<f")
_U32 = struct.Struct("<I")
# Typed as what they give for one field.
_pack_f: Callable[[float], bytes] = _F32.pack
_unpack_f = cast(Callable[[bytes], "tuple[float]"], _F32.unpack)
_pack_u: Callable[[int], bytes] = _U32.pack
_unpack_u = cast(Callable[[bytes], "tuple[int]"], _U32.unpack)
_frexp = math.frexp

# The overflow threshold: the midpoint between the largest binary32 and 2**128.
# A double at or beyond it rounds to infinity; the decimal may lie below it.
OVERFLOW_MIDPOINT = float(2**128 - 2**103)
FLT_MAX = float(2**128 - 2**104)
_OVERFLOW_EXACT = Fraction(2**128 - 2**103)


def _f32(v: float) -> float:
    """The binary32 nearest the double v (ties to even), as a float."""
    try:
        return _unpack_f(_pack_f(v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


def _bits(v: float) -> int:
    """The bit pattern of the binary32 value v."""
    return _unpack_u(_pack_f(v))[0]


def _of_bits(b: int) -> float:
    return _unpack_f(_pack_u(b & 0xFFFFFFFF))[0]


f32, bits, of_bits = _f32, _bits, _of_bits


def mul(a: float, b: float) -> float:
    return _f32(a * b)  # the double product of two binary32 values is exact


def add(a: float, b: float) -> float:
    return _f32(a + b)  # exact in double for the magnitudes met here


def exact_f32_of_text(text: str) -> float:
    """The decimal text correctly rounded to binary32, through the exact
    value of the text: slow (a Fraction per text), right everywhere."""
    low = text.strip().lower()
    if low.lstrip("+-") in ("nan", "inf", "infinity"):
        return float(low)
    d = float(text)
    c = _f32(d)
    if not math.isfinite(c):
        # The double reached the overflow threshold or beyond. A decimal just
        # under the threshold rounds to the threshold itself as a double and
        # to infinity from there; its own nearest binary32 is the largest.
        if math.isfinite(d) and abs(d) == OVERFLOW_MIDPOINT and \
                abs(Fraction(text.strip())) < _OVERFLOW_EXACT:
            return math.copysign(FLT_MAX, d)
        return c
    exact = Fraction(text.strip())
    # Rounding through the double can be off by one binary32 step near a tie:
    # take the nearest of c and its neighbours, even significand on a tie.
    bits = _bits(c)
    cands = {c}
    for nb in (bits - 1, bits + 1):
        v = _of_bits(nb)
        if math.isfinite(v):
            cands.add(v)
    if c == 0.0:
        cands.update({_of_bits(1), -_of_bits(1)})

    def key(v: float) -> tuple[Fraction, int]:
        return (abs(Fraction(v) - exact), _bits(v) & 1)
    best = min(cands, key=key)
    return math.copysign(0.0, d) if best == 0.0 else best


def _is_midpoint(d: float, c: float) -> bool:
    """Whether the double d lies exactly halfway between its binary32 c and
    the binary32 beyond d. Then d - c is half a step, a power of two, and
    c + 2 (d - c) (exact in double) is the neighbour, a binary32."""
    h = d - c
    if _frexp(h)[0] not in (0.5, -0.5):
        return False  # not a power of two: not half a step (the usual case)
    m = c + h + h
    try:
        return _unpack_f(_pack_f(m))[0] == m
    except OverflowError:
        return False  # beyond the largest binary32, so not a neighbour


def f32_of_text(text: str) -> float:
    """The decimal text correctly rounded to binary32 (ties to even)."""
    d = float(text)
    try:
        c = _unpack_f(_pack_f(d))[0]
    except OverflowError:
        if d == OVERFLOW_MIDPOINT or d == -OVERFLOW_MIDPOINT:
            return exact_f32_of_text(text)
        return math.copysign(math.inf, d)
    if c == d:
        return c  # the double is a binary32 (zero and infinity included)
    if d != d:
        return d  # nan, as the text gave it
    if _is_midpoint(d, c):
        return exact_f32_of_text(text)
    return c


def f32_of_texts(texts: Sequence[str]) -> list[float]:
    """[f32_of_text(t) for t in texts], with the rounding to binary32 done
    for all texts at once; ValueError at the first text that is not a number."""
    ds = [float(t) for t in texts]
    cs = array("f", ds)  # C casts: ties to even, infinity past the threshold
    out = cs.tolist()
    for i, d in enumerate(ds):
        c = out[i]
        if c != d and d == d:
            if c - c != 0.0:   # infinity from a finite double
                if d == OVERFLOW_MIDPOINT or d == -OVERFLOW_MIDPOINT:
                    out[i] = exact_f32_of_text(texts[i])
            elif _is_midpoint(d, c):
                out[i] = exact_f32_of_text(texts[i])
        elif d != d:
            out[i] = d
    return out


def f32_column(texts: Iterable[str]) -> tuple[numpy.ndarray[Any, Any], numpy.ndarray[Any, Any]]:
    """(values, valid) for a sequence of texts: values a numpy float32 array
    of their binary32 values, valid a boolean array, False (and the value
    nan) where a text is not a number. Needs numpy."""
    import numpy as np
    texts = list(texts)
    n = len(texts)
    valid = np.ones(n, dtype=bool)
    try:
        d = np.fromiter(map(float, texts), np.float64, n)
    except ValueError:
        # Some text is not a number: parse one by one to find which.
        d = np.empty(n, dtype=np.float64)
        for i, t in enumerate(texts):
            try:
                d[i] = float(t)
            except ValueError:
                d[i] = np.nan
                valid[i] = False
    with np.errstate(over="ignore", invalid="ignore"):
        c = d.astype(np.float32)
        back = c.astype(np.float64)
        h = d - back
        m = back + h + h
        on_mid = (h != 0) & np.isfinite(back) & (m.astype(np.float32).astype(np.float64) == m)
    on_mid |= np.abs(d) == OVERFLOW_MIDPOINT
    for i in np.flatnonzero(on_mid & valid):
        c[i] = exact_f32_of_text(texts[i])
    return c, valid


# The conversion every part of the tools reads a field through.
decimal_to_f32 = f32_of_text
