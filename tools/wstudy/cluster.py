"""ws_sweep slurm and ws_sweep parallel: the script that runs a sweep as K
slices on a cluster and merges them, for Slurm (an array job of one task
per slice, then the merge as a job that depends on it) or for GNU parallel
on hosts that share the folder. The sweep's arguments are checked here as
ws_sweep checks them, so a script is only written for a sweep that can
start; every value the user gave is quoted in it as a word of its own.

The slices go in OUT.slices/ beside the merged study OUT, as slice-01 ...
slice-K (zero-padded to the width of K, so that they sort, and each named
to the merge)."""

from __future__ import annotations

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence

from . import cli
from .errors import UsageError

MAX_SLICES = 10000
# The options of ws_sweep that a slice's command sets itself.
SET_HERE = {"--shard": "each task runs its own slice", "--dry-run": "the script runs the sweep"}


@dataclass
class Plan:
    """A sweep cut into slices: the command of a slice but its --shard and
    -o, the merged study's folder and the slices' folder."""

    tool: list[str]         # the words that run ws_sweep
    env: dict[str, str]     # what the tool needs in its environment
    args: list[str]         # the sweep's options, paths absolute
    values: list[str]       # the listed values (none with --range)
    out: Path
    slices_dir: Path
    slices: int
    summary: str            # the sweep in a few words, for the script's heading

    @property
    def width(self) -> int:
        return len(str(self.slices))

    def names(self) -> list[str]:
        return [f"slice-{k:0{self.width}d}" for k in range(1, self.slices + 1)]


# The options of each command, beside the sweep's own.
OPTIONS = {"slurm": ("--slices", "--cpus-per-task", "--partition"),
           "parallel": ("--slices", "--hosts")}


def _parser(name: str) -> cli.Parser:
    ap = cli.Parser(f"ws_sweep {name}", add_help=False)
    for option in OPTIONS[name]:
        ap.add_argument(option)
    return ap


def _split(name: str, argv: Sequence[str]) -> tuple[argparse.Namespace, list[str]]:
    """(this command's options, the sweep's arguments): the options of
    _parser taken out of argv wherever they stand before a "--"."""
    ours = set(OPTIONS[name])
    mine: list[str] = []
    rest: list[str] = []
    args = list(argv)
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            rest += args[i:]
            break
        opt = a.split("=", 1)[0]
        if opt in ours:
            if "=" in a:
                mine.append(a)
            else:
                if i + 1 >= len(args):
                    raise UsageError(f"{a} needs a value (ws_sweep --help lists the options)")
                mine += [a, args[i + 1]]
                i += 1
        else:
            rest.append(a)
        i += 1
    return _parser(name).parse_args(mine), rest


def _count(text: str | None, what: str, low: int, high: int) -> int:
    if text is None or not re.fullmatch(r"\s*\d{1,9}\s*", text):
        raise UsageError(f"{what} {text!r} is not a whole number")
    v = int(text)
    if not low <= v <= high:
        raise UsageError(f"{what} {v} is out of range ({low} to {high})")
    return v


def _given(args: Sequence[str], short: str, long: str) -> bool:
    """Whether the option is among args before a "--", in any spelling the
    parser takes: -jN, --jobs=N, or a prefix of the long name."""
    for a in args:
        if a == "--":
            return False
        name = a.split("=", 1)[0]
        if a.startswith(short) or (len(name) > 2 and name.startswith("--")
                                   and long.startswith(name)):
            return True
    return False


def _tool() -> tuple[list[str], dict[str, str]]:
    """The words that run this ws_sweep again on a node, with this
    interpreter and this package, and what they need in the environment."""
    launcher = Path(sys.argv[0]) if sys.argv and sys.argv[0] else None
    if launcher is not None and launcher.name == "ws_sweep" and launcher.is_file():
        return [sys.executable, str(launcher.absolute())], {}
    package_parent = str(Path(__file__).resolve().parent.parent)
    return [sys.executable, "-c", "from wstudy.sweep import entry; entry()"], \
        {"PYTHONPATH": package_parent}


def plan(name: str, argv: Sequence[str],
         cwd: Path | None = None) -> tuple[Plan, argparse.Namespace]:
    """The Plan of ws_sweep NAME ARGV; UsageError when the sweep cannot start
    as ws_sweep would say, or an option of this command is wrong."""
    from . import sweep   # its parser checks the sweep's arguments

    here = cwd or Path.cwd()
    ours, rest = _split(name, argv)
    if ours.slices is None:
        raise UsageError(f"ws_sweep {name} needs --slices K (the number of slices)")
    slices = _count(ours.slices, "--slices", 1, MAX_SLICES)
    jobs_given = _given(rest, "-j", "--jobs")
    if name == "slurm" and jobs_given:
        raise UsageError("ws_sweep slurm passes --cpus-per-task to -j: give "
                         "--cpus-per-task C, not -j")
    opts = sweep.parse_args(list(rest))
    for given, opt in ((opts.shard != (1, 1), "--shard"), (opts.dry_run, "--dry-run")):
        if given:
            raise UsageError(f"ws_sweep {name} sets {opt} itself ({SET_HERE[opt]}): "
                             "leave it out")
    if os.path.basename(opts.out_text.rstrip("/")) in ("", ".", ".."):
        raise UsageError(f"ws_sweep {name} needs -o DIR naming the merged study's folder "
                         "(its slices go beside it, in DIR.slices/)")
    if slices > len(opts.all_values):
        raise UsageError(f"--slices {slices}: more slices than the {len(opts.all_values)} "
                         "value(s) of the sweep")
    out = Path(os.path.normpath(os.path.join(here, opts.out_text)))
    args = [opts.scan]
    if opts.range:
        args += ["--range", *opts.range]
    if opts.pick:
        args += ["--pick", "-N", str(opts.pick_n)]
    if opts.bin is not None:
        b = opts.bin if os.path.isabs(opts.bin) else os.path.join(here, opts.bin)
        args += ["--bin", os.path.normpath(b)]
    if opts.compact:
        args.append("--compact")
    if opts.redo:
        args.append("--redo")
    if jobs_given:
        args += ["-j", str(opts.jobs)]
    what = f"{opts.scan} " + (f"--range {' '.join(opts.range)}" if opts.range
                              else f"of {len(opts.all_values)} value(s)")
    what += f" --pick -N {opts.pick_n}" if opts.pick else ""
    tool, env = _tool()
    values = [] if opts.range else list(opts.all_values)
    return Plan(tool, env, args, values, out, out.parent / f"{out.name}.slices", slices,
                what), ours


def _shown(text: object) -> str:
    """Text for a comment line of a script: no line break or other control
    character of a user's path can end the comment."""
    return re.sub(r"[\x00-\x1f\x7f]", "?", str(text))


def _words(words: Sequence[str]) -> str:
    return " ".join(shlex.quote(w) for w in words)


def _listed(p: Plan) -> str:
    """The listed values, after a "--" so that a negative one is no option."""
    return f" -- {_words(p.values)}" if p.values else ""


def _env_words(p: Plan) -> list[str]:
    return (["env", *(f"{k}={v}" for k, v in sorted(p.env.items()))] if p.env else [])


def _heredoc(command: str, body: str, tag: str) -> str:
    """command <<'TAG' ... TAG, with a tag that is no line of the body."""
    lines = body.splitlines()
    while tag in lines:
        tag += "_"
    return f"{command} <<'{tag}'\n{body}{tag}\n"


def cpus_of_a_node(partition: str | None,
                   run: Callable[..., subprocess.CompletedProcess[str]] = subprocess.run) -> int:
    """The fewest CPUs of a node (of the partition), as sinfo tells them."""
    if shutil.which("sinfo") is None:
        raise UsageError("sinfo not found, so the CPUs of a node are not known: give "
                         "--cpus-per-task C")
    cmd = ["sinfo", "-h", "-o", "%c"] + (["-p", partition] if partition is not None else [])
    try:
        proc = run(cmd, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError) as e:
        raise UsageError(f"sinfo cannot be run ({e}): give --cpus-per-task C") from None
    counts = [int(m) for m in re.findall(r"^\s*(\d+)\+?\s*$", proc.stdout, re.M)]
    if proc.returncode != 0 or not counts:
        said = (proc.stderr.strip().splitlines() or ["no node listed"])[-1]
        where = f" of partition {partition}" if partition is not None else ""
        raise UsageError(f"sinfo tells no CPUs of a node{where} ({said}): give "
                         "--cpus-per-task C")
    return min(counts)


def slurm_script(p: Plan, cpus: int, partition: str | None) -> str:
    names = p.names()
    k = p.slices
    part = [f"--partition={partition}"] if partition is not None else []
    array = ["sbatch", "--parsable", "--job-name=ws_sweep", f"--array=1-{k}",
             f"--cpus-per-task={cpus}", *part, f"--output=slice-%{p.width}a.log"]
    task = ("#!/bin/sh\n"
            f"k=$(printf '%0{p.width}d' \"$SLURM_ARRAY_TASK_ID\")\n"
            f"exec {_words(_env_words(p) + p.tool + p.args)} -j {cpus} "
            f"--shard \"$SLURM_ARRAY_TASK_ID/{k}\" -o \"slice-$k\"{_listed(p)}\n")
    merge_job = ["sbatch", "--parsable", "--job-name=ws_sweep-merge", *part,
                 "--dependency=afterok:$array", "--kill-on-invalid-dep=yes", "--output=merge.log"]
    merge = ("#!/bin/sh\n"
             f"exec {_words(_env_words(p) + p.tool + ['merge', str(p.out), *names])}\n")
    # The dependency names the array job's id: the one word left unquoted.
    merge_cmd = _words(merge_job).replace(shlex.quote("--dependency=afterok:$array"),
                                          '--dependency=afterok:"$array"')
    return (
        "#!/bin/sh\n"
        f"# {p.summary}, in {k} slices as a Slurm array job: made by\n"
        f"# {cli.version_line('ws_sweep slurm')}. Submit with: sh THIS-FILE\n"
        f"# Task K runs slice K on {cpus} CPU(s) in {_shown(p.slices_dir)}/slice-K (its log\n"
        "# slice-K.log beside it); the merge into the study's folder is a job that\n"
        "# starts once every task has succeeded (merge.log). A slice whose runs failed\n"
        "# or were cut short is resumed by submitting again: complete runs are kept.\n"
        "set -eu\n"
        f"mkdir -p -- {shlex.quote(str(p.slices_dir))}\n"
        f"cd -- {shlex.quote(str(p.slices_dir))}\n"
        "array=$(" + _heredoc(_words(array), task, "WS_SWEEP_TASK") + ")\n"
        "array=${array%%;*}\n"
        "merge=$(" + _heredoc(merge_cmd, merge, "WS_SWEEP_MERGE") + ")\n"
        "merge=${merge%%;*}\n"
        f"echo \"ws_sweep slurm: array job $array ({k} slices), then job $merge merging "
        f"them into\" {shlex.quote(str(p.out))}\n")


def parallel_script(p: Plan, hosts: list[str]) -> str:
    names = p.names()
    k = p.slices
    width = p.width
    # parallel hands the command to a shell on each host: its words quoted
    # for that shell, the whole quoted again for this one. {} is the slice's
    # number, which parallel quotes itself.
    remote = f"{_words(_env_words(p) + p.tool + p.args)} --shard {{}}/{k} -o slice-{{}}" + \
        _listed(p)
    numbers = [f"{n:0{width}d}" for n in range(1, k + 1)]
    return (
        "#!/bin/sh\n"
        f"# {p.summary}, in {k} slices with GNU parallel: made by\n"
        f"# {cli.version_line('ws_sweep parallel')}. Run with: sh THIS-FILE\n"
        f"# One slice at a time on each host ({_shown(', '.join(hosts))}), all of them\n"
        f"# sharing {_shown(p.slices_dir)}, where each slice gets its folder slice-K;\n"
        "# then, when every slice succeeded, the merge into the study's folder. A\n"
        "# slice whose runs failed or were cut short is resumed by running this again.\n"
        "set -eu\n"
        f"mkdir -p -- {shlex.quote(str(p.slices_dir))}\n"
        f"cd -- {shlex.quote(str(p.slices_dir))}\n"
        f"parallel -j1 --sshlogin {shlex.quote(','.join(hosts))} "
        f"--workdir {shlex.quote(str(p.slices_dir))} {shlex.quote(remote)} ::: "
        f"{' '.join(numbers)}\n"
        f"{_words(_env_words(p) + p.tool + ['merge', str(p.out), *names])}\n")


def main(name: str, argv: Sequence[str]) -> int:
    """ws_sweep slurm|parallel ARGS: the script on standard output."""
    before = list(argv)[:list(argv).index("--")] if "--" in argv else list(argv)
    if "-h" in before or "--help" in before:
        cli.out(USAGE[name])
        return 0
    p, ours = plan(name, argv)
    if name == "slurm":
        partition = ours.partition
        if partition is not None and not re.fullmatch(r"[^\s,]+(,[^\s,]+)*", partition):
            raise UsageError(f"--partition {ours.partition!r} is not a partition name (or a "
                             "list with commas)")
        cpus = _count(ours.cpus_per_task, "--cpus-per-task", 1, 100000) \
            if ours.cpus_per_task is not None else cpus_of_a_node(ours.partition)
        text = slurm_script(p, cpus, ours.partition)
    else:
        if ours.hosts is None:
            raise UsageError("ws_sweep parallel needs --hosts H1,H2,... (':' is this host)")
        hosts = [h.strip() for h in ours.hosts.split(",")]
        if not all(hosts) or any(re.search(r"\s", h) for h in hosts):
            raise UsageError(f"--hosts {ours.hosts!r}: give host names separated by commas")
        text = parallel_script(p, hosts)
    sys.stdout.write(text)
    return 0


USAGE = {
    "slurm": """\
usage: ws_sweep slurm SWEEP-ARGS -o DIR --slices K [--cpus-per-task C] [--partition P]

Prints a shell script that submits the sweep as a Slurm array job of K tasks,
task K running slice K (ws_sweep SWEEP-ARGS --shard K/K -j C) in
DIR.slices/slice-K, and the merge into DIR as a job that runs once every task
has succeeded (--dependency=afterok). C is the CPUs of each task (default:
the fewest CPUs of a node of the partition, from sinfo). Run it with sh.

example:
  ws_sweep slurm rscan --range 0.01 10.00 0.01 --pick -o runs-alpha --slices 12 > sweep.sh
  sh sweep.sh""",
    "parallel": """\
usage: ws_sweep parallel SWEEP-ARGS -o DIR --slices K --hosts H1,H2,...

Prints a shell script that runs the K slices of the sweep with GNU parallel,
one at a time on each host (':' is this one), in DIR.slices/slice-K of a
folder the hosts share, then merges them into DIR. Run it with sh.

example:
  ws_sweep parallel rscan --range 0.01 10.00 0.01 --pick -o runs-alpha --slices 8 \\
      --hosts node1,node2 > sweep.sh
  sh sweep.sh""",
}
