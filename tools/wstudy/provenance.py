"""The provenance of a figure: the command, the study and the version that
made it, written into the PNG, PDF or SVG file and read back."""

from __future__ import annotations

import datetime
import json
import os
import re
import shlex
from typing import Any, Iterable, Union

from . import cli
from .errors import Refused
from .plotcommon import NAME


PROVENANCE_KEYS = ("tool", "version", "revision", "command", "study", "sweep", "date")


def provenance_of(argv: Iterable[object], series: Iterable[Any],
                  tool: str = NAME) -> dict[str, str]:
    ver, rev = cli.version()
    studies = sorted({str(s.meta.study.folder) for s in series if s.meta.study is not None})
    sweeps = sorted({s.meta.study.identity for s in series if s.meta.study is not None})
    return {
        "tool": tool, "version": ver, "revision": rev,
        "command": shlex.join([tool, *map(str, argv)]),
        "study": "; ".join(studies) or "none (tables without a sweep.json)",
        "sweep": "; ".join(sweeps) or "none",
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
    }


def metadata_of(prov: dict[str, str], fmt: str) -> dict[str, str]:
    text = json.dumps(prov, ensure_ascii=True, sort_keys=True)
    line = f"{prov['tool']} {prov['version']} (revision {prov['revision']})"
    if fmt == "png":
        md = {"Software": line, "Source": prov["study"], "Comment": prov["command"],
              "Creation Time": prov["date"]}
        md["wstudy provenance"] = text
        return md
    if fmt == "svg":
        return {"Creator": line, "Date": prov["date"], "Source": prov["study"],
                "Identifier": prov["sweep"], "Description": text}
    return {"Creator": line, "Subject": text, "Keywords": prov["sweep"]}


def _png_text(data: bytes) -> str | None:
    import zlib
    pos = 8
    out: dict[str, str] = {}
    while pos + 8 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        try:
            if kind == b"tEXt":
                k, v = body.split(b"\0", 1)
                out[k.decode("latin-1")] = v.decode("latin-1")
            elif kind == b"zTXt":
                k, v = body.split(b"\0", 1)
                out[k.decode("latin-1")] = zlib.decompress(v[1:]).decode("latin-1")
            elif kind == b"iTXt":
                k, rest = body.split(b"\0", 1)
                comp, rest = rest[0], rest[2:]
                _, rest = rest.split(b"\0", 1)
                _, v = rest.split(b"\0", 1)
                out[k.decode("latin-1")] = (zlib.decompress(v) if comp else v).decode("utf-8")
        except (ValueError, IndexError, zlib.error, UnicodeDecodeError):
            continue
        if kind == b"IEND":
            break
    return out.get("wstudy provenance")


def _pdf_text(data: bytes) -> str | None:
    at = data.find(b"/Subject (")
    if at < 0:
        return None
    i, out = at + len(b"/Subject ("), bytearray()
    esc = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("b"): b"\b", ord("f"): b"\f"}
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):
            i += 1
            out += esc.get(data[i], bytes([data[i]]))
        elif c == 0x29:
            return out.decode("latin-1")
        else:
            out.append(c)
        i += 1
    return None


def _svg_text(data: bytes) -> str | None:
    import html
    m = re.search(rb"<dc:description>(.*?)</dc:description>", data, re.S)
    return html.unescape(m.group(1).decode("utf-8", "replace")) if m else None


def read_provenance(path: Union[str, "os.PathLike[str]"]) -> dict[str, Any]:
    """The provenance of a figure written by these tools; Refused otherwise."""
    try:
        with open(path, "rb") as f:
            data = f.read(64 << 20)
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror or e}")
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        text = _png_text(data)
    elif data.startswith(b"%PDF-"):
        text = _pdf_text(data)
    elif b"<svg" in data[:4096]:
        text = _svg_text(data)
    else:
        raise Refused("not a PNG, PDF or SVG figure")
    try:
        prov = json.loads(text) if text else None
    except ValueError:
        prov = None
    if not isinstance(prov, dict) or not all(isinstance(prov.get(k), str)
                                             for k in PROVENANCE_KEYS):
        raise Refused("it holds no provenance of ws_plot or ws_report")
    return prov
