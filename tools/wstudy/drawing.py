"""The figure of ws_plot: its title, the accounting of every value, the
lines between grid neighbours, and the drawing itself."""

from __future__ import annotations

import argparse
import math
from pathlib import Path
from typing import Any, Sequence

from .plotcommon import (DENSITY_BINS, DENSITY_POINTS, DIMENSIONLESS, GROUPS_LEGEND, NAME, SYMBOL,
                         axis_label, count, label, missing_words, value_runs)
from .provenance import metadata_of


def accounting(series: Sequence[Any]) -> tuple[Any, dict[str, list[str]], Any]:
    """(study, {reason: [values]}, swept values in order) for the values of
    the study that give no point in this figure; (None, {}, None) without a
    study."""
    studies = {s.meta.study.folder: s.meta.study for s in series if s.meta.study is not None}
    if len(studies) != 1:
        return None, {}, None
    study = next(iter(studies.values()))
    shown = {s.meta.value for s in series if s.meta.value is not None and s.drawn_points}
    if any(s.meta.summary for s in series):
        shown = set()
        for s in series:
            shown |= s.summary_values
    missing: dict[str, list[str]] = {}
    values = study.in_scope()
    for v in values:
        if v not in shown:
            missing.setdefault(study.why_missing(v), []).append(v)
    return study, missing, values


def title_of(series: Sequence[Any], study: Any, missing: dict[str, list[str]],
             values: Any) -> str:
    s0 = series[0].meta
    if s0.summary:
        what = label(s0.y)
        head = f"{what[:1].upper()}{what[1:]} for each {label(s0.x)}"
    elif s0.groups:
        head = f"Whole-group reduction: {label(s0.y)} of the kept row against {label(s0.x)}"
    elif s0.pick:
        head = f"Picks: {label(s0.y)} of the picked row against {label(s0.x)}"
    else:
        head = f"Selected points: {label(s0.y)} against {label(s0.x)}"
    if study is not None and values:
        sym = SYMBOL.get(study.parameter, study.parameter)
        vals = values
        span = vals[0] if len(vals) == 1 else f"{vals[0]} to {vals[-1]}"
        line = f"${sym}$ = {span}, {count(len(vals))} value{'s' if len(vals) > 1 else ''}"
        for reason, vs in missing.items():
            words = missing_words(reason, s0.pick)[0]
            if len(vs) == 1:
                verb, rest = words.split(" ", 1)
                words = {"select": "selects", "have": "has", "give": "gives",
                         "are": "is"}.get(verb, verb) + " " + rest
            line += f", {count(len(vs))} {words}"
        return f"{head}\n{line}"
    known = [s for s in series if s.meta.value is not None]
    if known:
        sym = SYMBOL.get(known[0].meta.param, known[0].meta.param)
        vals = sorted({s.meta.value for s in known}, key=float)
        if len(vals) == 1:
            head += f", ${sym}$ = {vals[0]}"
        else:
            head += f"\n${sym}$ = {vals[0]} to {vals[-1]} ({count(len(vals))} values)"
    unknown = len(series) - len(known)
    if unknown and not s0.summary:
        head += f"; {count(unknown)} series without a recorded parameter"
    return head


def joins(x: Any, kind: Any, step: float | None, order: Any = None) -> Any:
    """Which point i may be joined to point i-1 by a line: both matched (or
    plain rows) and neighbours on the grid."""
    import numpy as np
    j = np.zeros(len(x), dtype=bool)
    if len(x) < 2:
        return j
    both = (kind[1:] == 0) & (kind[:-1] == 0) & np.isfinite(x[1:]) & np.isfinite(x[:-1])
    if order is not None:
        near = (order[1:] - order[:-1]) == 1
    else:
        near = np.abs(x[1:] - x[:-1]) <= 1.5 * step if step else np.zeros(len(x) - 1, bool)
    j[1:] = both & near
    return j


def grid_step(series: Sequence[Any]) -> float | None:
    """The step of the grid along the x axis: the smallest difference of
    neighbouring rows of a series."""
    import numpy as np
    best = math.inf
    for s in series:
        x = s.x
        if len(x) > 1:
            d = np.abs(np.diff(x))
            d = d[np.isfinite(d) & (d > 0)]
            if len(d):
                best = min(best, float(d.min()))
    return best if math.isfinite(best) else None


def with_breaks(x: Any, y: Any, j: Any) -> tuple[Any, Any]:
    """x and y with a NaN before every point not joined to the one before."""
    import numpy as np
    starts = np.flatnonzero(~j)[1:]
    return np.insert(x, starts, np.nan), np.insert(y, starts, np.nan)


def draw(gather: Any, output: Path, opts: argparse.Namespace, prov: dict[str, str],
         binned: Any = None) -> Any:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.colors import LogNorm, Normalize
    from matplotlib.lines import Line2D

    plt.rcParams["svg.fonttype"] = "none"
    # Fixed ids make the same figure the same SVG; a page holding several
    # figures gives each its own.
    plt.rcParams["svg.hashsalt"] = getattr(opts, "svg_salt", NAME)
    plt.rcParams["font.size"] = 10
    series = gather.series
    ms = opts.marker_size
    fig, ax = plt.subplots(figsize=opts.size, dpi=opts.dpi)
    for s in series:
        if binned is None:
            s.x, s.y, s.kind, s.c = s.arrays()
            s.show = gather.mask(s.x, s.y, s.kind, count=False) if len(s.x) else \
                np.zeros(0, bool)
            s.drawn_points = int((s.show & (s.kind == 0)).sum())
        else:
            s.drawn_points = s.rows  # every value read counts as shown
        s.summary_values = set()
    s0 = series[0].meta
    if s0.summary and binned is None:
        # The values of summary.tsv with a point drawn.
        for s in series:
            study = s.meta.study
            if study is not None:
                for xv, ok in zip(s.x, s.show):
                    if ok:
                        s.summary_values.add(xv)
                names = {float(v): v for v in study.values}
                s.summary_values = {names.get(v) for v in s.summary_values}
    study, missing, order_values = accounting(series)
    order = {v: i for i, v in enumerate(order_values)} if order_values else {}
    handles = []
    known = [s for s in series if s.meta.value is not None]
    unknown = [s for s in series if s.meta.value is None and not s.meta.summary]
    shown_known = [s for s in known if s.drawn_points]
    by_param = len(shown_known) > 10 and binned is None and not opts.color
    norm: Any = None
    if by_param or (study is not None and len(order_values) > 10 and not s0.summary
                    and binned is None and not opts.color and len(shown_known) > 10):
        vals = [float(v) for v in (order_values if study else [s.meta.value for s in known])]
        lo, hi = min(vals), max(vals)
        if lo > 0 and hi / lo >= 1000:
            norm = LogNorm(lo, hi)
        else:
            norm = Normalize(lo, hi if hi > lo else lo + 1)
        cmap = plt.get_cmap("viridis")
    else:
        cmap = plt.get_cmap("tab10")
    ccmap, cnorm = plt.get_cmap("plasma"), None
    if opts.color and binned is None:
        lo, hi = gather.clo, gather.chi
        if not math.isfinite(lo):
            lo, hi = 0, 1
        cnorm = Normalize(lo, hi if hi > lo else lo + 1)
    step = grid_step(series) if binned is None else None
    carried_total = sum(s.kinds[1] for s in series)
    placeholder_total = sum(s.kinds[2] for s in series)
    drawn = 0
    if binned is not None:
        counts = binned.counts
        drawn = int(counts.sum())
        xe, ye = binned.edges
        masked = np.ma.masked_where(counts.T == 0, counts.T)
        mesh = ax.pcolormesh(xe, ye, masked, cmap="viridis",
                             norm=LogNorm(1, max(2, counts.max())), rasterized=True)
        cb = fig.colorbar(mesh, ax=ax)
        cb.set_label("points per bin")
        handles.append(Line2D([], [], marker="s", ls="none", color=plt.get_cmap("viridis")(0.6),
                              ms=7, label=f"{count(drawn)} points as a 2-D density "
                                          f"({DENSITY_BINS[0]}\u00d7{DENSITY_BINS[1]} bins; more "
                                          f"than {count(DENSITY_POINTS)} points)"))
    k = 0
    for s in (series if binned is None else []):
        meta = s.meta
        if meta.summary:
            color = cmap(0)
        elif meta.value is None:
            color = "0.45" if len(unknown) > 10 else cmap(k % 10)
            k += meta.value is None and len(unknown) <= 10
        elif by_param:
            color = cmap(norm(float(meta.value)))
        else:
            color = cmap(k % 10)
            k += 1
        x, y, kind, show = s.x, s.y, s.kind, s.show
        matched = show & (kind == 0)
        rasterize = output.suffix != ".png" and gather.drawn > 20000
        if meta.pick or meta.groups or meta.summary:
            if meta.summary and order:
                names = {float(v): i for i, v in enumerate(order_values)}
                o = np.array([names.get(v, -10) for v in x])
                j = joins(x, kind, None, o)
            else:
                j = joins(x, kind, step)
            j &= show & np.roll(show, 1)
            if j.any():
                # Rows not drawn must not stretch the axes either.
                lx, ly = with_breaks(np.where(show, x, np.nan), np.where(show, y, np.nan), j)
                ax.plot(lx, ly, "-", color="0.6" if opts.color else color, lw=0.8,
                        zorder=1, rasterized=rasterize)
        if matched.any():
            if opts.color:
                ax.scatter(x[matched], y[matched], c=s.c[matched], cmap=ccmap, norm=cnorm,
                           s=(ms * 1.2) ** 2, marker="s" if meta.groups else "o",
                           linewidths=0, zorder=2, rasterized=rasterize)
            else:
                ax.plot(x[matched], y[matched], "s" if meta.groups else "o", ls="none",
                        color=color, ms=ms * (1.2 if meta.pick or meta.groups else 1), mew=0,
                        zorder=2, rasterized=rasterize)
        if opts.all_rows:
            for code, style in ((1, dict(marker="o", mfc="none", mec="0.6", ms=ms,
                                         mew=0.5)),
                                (2, dict(marker="x", color="0.6", ms=ms, mew=0.5))):
                sel = show & (kind == code)
                if sel.any():
                    ax.plot(x[sel], y[sel], ls="none", zorder=1.5, alpha=0.6,
                            rasterized=rasterize, **style)
        drawn += int(show.sum())
        if not by_param and not opts.color and (meta.value is not None or len(unknown) <= 10) \
                and not meta.summary and s.drawn_points:
            name = (f"${SYMBOL.get(meta.param, meta.param)}$ = {meta.value}"
                    if meta.value is not None else meta.name)
            handles.append(Line2D([], [], color=color, marker="s" if meta.groups else "o",
                                  ms=6, lw=0.8 if (meta.pick or meta.groups) else 0,
                                  label=name))
    if binned is None and len(unknown) > 10:
        handles.append(Line2D([], [], color="0.45", marker="o", ls="none", ms=6,
                              label=f"{count(len(unknown))} tables without a recorded "
                                    "parameter"))
    kind_color = handles[0].get_color() if handles else (
        cmap(0.6) if by_param else "tab:blue")
    if any(s.meta.pick for s in series) and (drawn or binned is not None):
        handles.append(Line2D([], [], color=kind_color, marker="o", ms=6, lw=0.8,
                              label="matched row (a line joins grid neighbours)"))
        if opts.all_rows:
            handles.append(Line2D([], [], marker="o", mfc="none", mec="0.55", ls="none", ms=6,
                                  label=f"carried forward, not a result ({count(carried_total)} "
                                        "rows)"))
            handles.append(Line2D([], [], marker="x", color="0.55", ls="none", ms=6,
                                  label=f"placeholder 0.0 ({count(placeholder_total)} rows)"))
        else:
            handles.append(Line2D([], [], ls="none",
                                  label=f"left out: {count(carried_total)} carried forward, "
                                        f"{count(placeholder_total)} placeholder rows"))
    if any(s.meta.groups for s in series) and binned is None:
        handles.append(Line2D([], [], color=kind_color, marker="s", ms=6, lw=0.8,
                              label=GROUPS_LEGEND))
    if drawn == 0 and binned is None:
        xs = [float(v) for s in series for v in s.x if math.isfinite(v)]
        if xs:
            ax.set_xlim(min(xs) - 0.05, max(xs) + 0.05)
        ax.set_yticks([])
        left = (f"{count(placeholder_total)} placeholder rows (0.0) left out"
                if any(s.meta.pick for s in series) else "every row left out")
        ax.text(0.5, 0.5, f"no point to draw:\n{left}", transform=ax.transAxes,
                ha="center", va="center", fontsize=12)
    cbar = None
    if norm is not None:
        sm = plt.cm.ScalarMappable(cmap=cmap, norm=norm)
        cbar = fig.colorbar(sm, ax=ax)
        cbar.set_label(f"${SYMBOL.get(s0.param, s0.param)}$ (dimensionless)")
    if opts.color and binned is None:
        sm = plt.cm.ScalarMappable(cmap=ccmap, norm=cnorm)
        cb = fig.colorbar(sm, ax=ax)
        cb.set_label(axis_label(opts.color))
    # The values that give no point: ticks on the colour bar, along the
    # parameter axis of a summary, or listed in the legend.
    caption = []
    for reason, vs in missing.items():
        text, short, col = missing_words(reason, s0.pick)
        sym = SYMBOL.get(study.parameter, study.parameter)
        fv = [float(v) for v in vs]
        if cbar is not None:
            cbar.ax.hlines(fv, 0, 0.4, colors=col, lw=0.8)
            where: Any = "ticks on the colour bar"
        elif s0.summary:
            ax.plot(fv, [0.0] * len(fv), "|", color=col, ms=10, mew=0.8,
                    transform=ax.get_xaxis_transform(), clip_on=False, zorder=3)
            where = f"ticks along the ${sym}$ axis"
        else:
            where = None
        lab = f"{short} ({count(len(vs))}): ${sym}$ = {value_runs(vs, order)}"
        if where:
            handles.append(Line2D([], [], marker="|", color=col, ls="none", ms=9, mew=1,
                                  label=f"{short}: {count(len(vs))} value"
                                        f"{'s' if len(vs) != 1 else ''} ({where})"))
        else:
            short_lab = lab if len(lab) < 70 else \
                f"{short}: {count(len(vs))} values (listed below the figure)"
            handles.append(Line2D([], [], marker="|", color=col, ls="none", ms=9, mew=1,
                                  label=short_lab))
            where = short_lab != lab
        if where:
            caption.append(lab)
    ax.set_xlabel(opts.xlabel if opts.xlabel is not None else axis_label(s0.x))
    ylab = axis_label(s0.y)
    if s0.groups:
        ylab = f"{label(s0.y)} of the row kept" + (" (dimensionless)" if s0.y in DIMENSIONLESS
                                                   else "")
    elif s0.pick and s0.y in ("x", "W"):
        ylab = f"{label(s0.y)} of the picked row (dimensionless)"
    ax.set_ylabel(opts.ylabel if opts.ylabel is not None else ylab)
    title = opts.title if opts.title is not None else \
        title_of(series, study, missing, order_values)
    ax.set_title(title, fontsize=10)
    if opts.logx:
        ax.set_xscale("log")
    if opts.logy:
        ax.set_yscale("log")
    if opts.xlim:
        ax.set_xlim(*opts.xlim)
    if opts.ylim:
        ax.set_ylim(*opts.ylim)
    ax.grid(True, lw=0.4, alpha=0.6)
    if handles:
        if drawn <= 20000 and binned is None:
            ax.legend(handles=handles, fontsize=8.5, framealpha=0.85, loc="best")
        else:
            # Points everywhere: the legend goes below the axes.
            ax.legend(handles=handles, fontsize=8.5, loc="upper center",
                      bbox_to_anchor=(0.5, -0.11), ncol=2 if len(handles) > 3 else 1,
                      frameon=False)
    import textwrap
    wrapped = textwrap.wrap("; ".join(caption), width=int(opts.size[0] * 15))
    foot = "\n".join(wrapped[:2]) + ("\u2026" if len(wrapped) > 2 else "")
    fig.text(0.01, 0.005, foot, fontsize=8, ha="left", va="bottom", color="0.25")
    fig.tight_layout(rect=(0, (0.035 * foot.count("\n") + 0.03) * 6 / opts.size[1]
                           if foot else 0, 1, 1))
    fmt = output.suffix[1:]
    try:
        fig.savefig(output, format=fmt, metadata=metadata_of(prov, fmt))
    finally:
        plt.close(fig)
    return drawn, carried_total, placeholder_total, missing
