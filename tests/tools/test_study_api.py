#!/usr/bin/env python3
"""The notebook API: wstudy.load_study and wstudy.sweep on real studies made
by the built programs, the column types of every table, the refusal of
tables edited by hand, the example of doc/api.md run as it stands, and the
package and its tools without pandas."""

import math
import os
import re
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

pd = pytest.importorskip("pandas", reason="the study API needs pandas (python3-pandas)")
import wstudy  # noqa: E402

SOURCE = Path(os.environ.get("WS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = os.environ.get("WS_BUILD_DIR")
pytestmark = pytest.mark.skipif(not BUILD, reason="WS_BUILD_DIR is not set: run through ctest")

FLOAT, COUNT, TEXT = "float64", "Int64", "string"
SUMMARY = {"status": "category", "scan_rows": COUNT, "table_rows": COUNT, "pick": "category",
           "pick_rows": COUNT, "matched": COUNT, "carried": COUNT, "placeholder": COUNT,
           "seconds": FLOAT, "note": TEXT}
TYPES = {
    "rscan": {
        "summary": {"alpha": FLOAT, **SUMMARY},
        "W": {"alpha": FLOAT, "r": FLOAT, "x": FLOAT, "W": FLOAT, "wminf": FLOAT},
        "Walt": {"alpha": FLOAT, "r": FLOAT, "x": FLOAT},
        "Wconst": {"alpha": FLOAT, "r": FLOAT, "x": FLOAT, "W": FLOAT, "wminf": FLOAT},
        "Wout": {"alpha": FLOAT, "r": FLOAT, "x": FLOAT, "W": FLOAT, "kind": "category"},
        "groups": {"alpha": FLOAT, "r": FLOAT, "rows": COUNT, "position": COUNT, "x": FLOAT,
                   "W": FLOAT, "wminf": FLOAT},
    },
    "ascan": {
        "summary": {"r": FLOAT, **SUMMARY},
        "Wr": {"r": FLOAT, "alpha": FLOAT, "x": FLOAT, "W": FLOAT, "dW": FLOAT},
        "Wralt": {"r": FLOAT, "alpha": FLOAT, "x": FLOAT},
        "Wrconst": {"r": FLOAT, "alpha": FLOAT, "x": FLOAT, "W": FLOAT, "dW": FLOAT},
        "Wout": {"r": FLOAT, "alpha": FLOAT, "x": FLOAT, "kind": "category"},
        "groups": {"r": FLOAT, "alpha": FLOAT, "rows": COUNT, "position": COUNT, "x": FLOAT,
                   "W": FLOAT, "dW": FLOAT},
    },
}
TYPES["plain"] = {k: v for k, v in TYPES["ascan"].items() if k not in ("Wout", "groups")}
CATEGORIES = {"status": ["ok", "failed", "incomplete"],
              "pick": ["completed", "table-ended", "empty-table", "no-table", "not-run",
                       "failed"],
              "kind": ["matched", "carried", "placeholder"]}


def ws_sweep(*args, cwd=None, env=None):
    return subprocess.run([sys.executable, str(SOURCE / "tools" / "ws_sweep"), *map(str, args)],
                          cwd=cwd, capture_output=True, text=True, env=env)


@pytest.fixture(scope="module")
def studies(tmp_path_factory):
    """An rscan study with picks (floating-point notes, placeholders, a
    value whose scan selects nothing), an ascan study with picks (matched
    and carried, an empty table) and one without."""
    d = tmp_path_factory.mktemp("studies")
    made = {}
    for name, args in [("rscan", ["rscan", "0.5", "0.75", "-1", "--pick"]),
                       ("ascan", ["ascan", "0.5", "0.6", "--pick"]),
                       ("plain", ["ascan", "0.5"])]:
        proc = ws_sweep(*args, "--bin", BUILD, "-o", d / name)
        assert proc.returncode == 0, proc.stderr
        made[name] = d / name
    return made


def fields(path):
    lines = Path(path).read_text().splitlines()
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


@pytest.mark.parametrize("scan", ["rscan", "ascan", "plain"])
def test_every_table_comes_with_the_types_of_its_columns(studies, scan):
    study = wstudy.load_study(studies[scan])
    assert set(study.tables) | {"summary"} == set(TYPES[scan])
    for stem, types in TYPES[scan].items():
        df = study[stem]
        assert {c: str(t) for c, t in df.dtypes.items()} == types, stem
        for col, cats in CATEGORIES.items():
            if col in df:
                assert list(df[col].cat.categories) == cats
        # Every field is its text: numbers correctly rounded, NA missing.
        header, rows = fields(studies[scan] / f"{stem}.tsv")
        assert list(df.columns) == header and len(df) == len(rows)
        for j, col in enumerate(header):
            texts = [r[j] for r in rows]
            got = df[col].tolist()
            if types[col] == FLOAT:
                want = [math.nan if t in ("NA", "nan") else float(t) for t in texts]
                assert all((math.isnan(a) and math.isnan(b)) or (a == b and
                           math.copysign(1, a) == math.copysign(1, b))
                           for a, b in zip(got, want)), (stem, col)
            elif types[col] == COUNT:
                assert got == [pd.NA if t == "NA" else int(t) for t in texts], (stem, col)
            else:
                assert [pd.NA if isinstance(v, float) or v is pd.NA else v for v in got] == \
                    [pd.NA if t == "NA" else t for t in texts], (stem, col)


def test_the_record_of_the_sweep(studies):
    study = wstudy.load_study(str(studies["rscan"]))
    assert (study.scan, study.parameter, study.other) == ("rscan", "alpha", "r")
    assert (study.pick, study.N, study.shard) == (True, 50000, (1, 1))
    assert study.values == ("0.50", "0.75", "-1.00")
    assert sorted(study.versions) == ["rpick", "rscan"]
    assert re.fullmatch(r"rscan \d+\.\d+\.\d+ \(revision \S+\)", study.versions["rscan"])
    assert study.command == ("ws_sweep", "rscan", "--pick", "-N", "50000", "-o",
                             str(studies["rscan"]), "--", "0.50", "0.75", "-1.00")
    assert study.failed == []
    assert str(study).startswith("<Study rscan of 3 value(s) of alpha, pick N=50000 in ")
    assert study.summary["note"].notna().any() and study.summary["note"].isna().any()
    assert set(study["Wout"]["kind"]) == {"placeholder"}
    picks = wstudy.load_study(studies["ascan"])["Wout"]
    assert picks.groupby("kind").size().to_dict() == {"matched": 53, "carried": 30,
                                                      "placeholder": 0}
    assert len(wstudy.load_study(studies["ascan"])["Wrconst"]) == 0
    plain = wstudy.load_study(studies["plain"])
    assert plain.N is None and set(plain.tables) == {"Wr", "Wralt", "Wrconst"}
    assert plain.summary["pick"].isna().all() and plain.summary["matched"].isna().all()
    with pytest.raises(KeyError):
        plain["Wout"]
    # The command makes the study again: given again, it keeps every run.
    again = ws_sweep(*study.command[1:2], "--bin", BUILD, *study.command[2:])
    assert again.returncode == 0 and "3 already complete, skipped" in again.stderr


def test_a_slice_and_the_merge_of_slices(tmp_path):
    values = ["0.50", "0.60", "0.70", "0.80", "0.90"]
    for k in (1, 2):
        proc = ws_sweep("ascan", *values, "--bin", BUILD, "--shard", f"{k}/2",
                        "-o", tmp_path / f"s{k}")
        assert proc.returncode == 0, proc.stderr
    assert ws_sweep("merge", tmp_path / "m", tmp_path / "s1", tmp_path / "s2").returncode == 0
    s2, merged = wstudy.load_study(tmp_path / "s2"), wstudy.load_study(tmp_path / "m")
    assert s2.shard == (2, 2) and s2.values == tuple(values)
    assert s2.summary["r"].tolist() == [0.6, 0.8]
    assert "--shard" in s2.command and "2/2" in s2.command
    assert merged.shard == (1, 1) and merged.summary["r"].tolist() == [0.5, 0.6, 0.7, 0.8, 0.9]
    both = pd.concat([wstudy.load_study(tmp_path / "s1")["Wr"], s2["Wr"]])
    assert both.sort_values(["r", "alpha"], kind="stable").reset_index(drop=True).equals(
        merged["Wr"].sort_values(["r", "alpha"], kind="stable").reset_index(drop=True))


def field(line, k, text):
    parts = line.split(b"\t")
    parts[k] = text
    return b"\t".join(parts)


def edit_line(path, n, change):
    lines = path.read_bytes().split(b"\n")
    lines[n - 1] = change(lines[n - 1])
    path.write_bytes(b"\n".join(lines))


# (table, change of the folder, what the error says): each a table or record
# a hand or a crash could leave.
DAMAGE = [
    ("summary", lambda d: (d / "sweep.json").unlink(), "holds no sweep.json"),
    ("summary", lambda d: (d / "sweep.json").write_text("{"), "sweep.json is not JSON"),
    ("summary", lambda d: (d / "summary.tsv").unlink(), "summary.tsv: no such table"),
    ("summary", lambda d: (d / "summary.tsv").write_text(""), "not a table of this study"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 1, lambda t: t.replace(b"pick", b"Pick")),
     "its header is not alpha status"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 3, lambda t: field(t, 1, b"OK")),
     "line 3: status 'OK' is not one of ok, failed, incomplete"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 2, lambda t: t + b"\textra"),
     "not a table of this study"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 2, lambda t: t.rsplit(b"\t", 1)[0]),
     "line 2: field note is empty or missing"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 4, lambda t: field(t, 6, b"0.5")),
     "line 4: matched '0.5' is not a count"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 3, lambda t: field(t, 2, b"1e3")),
     "line 3: scan_rows '1e3' is not a count"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 3, lambda t: field(t, 4, b"done")),
     "line 3: pick 'done' is not one of completed"),
    ("summary", lambda d: edit_line(d / "summary.tsv", 2, lambda t: t.replace(b"0.50", b"0,50")),
     "line 2: alpha '0,50' is not a number"),
    ("W", lambda d: edit_line(d / "W.tsv", 3, lambda t: b""), "line 3: field alpha is empty"),
    ("W", lambda d: edit_line(d / "W.tsv", 2, lambda t: t + b"\xff"), "not a table of this study"),
    ("W", lambda d: (d / "W.tsv").unlink(), "W.tsv: no such table"),
    ("W", lambda d: ((d / "W.tsv").unlink(), os.mkfifo(d / "W.tsv")), "W.tsv: not a regular file"),
    ("W", lambda d: ((d / "W.tsv").unlink(), (d / "W.tsv").mkdir()), "W.tsv: not a regular file"),
    ("Wout", lambda d: edit_line(d / "Wout.tsv", 2, lambda t: t.rsplit(b"\t", 1)[0] + b"\tNA"),
     "line 2: kind 'NA' is not one of matched, carried, placeholder"),
    ("groups", lambda d: edit_line(d / "groups.tsv", 2, lambda t: field(t, 2, b"NaN")),
     "line 2: rows 'NaN' is not a count"),
    ("groups", lambda d: edit_line(d / "groups.tsv", 2, lambda t: field(t, 4, b"")),
     "line 2: field x is empty or missing"),
]


@pytest.mark.parametrize("stem,damage,message", DAMAGE)
def test_a_damaged_study_is_refused_naming_file_and_line(studies, tmp_path, stem, damage,
                                                         message):
    import shutil
    folder = tmp_path / "study"
    shutil.copytree(studies["rscan"], folder)
    damage(folder)
    with pytest.raises(wstudy.StudyError) as caught:
        study = wstudy.load_study(folder)
        study[stem]
    assert message in str(caught.value)
    assert str(caught.value).startswith(str(folder))
    assert str(caught.value).count(str(folder)) == 1


def test_sweep_runs_ws_sweep_and_returns_its_study(tmp_path, capfd):
    study = wstudy.sweep("ascan", [0.5, "0.60", 1], out=tmp_path / "a", bin=BUILD, jobs=2)
    assert isinstance(study, wstudy.Study)
    assert study.values == ("0.50", "0.60", "1.00")
    assert "all 3 run(s) succeeded" in capfd.readouterr().err
    quiet = wstudy.sweep("ascan", range=("0.5", "0.7", "0.1"), out=tmp_path / "b", bin=BUILD,
                         quiet=True)
    assert quiet.values == ("0.50", "0.60", "0.70") and capfd.readouterr().err == ""
    assert quiet.summary.equals(wstudy.load_study(tmp_path / "b").summary)


def test_sweep_raises_with_the_status_and_line_of_ws_sweep(tmp_path, capfd):
    with pytest.raises(wstudy.SweepError) as caught:
        wstudy.sweep("rscan", ["zz"], out=tmp_path / "x", bin=BUILD)
    assert (caught.value.status, caught.value.study) == (2, None)
    assert caught.value.message == "value 'zz' is not a decimal number"
    assert not (tmp_path / "x").exists()
    # A scan program that fails: the runs fail, the study is there to see.
    # (Outside the build tree, where a search for the built rscan would find it.)
    with tempfile.TemporaryDirectory(prefix="ws-fake-rscan-") as fake:
        (Path(fake) / "rscan").write_text("#!/bin/sh\necho 'rscan: no luck' >&2\nexit 3\n")
        (Path(fake) / "rscan").chmod(0o755)
        with pytest.raises(wstudy.SweepError) as caught:
            wstudy.sweep("rscan", ["0.5", "0.6"], out=tmp_path / "y", bin=fake, quiet=True)
    assert caught.value.status == 1
    assert caught.value.study.failed == ["0.50", "0.60"]
    assert caught.value.study.summary["status"].tolist() == ["failed", "failed"]
    for bad in (["0.5", True], "0.5", [None]):
        with pytest.raises(TypeError):
            wstudy.sweep("rscan", bad, out=tmp_path / "z")


INTERRUPTED = """if True:
    import sys, wstudy
    try:
        wstudy.sweep("rscan", range=("0.01", "10.00", "0.01"), out="st", bin=sys.argv[1],
                     jobs=1)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", file=sys.stderr)
        sys.exit(7)
"""


def test_an_interrupted_call_interrupts_the_sweep(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "tools"))
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPTED, BUILD], cwd=tmp_path, env=env,
                            stderr=subprocess.PIPE, text=True)
    seen = []
    for line in proc.stderr:
        seen.append(line)
        if line.startswith("[5/"):
            break
    proc.send_signal(signal.SIGINT)
    seen += proc.stderr.readlines()
    assert proc.wait() == 7, "".join(seen)
    # ws_sweep's own lines of the interruption came through, then the
    # exception; the runs that ended are in the tables.
    assert re.match(r"ws_sweep: interrupted: \d+ of 1000 run\(s\) complete", seen[-2]), seen
    assert seen[-1] == "KeyboardInterrupt\n"
    study = wstudy.load_study(tmp_path / "st")
    done = (study.summary["status"] == "ok").sum()
    assert 5 <= done < 1000 and len(study.failed) == 1000 - done


def test_wstudy_sweep_is_the_module_of_ws_sweep_too():
    import wstudy.sweep as module
    assert wstudy.sweep is module and callable(module)
    assert module.main is not None and module.entry is not None


def test_the_example_of_doc_api_md(tmp_path):
    text = (SOURCE / "doc" / "api.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1
    (tmp_path / "example.py").write_text(blocks[0])
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "tools"), MPLBACKEND="Agg")
    proc = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("<Study rscan of 3 value(s) of alpha, pick N=20 in runs-alpha>")
    assert "ws_sweep rscan --pick -N 20 -o runs-alpha 0.50 0.55 0.60" in proc.stdout
    assert (tmp_path / "W.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# An interpreter that has no pandas: a module of that name that cannot be imported.
NO_PANDAS = "raise ImportError('No module named pandas (hidden by the test)')\n"


def test_the_package_and_its_tools_work_without_pandas(tmp_path):
    hide = tmp_path / "hide"
    (hide / "pandas").mkdir(parents=True)
    (hide / "pandas" / "__init__.py").write_text(NO_PANDAS)
    env = dict(os.environ, PYTHONPATH=f"{hide}:{SOURCE / 'tools'}")
    probe = subprocess.run([sys.executable, "-c", "import sys, wstudy; "
                            "print(callable(wstudy.sweep), wstudy.sweep.NAME, "
                            "wstudy.load_study.__name__, 'pandas' in sys.modules)"],
                           env=env, capture_output=True, text=True)
    assert (probe.returncode, probe.stdout) == (0, "True ws_sweep load_study False\n"), \
        probe.stderr
    # The tools run, merge and plot without it.
    for k in (1, 2):
        proc = ws_sweep("rscan", "0.5", "0.75", "--pick", "--bin", BUILD, "--shard", f"{k}/2",
                        "-o", tmp_path / f"s{k}", env=env)
        assert proc.returncode == 0, proc.stderr
    proc = ws_sweep("merge", tmp_path / "m", tmp_path / "s1", tmp_path / "s2", env=env)
    assert proc.returncode == 0, proc.stderr
    plot = subprocess.run([sys.executable, str(SOURCE / "tools" / "ws_plot"), "--help"],
                          env=env, capture_output=True, text=True)
    assert plot.returncode == 0, plot.stderr
    # And the API says what it needs, in one line.
    needs = subprocess.run([sys.executable, "-c", "import sys, wstudy; "
                            "wstudy.load_study(sys.argv[1])", str(tmp_path / "m")],
                           env=env, capture_output=True, text=True)
    assert "ImportError: the study API needs pandas (Debian: python3-pandas)" in needs.stderr


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
