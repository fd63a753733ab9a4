"""The tables of a study: summary.tsv, one long-form table per file kind,
Wout.tsv and groups.tsv, written beside the run directories; and the reading
of such a table back."""

from . import files
from .errors import Refused
from .layouts import check_size, text_lines
from .programs import SCANS

NA = "NA"
SUMMARY_COLUMNS = ["status", "scan_rows", "table_rows", "pick", "pick_rows", "matched",
                   "carried", "placeholder", "seconds", "note"]


def _na(v):
    return NA if v is None else str(v)


def long_form_headers(scan_name, pick):
    """{stem: header} of the long-form tables of a study of this scan."""
    scan = SCANS[scan_name]
    p, o = scan.parameter, scan.other
    out = {}
    for name in scan.files:
        stem = name[:-4]
        out[stem] = [p, o, "x"] if "alt" in stem else [p, o, "x", "W", scan.last]
    if pick:
        out["Wout"] = [p, o, "x"] + (["W"] if scan.pick == "rpick" else []) + ["kind"]
        out["groups"] = [p, o, "rows", "position", "x", "W", scan.last]
    return out


def _write(path, header, rows):
    with files.replacing(path) as f:
        f.write("\t".join(header) + "\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


def write_study(out, scan_name, pick, values, outcomes):
    """Writes every table of the study in out from the outcomes of its runs
    ({value: RunOutcome}, the complete ones), values in the sweep's order;
    returns the names written. OSError when one cannot be written."""
    scan = SCANS[scan_name]
    summary = []
    for v in values:
        o = outcomes.get(v)
        if o is None:
            summary.append([v, "incomplete"] + [NA] * (len(SUMMARY_COLUMNS) - 1))
            continue
        r = o.record
        summary.append([v, r.status, _na(r.scan_rows), _na(r.table_rows), r.pick_outcome,
                        _na(r.pick_rows), _na(r.matched), _na(r.carried), _na(r.placeholder),
                        _na(r.seconds), "; ".join(r.notes) or NA])
    _write(out / "summary.tsv", [scan.parameter] + SUMMARY_COLUMNS, summary)
    written = ["summary.tsv"]
    for stem, header in long_form_headers(scan_name, pick).items():
        rows = []
        for v in values:
            o = outcomes.get(v)
            if o is None or not o.record.ok:
                continue
            rows += o.groups if stem == "groups" else o.rows.get(stem, [])
        _write(out / f"{stem}.tsv", header, rows)
        written.append(f"{stem}.tsv")
    return written


def read_tsv(path, max_bytes, max_line=1 << 16):
    """(header, [(line number, fields)]) of a table with a header line."""
    check_size(path, max_bytes)
    header, rows = None, []
    for n, line in text_lines(path, max_line, "a table of tab-separated fields"):
        fields = line.split("\t")
        if header is None:
            header = fields
            if len(set(header)) != len(header) or "" in header:
                raise Refused("line 1 is not a header of distinct column names")
            continue
        if len(fields) != len(header):
            raise Refused(f"line {n} has {len(fields)} fields, the header {len(header)}")
        rows.append((n, fields))
    if header is None:
        raise Refused("it is empty")
    return header, rows
