#!/usr/bin/env python3
"""--help, --version and refused arguments of the four programs and of the
study tools; every example of the tools' usage texts, run."""

import re
import shlex
import sys
import unittest
from pathlib import Path

import pytest

from tools_support import PROGRAMS, TempDirCase, bin_dir_in, program, run, run_tool  # noqa: E402

READS = {"rscan": "alpha", "ascan": "r", "rpick": "W.dat", "apick": "W.dat"}


class Arguments(TempDirCase):
    def test_help_version_and_refusals_touch_no_file(self):
        for prog in PROGRAMS:
            with self.subTest(program=prog):
                work = self.tmp / prog
                work.mkdir()
                helped = run([program(prog), "--help"], cwd=work, input_text="0.5 10\n")
                self.assertEqual(helped.returncode, 0, helped.stderr)
                self.assertTrue(helped.stdout.startswith(f"usage: {prog} [--help | --version]\n"))
                self.assertIn(READS[prog], helped.stdout)
                self.assertIn(f"{prog}(1)", helped.stdout)
                self.assertEqual(helped.stderr, "")
                version = run([program(prog), "--version"], cwd=work, input_text="0.5 10\n")
                self.assertEqual(version.returncode, 0, version.stderr)
                self.assertRegex(version.stdout, rf"^{prog} \d+\.\d+\.\d+ \(revision \S+\)\n\Z")
                for args in (["-h"], ["--help", "x"], ["0.5"], [""]):
                    refused = run([program(prog), *args], cwd=work, input_text="0.5 10\n")
                    self.assertEqual(refused.returncode, 2, args)
                    self.assertEqual(refused.stdout, "", args)
                    self.assertEqual(len(refused.stderr.splitlines()), 1, args)
                    self.assertTrue(refused.stderr.startswith(f"usage: {prog} "), args)
                self.assertEqual(list(work.iterdir()), [])


@pytest.mark.parametrize("name", ["sweep", "plot"])
def test_tool_help_and_version(name, tmp_path):
    helped = run_tool(name, ["--help"], cwd=tmp_path)
    assert helped.returncode == 0 and helped.stderr == ""
    assert helped.stdout.startswith(f"usage: ws_{name} ")
    assert f"ws_{name}(1)" in helped.stdout
    # Every example names the installed tool.
    examples = [l.strip() for l in helped.stdout.split("examples:\n", 1)[1].split("\n\n")[0]
                .splitlines()]
    assert examples and all(e.startswith(f"ws_{name} ") for e in examples), examples
    version = run_tool(name, ["--version"], cwd=tmp_path)
    assert version.returncode == 0 and version.stderr == ""
    assert re.fullmatch(rf"ws_{name} \d+\.\d+\.\d+ \(revision \S+\)\n", version.stdout)
    assert list(tmp_path.iterdir()) == []


def examples_of(name, cwd):
    text = run_tool(name, ["--help"], cwd=cwd).stdout
    block = text.split("examples:\n", 1)[1].split("\n\n")[0]
    return [shlex.split(l.split("#")[0]) for l in block.splitlines()]


def test_every_example_of_the_usage_texts_runs(tmp_path):
    # In order: the sweeps make the studies the figures are drawn from. The
    # sweeps (not the merge) are given the programs of this build: a build
    # tree of the source tree may be another one, or none (a build outside
    # the source).
    programs = ["--bin", str(bin_dir_in(tmp_path / "build"))]
    for name in ("sweep", "plot"):
        for words in examples_of(name, tmp_path):
            assert words[0] == f"ws_{name}"
            args = []
            for w in words[1:]:
                # The shell would expand the globs of the examples.
                matches = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.glob(w)) \
                    if "*" in w else [w]
                assert matches, w
                args += matches
            runs_programs = name == "sweep" and args[0] != "merge"
            proc = run_tool(name, args + (programs if runs_programs else []), cwd=tmp_path)
            assert proc.returncode == 0, f"{' '.join(words)}: {proc.stderr}"
            assert "Traceback" not in proc.stderr


if __name__ == "__main__":
    unittest.main(verbosity=2)
