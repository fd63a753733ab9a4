"""sweep.json: what a study folder is a sweep of (the scan, the pick and its
N, the program versions, every value of the whole sweep in order, and which
slice of it the folder holds), so that the folders of slices can be merged
only with the slices of the same sweep."""

from __future__ import annotations

import json
import re
from pathlib import Path
from typing import Any, Mapping, Sequence

from . import files

NAME = "sweep.json"
VALUE_RE = re.compile(r"-?[0-9]+\.[0-9]+")
KEYS = ("scan", "pick", "N", "versions", "count", "values_sha256", "values", "shard")


def values_digest(values: Sequence[str]) -> str:
    return files.sha256_of("\n".join(values).encode("ascii"))


def of_sweep(scan: str, pick: bool, n: int, versions: Mapping[str, str],
             values: Sequence[str], shard: Sequence[int]) -> dict[str, Any]:
    return {"scan": scan, "pick": pick, "N": n if pick else None,
            "versions": {p: versions[p] for p in sorted(versions)},
            "count": len(values), "values_sha256": values_digest(values),
            "values": list(values), "shard": list(shard)}


def write(folder: Path, data: Mapping[str, Any]) -> None:
    files.write_text(folder / NAME, json.dumps(data, indent=1) + "\n")


def read(folder: Path) -> dict[str, Any]:
    """The manifest of a study folder; ValueError saying why it is not one
    (OSError when it cannot be read)."""
    path = folder / NAME
    try:
        raw: bytes = files.read_small(path)
        text = raw.decode("utf-8")
    except FileNotFoundError:
        raise ValueError(f"it holds no {NAME} (not the folder of a sweep)")
    except UnicodeDecodeError:
        raise ValueError(f"its {NAME} is not text")
    try:
        data = json.loads(text)
    except (ValueError, RecursionError):
        raise ValueError(f"its {NAME} is not JSON")
    if not isinstance(data, dict) or set(data) != set(KEYS):
        raise ValueError(f"its {NAME} is not the record of a sweep")
    values, shard = data["values"], data["shard"]
    if not (isinstance(values, list) and all(isinstance(v, str) for v in values)
            and data["count"] == len(values)
            and data["values_sha256"] == values_digest(values)):
        raise ValueError(f"its {NAME} lists values that do not match their count and digest")
    if not all(VALUE_RE.fullmatch(v) for v in values):
        raise ValueError(f"its {NAME} lists values that are not decimals")
    if not (isinstance(shard, list) and len(shard) == 2
            and all(isinstance(x, int) and not isinstance(x, bool) for x in shard)
            and 1 <= shard[0] <= shard[1]):
        raise ValueError(f"its {NAME} names no slice K/N")
    if not isinstance(data["versions"], dict) or data["scan"] not in ("rscan", "ascan") \
            or not isinstance(data["pick"], bool):
        raise ValueError(f"its {NAME} is not the record of a sweep")
    return dict(data)
