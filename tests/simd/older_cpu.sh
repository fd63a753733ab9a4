#!/usr/bin/env bash
# Runs a scan program natively and under a user-mode emulator of an older
# CPU, and requires identical files and console output: the binary must pick
# an instruction set the CPU has, and never execute one it lacks.
# usage: older_cpu.sh EMULATOR CPU PROGRAM INPUT
set -euo pipefail
emulator=$1 cpu=$2 program=$3 input=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/native" "$work/old"
(cd "$work/native" && printf '%s\n' "$input" | "$program" > stdout 2> stderr)
(cd "$work/old" && printf '%s\n' "$input" | "$emulator" -cpu "$cpu" "$program" > stdout 2> stderr) || {
  echo "under $cpu: exit status $?" >&2
  cat "$work/old/stderr" >&2
  exit 1
}
# The emulator's own warnings about features it cannot provide are not ours.
grep -v '^qemu-x86_64: ' "$work/old/stderr" > "$work/stderr" || true
mv "$work/stderr" "$work/old/stderr"
diff -r "$work/native" "$work/old"
ls "$work/old"/*.dat > /dev/null
echo "$(basename "$program") $input: same output on $cpu as on this CPU"
