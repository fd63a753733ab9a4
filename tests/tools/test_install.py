#!/usr/bin/env python3
"""Installs the build tree into a temporary prefix and checks what arrives."""

import os
import sys
import unittest
from pathlib import Path

from tools_support import PROGRAMS, TempDirCase, env_path, run  # noqa: E402

# The prompt line of each program, and the data files its page must name.
PROMPTS = {"rscan": " alpha=\n", "ascan": " r=\n", "rpick": "alpha= N=\n", "apick": "r= N=\n"}
FILES = {
    "rscan": ["W.dat", "Walt.dat", "Wconst.dat"],
    "ascan": ["Wr.dat", "Wralt.dat", "Wrconst.dat"],
    "rpick": ["W.dat", "Wout.dat"],
    "apick": ["W.dat", "Wout.dat"],
}
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "PROMPT AND INPUT", "FILES",
            "EXIT STATUS", "EXAMPLES", "SEE ALSO"]


class Install(TempDirCase):
    def setUp(self):
        super().setUp()
        self.prefix = self.tmp / "prefix"
        cmd = [env_path("WS_CMAKE"), "--install", env_path("WS_BUILD_DIR"),
               "--prefix", self.prefix]
        config = os.environ.get("WS_CONFIG", "")
        if config:
            cmd += ["--config", config]
        proc = run(cmd)
        self.assertOk(proc, "cmake --install")
        self.bindir = self.prefix / os.environ["WS_INSTALL_BINDIR"]
        self.mandir = self.prefix / os.environ["WS_INSTALL_MANDIR"]

    def test_programs_are_installed_and_run(self):
        for prog in PROGRAMS:
            with self.subTest(program=prog):
                exe = self.bindir / prog
                self.assertTrue(exe.is_file() and os.access(exe, os.X_OK), exe)
                # With no input the program prompts, then fails at the prompt
                # with end of file before it opens any data file.
                work = self.tmp / f"run-{prog}"
                work.mkdir()
                proc = run([exe], cwd=work, input_text="")
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, PROMPTS[prog])
                self.assertIn("end of file", proc.stderr)
                self.assertEqual(list(work.iterdir()), [])

    def test_helpers_are_installed_and_use_the_installed_programs(self):
        for name in ("ws_sweep", "ws_plot", "ws_report"):
            exe = self.bindir / name
            self.assertTrue(exe.is_file() and os.access(exe, os.X_OK), exe)
        self.assertTrue((self.prefix / "share" / "wstudy" / "wstudy" / "sweep.py").is_file())
        self.assertTrue(list(self.prefix.glob("share/doc/*/models.md")))
        self.assertTrue(list(self.prefix.glob("share/doc/*/api.md")))
        # bin/ holds links to the launchers beside the package.
        for name in ("ws_sweep", "ws_plot"):
            self.assertEqual((self.bindir / name).resolve(),
                             (self.prefix / "share" / "wstudy" / name).resolve())
        env = dict(os.environ, PATH=f"{self.bindir}:/usr/bin:/bin")
        proc = run([self.bindir / "ws_sweep", "rscan", "0.5", "--pick", "-o", self.tmp / "runs"],
                   env=env)
        self.assertOk(proc, "ws_sweep")
        self.assertIn("programs from PATH", proc.stderr)
        if os.environ.get("WS_ROWS_LIB"):
            # The compiled rows are installed beside the package, and used.
            lib = self.prefix / "share" / "wstudy" / "wstudy" / "libws_rows.so"
            self.assertTrue(lib.is_file(), lib)
            self.assertIn(f"rows by {lib}", proc.stderr)
        self.assertTrue((self.tmp / "runs" / "summary.tsv").is_file())
        proc = run([self.bindir / "ws_report", self.tmp / "runs"], env=env)
        self.assertOk(proc, "ws_report")
        self.assertTrue((self.tmp / "runs" / "report.html").is_file())
        # The installed tools carry the version and revision of their build.
        for name in ("ws_sweep", "ws_plot", "ws_report"):
            version = run([self.bindir / name, "--version"], env=env)
            self.assertOk(version, f"{name} --version")
            self.assertRegex(version.stdout, rf"^{name} \d+\.\d+\.\d+ \(revision \S+\)\n\Z")
            self.assertNotIn("unknown", version.stdout)

    def test_tool_pages_are_installed_and_readable(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        names = ["ws_sweep", "ws_plot", "ws_report"]
        if (self.bindir / "ws_logcheck").exists():
            names.append("ws_logcheck")
        for name in names:
            with self.subTest(page=name):
                page = self.mandir / "man1" / f"{name}.1"
                proc = run(["man", "--warnings", "-l", page], env=env)
                self.assertOk(proc, f"man -l {page}")
                self.assertEqual(proc.stderr, "", f"formatter warnings for {page}")
                headings = [l for l in proc.stdout.splitlines() if l and not l[0].isspace()]
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"):
                    self.assertIn(section, headings, f"{name}.1 lacks {section}")
                self.assertIn("--version", proc.stdout)
                # An installed page points only to installed files.
                self.assertNotRegex(proc.stdout, r"\b(tools|common|rscan|ascan)/\S+\.(h|py|cpp)\b")

    def test_manual_pages_are_installed_and_readable(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        for prog in PROGRAMS:
            with self.subTest(program=prog):
                page = self.mandir / "man1" / f"{prog}.1"
                self.assertTrue(page.is_file(), page)
                proc = run(["man", "--warnings", "-l", page], env=env)
                self.assertOk(proc, f"man -l {page}")
                self.assertEqual(proc.stderr, "", f"formatter warnings for {page}")
                text = proc.stdout
                headings = [l for l in text.splitlines() if l and not l[0].isspace()]
                for section in SECTIONS:
                    self.assertIn(section, headings, f"{prog}.1 lacks {section}")
                for name in FILES[prog]:
                    self.assertIn(name, text)
                self.assertIn(PROMPTS[prog].strip(), text)

                # The page is found by name in the installed tree, under
                # section 1, and its NAME line parses.
                found = run(["man", "-M", self.mandir, "-w", "1", prog], env=env)
                self.assertOk(found, f"man -M ... -w 1 {prog}")
                self.assertEqual(Path(found.stdout.strip()), page)
                name = run(["lexgrog", page], env=env)
                self.assertOk(name, f"lexgrog {page}")
                self.assertIn(f'"{prog} - ', name.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
