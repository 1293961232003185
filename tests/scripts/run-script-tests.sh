#!/usr/bin/env bash
# scripts/run in a copy of the tree whose install, build and Wrenly are shims
# that record their calls: without a display it says what the built Wrenly
# says, with Wrenly's status, before it installs or builds anything; with one
# it installs, builds and starts Wrenly with the arguments given.
#
#   run-script-tests.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
source_dir=$1
binary_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  echo "--- scripts/run's standard error:" >&2
  cat "$work/stderr" >&2
  failures=$((failures + 1))
}

tree=$work/tree
mkdir -p "$tree/scripts/lib" "$tree/build/RiloApp"
cp "$source_dir/scripts/run" "$tree/scripts/run"
for shim in scripts/install-deps scripts/lib/build build/RiloApp/wrenly; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$shim" "$work/calls.log" >"$tree/$shim"
  chmod +x "$tree/$shim"
done

# Runs scripts/run with the environment changes given (env's arguments);
# sets `status` and `calls` (the shims' calls, a line each).
run() {
  rm -f "$work/calls.log"
  touch "$work/calls.log"
  (cd "$work" && env "$@" "$tree/scripts/run" --hidden) >"$work/stdout" 2>"$work/stderr"
  status=$?
  calls=$(cat "$work/calls.log")
}

# What the built Wrenly says, and its status, without a display.
env -u DISPLAY "$binary_dir/RiloApp/wrenly" >/dev/null 2>"$work/wrenly-says"
wrenly_status=$?
grep -q "^Wrenly needs an X11 display, and DISPLAY is not set" "$work/wrenly-says" ||
  { echo "FAILED: the built Wrenly said: $(cat "$work/wrenly-says")" >&2; failures=$((failures + 1)); }

for without in "-u DISPLAY" "DISPLAY="; do
  # shellcheck disable=SC2086 # env's words
  run $without
  [ "$status" -eq "$wrenly_status" ] || fail "$without: status $status, Wrenly's $wrenly_status"
  cmp -s "$work/stderr" "$work/wrenly-says" || fail "$without: not Wrenly's words: $(cat "$work/wrenly-says")"
  [ -z "$calls" ] || fail "$without: called $calls"
done

run DISPLAY=:7
[ "$status" -eq 0 ] || fail "with a display: status $status"
[ "$calls" = "$(printf '%s\n' 'scripts/install-deps ' 'scripts/lib/build ' 'build/RiloApp/wrenly --hidden')" ] ||
  fail "with a display: called $calls"
[ ! -s "$work/stderr" ] || fail "with a display: said something"

[ "$failures" -eq 0 ] && echo "all scripts/run checks passed"
exit "$failures"
