#!/usr/bin/env bash
# WS_ISA forces an instruction set: every one this CPU has gives the files
# and console output of the default choice, byte for byte; a name that is no
# instruction set, and (under an emulator of an older CPU) one the CPU lacks,
# are refused with status 2 before the prompt and before any file is made.
# usage: isa_choice.sh PROGRAM INPUT [EMULATOR]
set -euo pipefail
program=$1 input=$2 emulator=${3:-}
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run DIR [launcher...]: the program in DIR with the input, its status in DIR/status.
run() {
  local dir=$1
  shift
  mkdir "$dir"
  (cd "$dir" && printf '%s\n' "$input" | "$@" "$program" > stdout 2> stderr; echo $? > status) || true
}

run "$work/default" env -u WS_ISA
[ "$(cat "$work/default/status")" = 0 ] || { echo "default run failed" >&2; cat "$work/default/stderr" >&2; exit 1; }

flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
checked=0
for isa in generic avx2 avx512; do
  case $isa in
    avx2) [[ " $flags " == *" avx2 "* ]] || continue ;;
    avx512) [[ " $flags " == *" avx512f "* ]] || continue ;;
  esac
  run "$work/$isa" env WS_ISA=$isa
  diff -r "$work/default" "$work/$isa"
  echo "$name $input: WS_ISA=$isa gives the same output"
  checked=$((checked + 1))
done
[ "$checked" -ge 1 ]

# refused DIR MESSAGE: status 2, MESSAGE alone on standard error, nothing else.
refused() {
  local dir=$1 message=$2
  [ "$(cat "$dir/status")" = 2 ] || { echo "$dir: status $(cat "$dir/status"), not 2" >&2; exit 1; }
  grep -v '^qemu-x86_64: ' "$dir/stderr" > "$dir/stderr.own" || true
  [ "$(cat "$dir/stderr.own")" = "$message" ] || { echo "$dir: stderr is:" >&2; cat "$dir/stderr" >&2; exit 1; }
  [ ! -s "$dir/stdout" ] || { echo "$dir: wrote to standard output" >&2; exit 1; }
  [ "$(ls "$dir")" = "$(printf 'status\nstderr\nstderr.own\nstdout')" ] || { echo "$dir: made files" >&2; ls "$dir" >&2; exit 1; }
  echo "$name: ${dir##*/} refused"
}

run "$work/unknown" env WS_ISA=sse9
refused "$work/unknown" "$name: WS_ISA must be one of generic, avx2, avx512, not \"sse9\""
# Control characters of the value are shown escaped, never sent to the terminal.
run "$work/control" env "WS_ISA=avx2"$'\e[2J\r'
refused "$work/control" "$name: WS_ISA must be one of generic, avx2, avx512, not \"avx2\\x1B[2J\\x0D\""

if [ -n "$emulator" ]; then
  run "$work/avx512_on_haswell" env WS_ISA=avx512 "$emulator" -cpu Haswell
  refused "$work/avx512_on_haswell" "$name: WS_ISA=avx512: this CPU does not support that instruction set"
  run "$work/avx2_on_haswell" env WS_ISA=avx2 "$emulator" -cpu Haswell
  [ "$(cat "$work/avx2_on_haswell/status")" = 0 ] || { echo "WS_ISA=avx2 failed on Haswell" >&2; exit 1; }
  diff -r -x stderr "$work/default" "$work/avx2_on_haswell"
  echo "$name: WS_ISA=avx2 runs on Haswell"
fi
