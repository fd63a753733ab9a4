"""ws_sweep merge OUT DIR...: joins the folders of the slices of one sweep
(ws_sweep --shard K/N) into the tables of the whole study, the same
summary.tsv and long-form tables as one sweep of every value would write.

The folders must be the slices of one sweep: the same scan, choice of
--pick, N, values and program versions (sweep.json), each slice of the N
once. Each slice's tables must hold its own values in order and
summary.tsv one line for each; the rows are read once, a line at a time."""

import contextlib
from pathlib import Path

from . import cli, files, manifest, tables
from .errors import Refused, UsageError

NAME = "ws_sweep merge"
SAME = (("scan", "scan"), ("pick", "choice of --pick"), ("N", "N of the pick"),
        ("values_sha256", "values"), ("versions", "program versions (build revisions)"))


def parse_args(argv):
    ap = cli.Parser(
        NAME,
        description="Join the folders of the slices of one sweep (ws_sweep --shard K/N) "
                    "into the tables of the whole study in OUT.",
        epilog="example:\n  ws_sweep merge runs-alpha slice-1 slice-2 slice-3 slice-4\n\n"
               "Exit status: 0 every value's run succeeded, 1 some run failed or is\n"
               "incomplete, or a table cannot be read or written, 2 the folders are not\n"
               "the slices of one sweep (or OUT is unusable). See ws_sweep(1).")
    ap.add_argument("out", metavar="OUT", help="where the tables of the whole study go")
    ap.add_argument("dirs", nargs="+", metavar="DIR", help="the folders of the slices")
    opts = ap.parse_args(argv)
    opts.out_path = Path(opts.out).absolute()
    opts.dir_paths = [Path(d).absolute() for d in opts.dirs]
    return opts


def _manifests(dirs):
    out = []
    for d in dirs:
        if not d.is_dir():
            raise UsageError(f"{d}: not a directory")
        try:
            out.append(manifest.read(d))
        except ValueError as e:
            raise UsageError(f"{d} is not the slice of a sweep: {e}")
        except OSError as e:
            raise UsageError(f"{d}: cannot read its {manifest.NAME}: {e.strerror or e}")
    first = out[0]
    for d, m in zip(dirs[1:], out[1:]):
        for key, what in SAME:
            if m[key] != first[key]:
                raise UsageError(f"{d} and {dirs[0]} are not slices of one sweep: their "
                                 f"{what} differ")
        if m["shard"][1] != first["shard"][1]:
            raise UsageError(f"{d} and {dirs[0]} are not slices of one sweep: one of "
                             f"{m['shard'][1]} slices and one of {first['shard'][1]}")
    return out


def _slices(dirs, mans):
    """{K: folder}, each slice of the N once."""
    n = mans[0]["shard"][1]
    values = mans[0]["values"]
    by_k = {}
    for d, m in zip(dirs, mans):
        k = m["shard"][0]
        if k in by_k:
            raise UsageError(f"slice {k} of {n} is given twice ({by_k[k]} and {d}): its "
                             "values would be given twice")
        by_k[k] = d
    missing = [k for k in range(1, n + 1) if k not in by_k]
    if missing:
        lost = [values[i] for k in missing for i in range(k - 1, len(values), n)]
        shown = ", ".join(lost[:5]) + (", ..." if len(lost) > 5 else "")
        raise UsageError(f"slice(s) {', '.join(map(str, missing))} of {n} missing: "
                         f"{len(lost)} value(s) in no folder ({shown})")
    return by_k


class _Rows:
    """The lines of one slice's table, taken value by value in its order."""

    def __init__(self, path, header):
        self.path = path
        try:
            self.f = open(path, "rb")
        except OSError as e:
            raise Refused(f"{path}: cannot be read: {e.strerror or e}")
        first = self.f.readline()
        if first.rstrip(b"\n").decode("ascii", "replace") != "\t".join(header):
            raise Refused(f"{path}: its header is not that of this study's table")
        self.line = self.f.readline()

    def take(self, value):
        """The lines of value at the front (bytes, line ends kept)."""
        key = value.encode("ascii") + b"\t"
        out = []
        while self.line and self.line.startswith(key):
            if not self.line.endswith(b"\n"):
                raise Refused(f"{self.path}: its last line is cut short")
            out.append(self.line)
            self.line = self.f.readline()
        return out

    def close(self):
        if self.line:
            first = self.line.split(b"\t", 1)[0].decode("ascii", "replace")
            raise Refused(f"{self.path}: rows of a value not in its slice or out of order "
                          f"(first: {first})")
        self.f.close()


def merge(out, by_k, man):
    """Writes the tables of the whole study in out; the summary's statuses."""
    values, n = man["values"], man["shard"][1]
    headers = {"summary": [tables.SCANS[man["scan"]].parameter] + tables.SUMMARY_COLUMNS}
    headers.update(tables.long_form_headers(man["scan"], man["pick"]))
    statuses = {}
    with contextlib.ExitStack() as stack:
        for stem, header in headers.items():
            readers = {k: _Rows(d / f"{stem}.tsv", header) for k, d in by_k.items()}
            w = stack.enter_context(files.replacing(out / f"{stem}.tsv", binary=True))
            w.write(("\t".join(header) + "\n").encode("ascii"))
            for i, v in enumerate(values):
                k = i % n + 1
                lines = readers[k].take(v)
                if stem == "summary":
                    if len(lines) != 1:
                        raise Refused(f"{by_k[k]}/summary.tsv: value {v} of its slice has "
                                      f"{len(lines)} line(s), not one")
                    fields = lines[0].split(b"\t")
                    statuses[v] = fields[1].decode("ascii", "replace") if len(fields) > 1 \
                        else "?"
                w.writelines(lines)
            for r in readers.values():
                r.close()
    return statuses


def main(argv):
    opts = parse_args(argv)
    out, dirs = opts.out_path, opts.dir_paths
    if out in dirs:
        raise UsageError(f"OUT {out} is one of the slices' folders; give another")
    mans = _manifests(dirs)
    by_k = _slices(dirs, mans)
    man = mans[0]
    files.make_directory(out, str(out))
    try:
        with files.folder_lock(out):
            statuses = merge(out, by_k, man)
            whole = dict(man, shard=[1, 1])
            manifest.write(out, whole)
    except files.Locked as e:
        raise UsageError(f"{out} is in use by another sweep (process {e})")
    except files.LockFailed as e:
        raise UsageError(f"{out}: {e}")
    bad = [v for v in man["values"] if statuses.get(v) != "ok"]
    cli.say(NAME, f"{len(man['values'])} value(s) of {len(by_k)} slice(s) in {out}: "
                  "summary.tsv and the long-form tables")
    if bad:
        shown = ", ".join(bad[:10]) + (", ..." if len(bad) > 10 else "")
        cli.say(NAME, f"{len(bad)} value(s) not ok (failed or incomplete): {shown}")
        return 1
    cli.say(NAME, f"all {len(man['values'])} run(s) succeeded")
    return 0
