"""The parameter values of a sweep: exact decimals as typed, checked and
spelled as the run directories name them, the values of a range, and the
whole numbers and slices of the command line."""

from __future__ import annotations

import decimal
import re

from .errors import UsageError

MIN_DECIMALS = 2
MAX_DECIMALS = 40
MAX_RUNS = 100000
INT32 = (-2**31, 2**31 - 1)
# The largest binary32 value: a value beyond it would be infinite at the prompt.
F32_MAX = decimal.Decimal("3.40282346638528859811704183484516925440e38")
NUMBER_RE = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z")
# Enough digits for any value the checks below let through, exactly.
CONTEXT = decimal.Context(prec=200, Emax=10**6, Emin=-10**6, traps=[
    decimal.InvalidOperation, decimal.Overflow, decimal.DivisionByZero])


def parse_decimal(text: str, what: str) -> decimal.Decimal:
    if not NUMBER_RE.match(text):
        raise UsageError(f"{what} {text!r} is not a decimal number")
    d = decimal.Decimal(text)
    exp = d.as_tuple().exponent
    assert isinstance(exp, int)     # a finite number: NUMBER_RE matched
    if -exp > MAX_DECIMALS and d != 0:
        raise UsageError(f"{what} {text!r} has more than {MAX_DECIMALS} decimals")
    if d.copy_abs() > F32_MAX:
        raise UsageError(f"{what} {text!r} is beyond the binary32 range the programs read "
                         "(largest 3.4028235e38)")
    return d


def decimals_of(d: decimal.Decimal) -> int:
    exp = d.as_tuple().exponent
    assert isinstance(exp, int)     # a finite number
    return max(0, -exp)


def format_value(d: decimal.Decimal, places: int) -> str:
    """Fixed-point text of d with exactly `places` decimals (d has no more)."""
    q = d.quantize(decimal.Decimal(1).scaleb(-places), context=CONTEXT)
    # A minus sign stays, also on zero: -0 is another value for the programs.
    return format(q, "f")


def listed_values(texts: list[str]) -> list[str]:
    nums = [parse_decimal(t, "value") for t in texts]
    return [format_value(d, min(MAX_DECIMALS, max(MIN_DECIMALS, decimals_of(d)))) for d in nums]


def range_values(start_text: str, stop_text: str, step_text: str) -> list[str]:
    start = parse_decimal(start_text, "start")
    stop = parse_decimal(stop_text, "stop")
    step = parse_decimal(step_text, "step")
    if step == 0:
        raise UsageError("step must not be zero")
    if CONTEXT.multiply(CONTEXT.subtract(stop, start), step) < 0:
        raise UsageError(f"a step of {step_text} never goes from {start_text} to {stop_text}")
    places = min(MAX_DECIMALS, max(MIN_DECIMALS, decimals_of(start), decimals_of(stop),
                                   decimals_of(step)))
    count = int(CONTEXT.divide(CONTEXT.subtract(stop, start), step)) + 1
    if count > MAX_RUNS:
        raise UsageError(f"the range gives {count} values, more than {MAX_RUNS}")
    return [format_value(CONTEXT.add(start, CONTEXT.multiply(k, step)), places)
            for k in range(count)]


def shard_of(text: str, count: int) -> tuple[int, int]:
    """(K, N) of --shard K/N; UsageError unless 1 <= K <= N and slice K holds
    a value."""
    m = re.fullmatch(r"\s*(\d{1,9})\s*/\s*(\d{1,9})\s*", text)
    if not m:
        raise UsageError(f"--shard {text!r} is not K/N (the K-th of N slices, e.g. 3/8)")
    k, n = int(m.group(1)), int(m.group(2))
    if n < 1 or not 1 <= k <= n:
        raise UsageError(f"--shard {text}: K must be 1 to N (N at least 1)")
    if k > count:
        raise UsageError(f"--shard {text}: slice {k} of {n} holds no value (there are "
                         f"{count} value(s))")
    return k, n


def integer(text: str, what: str, low: int, high: int) -> int:
    if not re.fullmatch(r"[+-]?\d{1,30}", text.strip()):
        raise UsageError(f"{what} {text!r} is not a whole number")
    v = int(text)
    if not low <= v <= high:
        raise UsageError(f"{what} {text} is out of range ({low} to {high})")
    return v
