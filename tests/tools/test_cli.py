#!/usr/bin/env python3
"""--help, --version and refused arguments of the four programs."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from tools_support import PROGRAMS, TempDirCase, program, run  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
