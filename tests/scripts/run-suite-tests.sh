#!/usr/bin/env bash
# scripts/lib/run-suite over a ctest project of two tests, one of each pass:
# arguments that select no test fail, a selection of one pass only runs and
# passes, and a failing test still fails. Then the example that the README and
# scripts/test give selects tests of the real suite.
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

# Each test writes its name into ran/ when it runs.
mkdir -p "$work/project/build" "$work/ran"
cat >"$work/project/build/CTestTestfile.cmake" <<CTEST
add_test(Store.Saves "$(type -P touch)" "$work/ran/Store.Saves")
set_tests_properties(Store.Saves PROPERTIES LABELS unit)
add_test(Window.Opens "$(type -P touch)" "$work/ran/Window.Opens")
set_tests_properties(Window.Opens PROPERTIES LABELS x11)
add_test(Store.Fails "$(type -P false)")
set_tests_properties(Store.Fails PROPERTIES LABELS unit)
CTEST

# Runs run-suite in the project with the arguments; sets `status` and `ran`.
suite() {
  rm -f "$work/ran/"*
  (cd "$work/project" && "$source_dir/scripts/lib/run-suite" "$@") >"$work/output" 2>&1
  status=$?
  ran=$(ls "$work/ran" | tr '\n' ' ')
}

suite -R NoSuchTest
[ "$status" -ne 0 ] || fail "-R NoSuchTest passed"
grep -q "no test matches" "$work/output" || fail "-R NoSuchTest did not say that no test matches"
[ -z "$ran" ] || fail "-R NoSuchTest ran $ran"

suite -R Store.Saves
[ "$status" -eq 0 ] || fail "-R Store.Saves (the parallel pass only) failed"
[ "$ran" = "Store.Saves " ] || fail "-R Store.Saves ran '$ran'"

suite -R Window
[ "$status" -eq 0 ] || fail "-R Window (the one-at-a-time pass only) failed"
[ "$ran" = "Window.Opens " ] || fail "-R Window ran '$ran'"

suite -Q -R Store.Saves
[ "$status" -eq 0 ] || fail "-Q -R Store.Saves (a quiet run) failed"
[ "$ran" = "Store.Saves " ] || fail "-Q -R Store.Saves ran '$ran'"

suite -E Fails
[ "$status" -eq 0 ] || fail "-E Fails failed"
[ "$ran" = "Store.Saves Window.Opens " ] || fail "-E Fails ran '$ran'"

suite -R Store
[ "$status" -ne 0 ] || fail "-R Store passed with Store.Fails failing"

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
