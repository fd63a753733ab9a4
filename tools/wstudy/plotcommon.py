"""What the modules of ws_plot share: its limits, the words of its figures
(labels, counts, the ranges of values) and its warnings."""

from __future__ import annotations

from typing import Iterable, Mapping

from . import cli

NAME = "ws_plot"
FORMATS = (".png", ".pdf", ".svg")
# Past this many points drawn, the figure bins them (a 2-D density) instead
# of drawing one marker each: a figure stays readable and quick to write.
DENSITY_POINTS = 200000
DENSITY_BINS = (320, 240)
# Tables are read in blocks of this many bytes.
BLOCK = 1 << 22
KINDS = ("matched", "carried", "placeholder")
NL = b"\n"
NA_TEXTS = ("NA", "nan", "-nan", "NaN", "-NaN")

# How each quantity is named on an axis, with its symbol.
LABELS = {
    "r": "$r$", "alpha": r"$\alpha$", "x": "$x$", "W": "$W$",
    "wminf": r"$w_{\min f}$", "dW": r"$\partial W/\partial x$",
    "matched": "passes that matched a row", "carried": "rows carried forward",
    "placeholder": "placeholder rows", "scan_rows": "rows counted by the scan",
    "table_rows": "rows of the scan's table", "pick_rows": "rows of Wout.dat",
    "seconds": "run time (s)", "rows": "rows in the group", "position": "position in the group",
}
SYMBOL = {"alpha": r"\alpha", "r": "r"}
# The quantities of the models have no unit; counts and the run time are
# not model quantities.
DIMENSIONLESS = {"r", "alpha", "x", "W", "wminf", "dW"}
GROUPS_LEGEND = "kept row of each group (whole-group reduction, groups.tsv)"
# Why a value of the study gives no point, as the figure says it.
MISSING = {
    "empty": ("select no point", "no point selected", "0.15"),
    "nothing": ("have no matched row", "no matched row", "0.55"),
    "failed": ("failed", "run failed", "tab:red"),
    "incomplete": ("are incomplete", "run incomplete", "tab:orange"),
}


def missing_words(reason: str, pick: bool) -> tuple[str, str, str]:
    """(in the title, in the legend, colour) of a reason for no point."""
    if reason == "nothing" and not pick:
        return ("give no row drawn", "no row drawn", MISSING[reason][2])
    return MISSING[reason]


def label(col: str) -> str:
    return LABELS.get(col, col)


def axis_label(col: str) -> str:
    text = label(col)
    return f"{text} (dimensionless)" if col in DIMENSIONLESS else text


def article(word: str) -> str:
    return ("an " if word[:1].lower() in "aeiou" else "a ") + word


def warn(text: str) -> None:
    cli.say(NAME, text)


# Warnings of one kind about many tables: the first few, then their count.
WARN_EACH = 5
_WARNED: dict[str, int] = {}


def warn_of(kind: str, text: str) -> None:
    _WARNED[kind] = _WARNED.get(kind, 0) + 1
    if _WARNED[kind] <= WARN_EACH:
        warn(text)


def warn_rest() -> None:
    for kind, n in _WARNED.items():
        if n > WARN_EACH:
            warn(f"and {count(n - WARN_EACH)} more table(s) like it: {kind}")
    _WARNED.clear()


def count(n: int) -> str:
    return f"{n:,}"


def value_runs(values: Iterable[str], order: Mapping[str, int]) -> str:
    """The values as runs of neighbours in the study's order: "0.01-0.09,
    2.07-10.00" (at most six runs, then how many more)."""
    pos = sorted(order.get(v, -1) for v in values)
    names = {order.get(v, -1): v for v in values}
    groups: list[tuple[int, int]] = []
    start: int | None = None
    prev = -1
    for p in pos:
        if start is None:
            start = prev = p
        elif p == prev + 1 and p >= 0:
            prev = p
        else:
            groups.append((start, prev))
            start = prev = p
    if start is not None:
        groups.append((start, prev))
    texts = [names[a] if a == b else f"{names[a]}\u2013{names[b]}" for a, b in groups]
    if len(texts) > 6:
        return ", ".join(texts[:6]) + f" and {len(texts) - 6} more runs"
    return ", ".join(texts)
