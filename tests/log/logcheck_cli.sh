#!/usr/bin/env bash
# The command line of ws_logcheck: --help and --version answer on standard
# output with status 0; a thread count above 4096 (or no number) is refused
# with status 2 and the usage line, at once; and, where a thread limit can be
# set (root, which can drop to an unprivileged user), threads that cannot be
# started leave their blocks to the one that did.
# usage: logcheck_cli.sh WS_LOGCHECK
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# matches FILE RE: FILE holds a line matching the extended regex RE; with
# RE "-" FILE is empty, with "*" anything goes.
matches() {
  case $2 in
    -) [ ! -s "$1" ] ;;
    '*') true ;;
    *) grep -Eq -- "$2" "$1" ;;
  esac
}

# expect NAME STATUS STDOUT_RE STDERR_RE ARGS...: one run and its checks.
expect() {
  local name=$1 status=$2 out_re=$3 err_re=$4
  shift 4
  timeout 60 "$@" > "$work/out" 2> "$work/err"
  local got=$?
  local ok=1
  [ "$got" = "$status" ] || ok=0
  matches "$work/out" "$out_re" || ok=0
  matches "$work/err" "$err_re" || ok=0
  # Never an abort or an uncaught exception.
  ! grep -Eq 'terminate called|what\(\)' "$work/err" || ok=0
  if [ $ok = 0 ]; then
    echo "FAIL $name: status $got (want $status)"; echo "-- stdout:"; head -5 "$work/out"; echo "-- stderr:"; head -5 "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect help 0 '^usage: .*--threads N.*--version' - "$tool" --help
expect help_lists_bound 0 '1 to 4096 threads' - "$tool" --help
expect version 0 '^ws_logcheck [0-9]+\.[0-9]+\.[0-9]+ \(revision [0-9a-f]+' - "$tool" --version
expect threads_at_bound 0 'wall time: .* on [0-9]+ threads' '*' "$tool" --threads 4096 --from 0x3F800000 --to 0x3F800100
expect threads_above_bound 2 - 'at most 4096' "$tool" --threads 4097
expect threads_far_above_bound 2 - '^usage: ' "$tool" --threads 100000
expect threads_huge 2 - '^usage: ' "$tool" --threads 1000000000
expect threads_not_a_number 2 - '^usage: ' "$tool" --threads many

if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  # One process of the unprivileged user at most: the tool runs, its
  # threads cannot start, and the main thread checks every block. (The leak
  # checker of a sanitizer build needs a thread of its own: off here.)
  expect threads_cannot_start 0 'vector-generic: 0 mismatches' \
    '[0-9]+ of 50 threads started; they checked every block' \
    env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    setpriv --reuid 65534 --regid 65534 --clear-groups bash -c 'ulimit -u 1 && exec "$0" "$@"' \
    "$tool" --threads 50 --impl vector-generic --from 0x3F800000 --to 0x3F810000
else
  echo "skip threads_cannot_start: needs root and setpriv to run under a process limit"
fi

[ $failures = 0 ]
