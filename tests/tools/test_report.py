#!/usr/bin/env python3
"""End-to-end tests of ws_report: the page of real studies, opened in
headless Chromium (Debian's chromium), which must draw every figure and
fetch nothing."""

import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from tools_support import PROGRAMS, program, run_tool

# The screenshots are kept in the build tree for a reader to look at.
SHOTS = Path(os.environ.get("WS_BUILD_DIR", tempfile.gettempdir())) / "tests" / "tools" / "report"

# Appended to a copy of the page (never to the page itself, which holds no
# script): once loaded, it counts the figures that were laid out with a size.
CHECK = """<script>window.addEventListener('load', () => {
  const s = [...document.querySelectorAll('figure svg')];
  const drawn = s.filter(e => { const r = e.getBoundingClientRect();
    return r.width > 100 && r.height > 100 && e.querySelector('path, use, image'); });
  document.body.insertAdjacentHTML('beforeend',
    '<p id="ws-check">figures=' + s.length + ' rendered=' + drawn.length + '</p>'); });
</script>"""

STUDIES = {
    # 1,000 values, 813 of which select nothing.
    "rscan-1000": ["rscan", "--range", "0.01", "10.00", "0.01", "--pick"],
    # Eleven values, the last three select nothing.
    "ascan-11": ["ascan", "--range", "0.10", "1.10", "0.10", "--pick"],
}


# The figures do not depend on the build of the programs; in a sanitizer
# build (Debug) the programs are slow, and the 1,000-value study is left to
# the release build.
SANITIZED = os.environ.get("WS_CONFIG") == "Debug"


class Swept(dict):
    """{name: study folder}, each swept when first asked for."""

    def __init__(self, root):
        super().__init__()
        self.root = root
        self.stderr = {}
        self.bindir = root / "bin"
        self.bindir.mkdir()
        for n in PROGRAMS:
            (self.bindir / n).symlink_to(program(n))

    def __missing__(self, name):
        if name == "rscan-1000" and SANITIZED:
            pytest.skip("a 1,000-value sweep of sanitized programs: the release build runs it")
        proc = run_tool("sweep", [*STUDIES[name], "-o", self.root / name, "--bin", self.bindir])
        assert proc.returncode == 0, proc.stderr
        self[name] = self.root / name
        self.stderr[name] = proc.stderr
        return self[name]


@pytest.fixture(scope="module")
def studies(tmp_path_factory):
    return Swept(tmp_path_factory.mktemp("report"))


STUDIES["rscan-3"] = ["rscan", "0.05", "0.50", "3.00"]


@pytest.mark.parametrize("name,said", [("rscan-3", True), ("ascan-11", False)])
def test_a_sweep_says_when_most_values_select_nothing(studies, name, said):
    # 2 of 3 empty: said before the last line; 3 of 11: not said.
    studies[name]
    lines = studies.stderr[name].splitlines()
    line = ("ws_sweep: 2 of 3 value(s) selected no point (an empty table): see where the "
            "scan selects points in ws_sweep(1)")
    assert (lines[-2] == line) if said else all("selected no point (an" not in l
                                                for l in lines)


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    pytest.fail("chromium is not installed (Debian's chromium; tools/run-tests installs it)")


def browse(page, *args, net_log=None):
    """Runs headless Chromium on a page; its standard output."""
    profile = tempfile.mkdtemp(prefix="ws-chromium-")
    try:
        cmd = [chromium(), "--headless", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run",
               "--hide-scrollbars", f"--user-data-dir={profile}", *args]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        if net_log:
            cmd.append(f"--log-net-log={net_log}")
        cmd.append(Path(page).as_uri())
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def fetched_by_page(net_log):
    """The URLs that the page (a file: page) asked for, from the net log;
    the browser's own requests are not the page's."""
    data = json.loads(Path(net_log).read_text())
    urls = set()
    for e in data.get("events", []):
        p = e.get("params", {})
        if "url" in p and str(p.get("network_isolation_key", "")).startswith("file://"):
            urls.add(p["url"])
    return urls


def outside_references(text):
    """src, href and url() of the page that point anywhere but inside it."""
    refs = re.findall(r"""(?:\bsrc|\bhref|xlink:href)\s*=\s*["']([^"']*)["']""", text)
    refs += re.findall(r"url\(\s*['\"]?([^'\")]*)", text)
    refs += re.findall(r"@import\s+['\"]?([^'\";]*)", text)
    # A link to a run folder of the study is relative, and nothing loads it.
    return [r for r in refs if not (r.startswith("#") or re.fullmatch(r"[A-Za-z0-9._-]+/", r)
                                    or r.startswith("data:image/png;base64,"))]


CASES = [
    # study, figures, texts on the page
    ("rscan-1000", 4, ["Most values select nothing", "813", "1,000 values of",
                       "ws_sweep rscan --range 0.01 10.00 0.01 --pick -N 50000",
                       "rscan 1.0.0", "0.10, 0.15\u20130.16", "alpha-0.50/"]),
    ("ascan-11", 4, ["ws_sweep ascan --range 0.10 1.10 0.10 --pick -N 50000",
                     "Points were selected at r = 0.10\u20130.80", "r-0.90/"]),
]


@pytest.mark.parametrize("name,figures,texts", CASES, ids=[c[0] for c in CASES])
def test_the_page_draws_every_figure_and_fetches_nothing(studies, name, figures, texts):
    folder = studies[name]
    proc = run_tool("report", [folder])
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == "", proc.stderr
    page = folder / "report.html"
    assert f"{figures} figure(s)" in proc.stdout
    text = page.read_text(encoding="utf-8")
    for t in texts:
        assert t in text, t
    assert "Most values select nothing" in text if name == "rscan-1000" else \
        "Most values select nothing" not in text
    assert "<script" not in text.lower()
    assert outside_references(text) == []
    assert text.count("<svg") == figures
    # Opened in the browser: every figure laid out with its drawing, and no
    # request made by the page.
    check = folder / "check.html"
    check.write_text(text.replace("</body>", CHECK + "</body>"), encoding="utf-8")
    net = folder / "net.json"
    dom = browse(check, "--dump-dom", net_log=net)
    assert f"figures={figures} rendered={figures}" in dom, dom[-300:]
    assert fetched_by_page(net) == set()
    SHOTS.mkdir(parents=True, exist_ok=True)
    shot = SHOTS / f"report-{name}.png"
    if shot.exists():
        shot.unlink()
    browse(page, "--window-size=1200,4000", f"--screenshot={shot}")
    data = shot.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 100000


def test_the_checks_see_a_page_that_fetches(tmp_path):
    # The same checks on a page that loads an image from elsewhere and has
    # a figure of no size: they must fail.
    page = tmp_path / "bad.html"
    page.write_text("<!DOCTYPE html><html><body><figure><svg width='0' height='0'>"
                    "<path d='M0 0'/></svg></figure><img src='http://127.0.0.1:9/x.png'>"
                    "</body></html>")
    assert outside_references(page.read_text()) == ["http://127.0.0.1:9/x.png"]
    check = tmp_path / "check.html"
    check.write_text(page.read_text().replace("</body>", CHECK + "</body>"))
    net = tmp_path / "net.json"
    dom = browse(check, "--dump-dom", net_log=net)
    assert "figures=1 rendered=0" in dom
    assert "http://127.0.0.1:9/x.png" in fetched_by_page(net)


REFUSED = [
    ("not a study", lambda d: None, 1, "holds no sweep.json"),
    ("no such folder", lambda d: shutil.rmtree(d), 2, "not a directory"),
    ("damaged summary", lambda d: (d / "sweep.json").write_text("{}"), 1,
     "is not the record of a sweep"),
]


@pytest.mark.parametrize("make,status,message", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_refusals(tmp_path, make, status, message):
    d = tmp_path / "study"
    d.mkdir()
    make(d)
    proc = run_tool("report", [d])
    assert proc.returncode == status, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("ws_report: ") and message in lines[0], \
        proc.stderr
    assert not (d / "report.html").exists()


def test_a_page_that_cannot_be_written(studies, tmp_path):
    # report.html a directory: the page cannot be put in its place.
    folder = tmp_path / "study"
    shutil.copytree(studies["ascan-11"], folder, symlinks=True)
    (folder / "report.html").unlink(missing_ok=True)
    (folder / "report.html").mkdir()
    proc = run_tool("report", [folder])
    assert proc.returncode == 1, proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and "cannot write" in lines[0] and "report.html" in lines[0], \
        proc.stderr
