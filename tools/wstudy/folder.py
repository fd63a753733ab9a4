"""The folder of a study: made and checked for a sweep, and what an ended
sweep or merge left in it removed."""

from __future__ import annotations

import os
from pathlib import Path

from . import cli, files, manifest, tables
from .errors import UsageError
from .programs import SCANS, Scan
from .progress import NAME
from .record import RECORD


def prepare_out(out: Path, scan: Scan) -> None:
    """Makes the output directory; UsageError when it cannot hold a study."""
    files.make_directory(out, f"-o {out}")
    if not os.access(out, os.W_OK | os.X_OK):
        raise UsageError(f"-o {out}: cannot write in it (permission denied)")
    # One study per output directory: its tables have one parameter column.
    for other in SCANS.values():
        if other.name != scan.name:
            try:
                found = any(out.glob(f"{other.parameter}-*/{RECORD}"))
            except OSError:
                found = False
            if found:
                raise UsageError(f"{out} holds runs of {other.name}; give another -o for a "
                                 f"sweep of {scan.name}")


def study_files() -> set[str]:
    """The names of the files a sweep or merge writes in its folder."""
    names = {manifest.NAME, "summary.tsv", "rows.digests"}
    for scan in SCANS:
        names.update(f"{stem}.tsv" for stem in tables.long_form_headers(scan, True))
    return names


def clear_leftovers(folder: str | os.PathLike[str], name: str = NAME) -> None:
    """Removes what a sweep or merge that was killed left in folder (its
    temporary tables and part folders), saying so."""
    removed = files.remove_leftovers(folder, files.leftovers(folder, study_files(), parts=True))
    if removed:
        shown = ", ".join(removed[:4]) + (", ..." if len(removed) > 4 else "")
        cli.info(name, f"removed {len(removed)} temporary file(s) and folder(s) that an ended "
                       f"sweep left in {folder}: {shown}")
