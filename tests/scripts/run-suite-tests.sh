#!/usr/bin/env bash
# scripts/lib/run-suite over a small ctest project with tests of both passes:
# arguments that select no test fail, a selection runs each chosen test once
# and a real-time test only in the one-at-a-time pass, a failing test still
# fails, and arguments that only list or explain reach ctest once, with its
# status. Then the example that the README and scripts/test give selects
# tests of the real suite.
#
#   run-suite-tests.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
source_dir=$1
binary_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  echo "--- run-suite's output:" >&2
  cat "$work/output" >&2
  failures=$((failures + 1))
}

# Each test writes its name into ran.log when it runs, and every ctest run
# that runs tests first writes which pass it is: one at a time or side by side.
mkdir -p "$work/project/build" "$work/bin"
record() { echo "\"$(type -P sh)\" -c \"echo '$1' >>'$work/ran.log'\""; }
cat >"$work/project/build/CTestTestfile.cmake" <<CTEST
add_test(Store.Saves $(record Store.Saves))
set_tests_properties(Store.Saves PROPERTIES LABELS unit)
add_test(Window.Opens $(record Window.Opens))
set_tests_properties(Window.Opens PROPERTIES LABELS x11)
add_test("Voice.Says(1+1)" $(record 'Voice.Says(1+1)'))
set_tests_properties("Voice.Says(1+1)" PROPERTIES LABELS speech)
add_test(Store.Fails "$(type -P false)")
set_tests_properties(Store.Fails PROPERTIES LABELS unit)
add_test(Store.Loads $(record Store.Loads))
set_tests_properties(Store.Loads PROPERTIES LABELS unit)
add_test(Calendar.Reads $(record Calendar.Reads))
set_tests_properties(Calendar.Reads PROPERTIES LABELS "calendar_service;unit")
CTEST
cat >"$work/bin/ctest" <<SHIM
#!/usr/bin/env bash
case " \$* " in
  *" --parallel 1 "*) echo serial >>"$work/ran.log" ;;
  *" --parallel "*) echo parallel >>"$work/ran.log" ;;
esac
exec "$(type -P ctest)" "\$@"
SHIM
chmod +x "$work/bin/ctest"

# Runs run-suite in the project with the arguments; sets `status`, `ran` (the
# tests that ran, in name order, a test that ran twice twice) and `parallel`
# and `serial` (the tests each pass ran).
suite() {
  rm -f "$work/ran.log"
  touch "$work/ran.log"
  (cd "$work/project" && PATH="$work/bin:$PATH" WRENLY_TEST_JOBS=4 "$source_dir/scripts/lib/run-suite" "$@") \
    >"$work/output" 2>&1
  status=$?
  ran=$(grep -vx 'parallel\|serial' "$work/ran.log" | LC_ALL=C sort | paste -sd ' ' -)
  parallel=$(in_pass parallel)
  serial=$(in_pass serial)
}
in_pass() {
  awk -v pass="$1" '/^(parallel|serial)$/ { current = $0; next } current == pass' "$work/ran.log" |
    LC_ALL=C sort | paste -sd ' ' -
}

suite -R NoSuchTest
[ "$status" -ne 0 ] || fail "-R NoSuchTest passed"
grep -q "no test matches" "$work/output" || fail "-R NoSuchTest did not say that no test matches"
[ -z "$ran" ] || fail "-R NoSuchTest ran $ran"

suite -R Store
[ "$status" -ne 0 ] || fail "-R Store passed with Store.Fails failing"

# Arguments | tests of the side-by-side pass | of the one-at-a-time pass.
# ctest numbers the tests that -E leaves within what is left, so tests listed
# after an excluded one have other numbers when -E is given without -R.
while IFS='|' read -r arguments want_parallel want_serial; do
  read -ra words <<<"$arguments"
  suite "${words[@]}"
  [ "$status" -eq 0 ] || fail "$arguments failed"
  [ "$parallel" = "$want_parallel" ] || fail "$arguments ran '$parallel' side by side"
  [ "$serial" = "$want_serial" ] || fail "$arguments ran '$serial' one at a time"
  [ "$ran" = "$(echo "$want_parallel $want_serial" | tr ' ' '\n' | grep . | LC_ALL=C sort | paste -sd ' ' -)" ] ||
    fail "$arguments ran '$ran'"
done <<'ROWS'
-R Store.Saves|Store.Saves|
-R Window||Window.Opens
-Q -R Store.Saves|Store.Saves|
-Q -R Window||Window.Opens
-R Says\(1\+1\)||Voice.Says(1+1)
-E Fails|Store.Loads Store.Saves|Calendar.Reads Voice.Says(1+1) Window.Opens
-E Fails -L unit|Store.Loads Store.Saves|Calendar.Reads
-E Window -LE unit||Voice.Says(1+1)
-E Store -L calendar||Calendar.Reads
-LE speech -E Fails|Store.Loads Store.Saves|Calendar.Reads Window.Opens
-LE unit||Voice.Says(1+1) Window.Opens
-L ^[ux] -E Fails|Store.Loads Store.Saves|Calendar.Reads Window.Opens
-R Store.Loads -E Fails|Store.Loads|
ROWS

# Arguments that only list or explain: ctest's output once, ctest's status
# (even where nothing is selected), and no test runs.
while IFS='|' read -r arguments once; do
  read -ra words <<<"$arguments"
  suite "${words[@]}"
  [ "$status" -eq 0 ] || fail "$arguments exited $status"
  [ -z "$ran" ] || fail "$arguments ran $ran"
  [ "$(grep -cxF -- "$once" "$work/output")" -eq 1 ] || fail "$arguments did not print '$once' once"
done <<'ROWS'
-N|Total Tests: 6
-N -R NoSuchTest|Total Tests: 0
--print-labels|All Labels:
--show-only=json-v1|      "name" : "Voice.Says(1+1)",
--help|Usage
ROWS

# The README's example, which scripts/test's header repeats, lists tests of
# the real suite (-N: listed, not run). ctest keeps a log even of a listing:
# it lists a copy of the suite's test files, so that the build's own logs,
# which the running suite writes, are left alone.
example=$(grep -o 'scripts/test -R [^`]*' "$source_dir/README.md" | head -n 1 | sed 's/^scripts\/test //')
header=$(grep -o '(e\.g\. -R [^)]*)' "$source_dir/scripts/test" | sed 's/^(e\.g\. //; s/)$//')
[ -n "$example" ] || { echo "FAILED: the README gives no 'scripts/test -R' example" >&2; failures=$((failures + 1)); }
[ "$example" = "$header" ] || { echo "FAILED: README '$example', scripts/test '$header'" >&2; failures=$((failures + 1)); }
mkdir -p "$work/real/build"
(cd "$binary_dir" && find . -name CTestTestfile.cmake -print0 | xargs -0 cp --parents -t "$work/real/build")
# shellcheck disable=SC2086 # the example's words are separate arguments
(cd "$work/real" && "$source_dir/scripts/lib/run-suite" -N $example) >"$work/output" 2>&1
status=$?
listed=$(awk '/^Total Tests:/ { n += $3 } END { print n + 0 }' "$work/output")
[ "$status" -eq 0 ] && [ "$listed" -gt 0 ] || fail "the README's example '$example' lists no test"

[ "$failures" -eq 0 ] && echo "all run-suite checks passed"
exit "$failures"
