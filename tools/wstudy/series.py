"""The series of a figure: the points of each value gathered from its
tables, or past a limit only their counts and ranges, binned for a density."""

from __future__ import annotations

import argparse
import math
from dataclasses import dataclass, field
from typing import Any, Optional

from .plotcommon import DENSITY_POINTS
from .readers import Meta


# A dense figure keeps up to this many points to bin; past that it reads
# its tables a second time.
DENSITY_KEPT = 6000000


@dataclass
class Series:
    meta: Meta
    parts: list[tuple[Any, ...]] = field(default_factory=list)  # [(x, y, kind, c)] blocks
    rows: int = 0
    kinds: list[int] = field(default_factory=lambda: [0, 0, 0])

    def arrays(self) -> tuple[Any, Any, Any, Any]:
        import numpy as np
        if not self.parts:
            e = np.empty(0)
            return e, e, np.empty(0, dtype=np.int8), None
        x = np.concatenate([p[0] for p in self.parts])
        y = np.concatenate([p[1] for p in self.parts])
        k = np.concatenate([p[2] for p in self.parts])
        c = np.concatenate([p[3] for p in self.parts]) if self.parts[0][3] is not None else None
        return x, y, k, c


class Gather:
    """The first reading: every series with its rows, until more than
    DENSITY_POINTS are drawn; past that only counts and ranges are kept."""

    def __init__(self, opts: argparse.Namespace) -> None:
        self.opts = opts
        self.series: list[Series] = []
        self.drawn = 0
        self.dense = False
        self.left_out = {"nonfinite": 0, "log": 0}
        self.lo = [math.inf, math.inf]
        self.hi = [-math.inf, -math.inf]
        self.clo, self.chi = math.inf, -math.inf
        self.kept: Optional[list[tuple[Any, Any]]] = []
        self.kept_n = 0

    def series_of(self, meta: Meta) -> Series:
        s = Series(meta)
        self.series.append(s)
        return s

    def mask(self, x: Any, y: Any, kind: Any, count: bool = True) -> Any:
        """The rows drawn: finite, matched (or all rows when asked), above 0
        on a logarithmic axis; counts those left out."""
        import numpy as np
        ok = np.isfinite(x) & np.isfinite(y)
        shown = (kind == 0) | bool(self.opts.all_rows)
        fin = ok & shown
        if count:
            self.left_out["nonfinite"] += int((shown & ~ok).sum())
        if self.opts.logx or self.opts.logy:
            pos = np.ones(len(x), dtype=bool)
            if self.opts.logx:
                pos &= x > 0
            if self.opts.logy:
                pos &= y > 0
            if count:
                self.left_out["log"] += int((fin & ~pos).sum())
            fin &= pos
        return fin

    def add(self, s: Series, x: Any, y: Any, kind: Any, c: Any) -> None:
        import numpy as np
        s.rows += len(x)
        for code in range(3):
            s.kinds[code] += int((kind == code).sum())
        m = self.mask(x, y, kind)
        n = int(m.sum())
        if n:
            for i, v in ((0, x[m]), (1, y[m])):
                self.lo[i] = min(self.lo[i], float(v.min()))
                self.hi[i] = max(self.hi[i], float(v.max()))
            if c is not None:
                cm = c[m]
                cm = cm[np.isfinite(cm)]
                if len(cm):
                    self.clo, self.chi = min(self.clo, float(cm.min())), \
                        max(self.chi, float(cm.max()))
        self.drawn += n
        if self.drawn > DENSITY_POINTS and not self.dense:
            # From here on only the points drawn are kept, until there are
            # too many to keep.
            self.dense = True
            for t in self.series:
                for p in t.parts:
                    self._keep(p[0], p[1], self.mask(p[0], p[1], p[2], count=False))
                t.parts = []
        if not self.dense:
            s.parts.append((x, y, kind, c))
        elif self.kept is not None:
            self._keep(x, y, m)

    def _keep(self, x: Any, y: Any, m: Any) -> None:
        if self.kept is None:
            return
        self.kept_n += int(m.sum())
        if self.kept_n > DENSITY_KEPT:
            self.kept = None    # the figure reads the tables again to bin them
            return
        self.kept.append((x[m], y[m]))


class Sink:
    """The interface a source writes to: series(meta) gives a handle,
    add(handle, x, y, kind, c) gives it rows."""

    def __init__(self, target: Any) -> None:
        self.target = target
        self.whole = getattr(target, "whole", False)

    def series(self, meta: Meta) -> Any:
        return self.target.series_of(meta)

    def add(self, h: Any, x: Any, y: Any, kind: Any, c: Any) -> None:
        self.target.add(h, x, y, kind, c)


class Binner:
    """The second reading of a dense figure: the points binned."""
    whole = True    # rows need not be told apart by series

    def __init__(self, gather: Gather, edges: Any) -> None:
        import numpy as np
        self.gather, self.edges = gather, edges
        self.counts = np.zeros((len(edges[0]) - 1, len(edges[1]) - 1))
        self.handles = iter(gather.series)

    def series_of(self, meta: Meta) -> None:
        return None

    def add(self, h: Any, x: Any, y: Any, kind: Any, c: Any) -> None:
        import numpy as np
        m = self.gather.mask(x, y, kind, count=False)
        counts, _, _ = np.histogram2d(x[m], y[m], bins=self.edges)
        self.counts += counts
