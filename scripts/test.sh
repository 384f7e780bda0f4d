#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: back end (CTest), the Windows
# target (under Wine), pages (Vitest) and the real executable under Xvfb (node's test runner).
# Each stage has a time limit; a stage that runs out of it is ended with every process it started,
# and the run says which test was running.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
jobs="${TOVRANE_JOBS:-$(nproc)}"
export TOVRANE_BUILD_DIR="$build"

bash "$here/scripts/setup.sh"
# shellcheck source=programs.sh
. "$here/scripts/programs.sh"
require_programs build run test

# The test build (no optimisation, no debug information, assertions on) reports crashes to a loopback address, where
# the crash test's stub listens; nothing else listens there, so every other run's reports go nowhere.
# It also takes the updater's address, key and certificate authority from the environment, for
# the update tests (with none given it has no updater, like every other build), and a time scale
# (TOVRANE_TIME_SCALE), so that end-to-end tests live through minutes of schedule in seconds.
build_started=$SECONDS
TOVRANE_BUILD_TYPE="${TOVRANE_BUILD_TYPE:-Test}" \
TOVRANE_CMAKE_ARGS="-DTOVRANE_SENTRY_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:47123/1 -DTOVRANE_UPDATER_TEST_OVERRIDES=ON -DTOVRANE_TEST_TIME_SCALE=ON ${TOVRANE_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh"
echo "test: the build took $((SECONDS - build_started)) s"

passed=0; failed=0
count() { passed=$((passed + ${1:-0})); failed=$((failed + ${2:-0})); }
status=0

# Ends every process that carries the stage's mark in its environment: whatever a stage starts
# inherits it, also a server that left the process tree by daemonising.
reap() {
  local mark="$1" round pids
  for round in 1 2 3; do
    pids=$(grep -lzx "TOVRANE_STAGE=$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$" || true)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
}

# stage NAME SECONDS OUTPUT COMMAND...: runs COMMAND with its output in OUTPUT and, unless
# stage_quiet is set, on the console; sets stage_rc to its status (124 when it ran out of time).
stage_quiet=""
stage() {
  local name="$1" limit="$2" out="$3"; shift 3
  local mark="$name-$$-$RANDOM"
  mark="${mark// /-}"
  local started=$SECONDS
  echo "== $name"
  set +e
  if [ -n "$stage_quiet" ]; then
    TOVRANE_STAGE="$mark" timeout --kill-after=10 "$limit" "$@" >"$out" 2>&1
    stage_rc=$?
  else
    TOVRANE_STAGE="$mark" timeout --kill-after=10 "$limit" "$@" 2>&1 | tee "$out"
    stage_rc=${PIPESTATUS[0]}
  fi
  set -e
  if [ "$stage_rc" -eq 124 ] || [ "$stage_rc" -eq 137 ]; then
    stage_rc=124
    echo "test: the $name stage ran out of its $limit s"
  fi
  reap "$mark"
  echo "test: the $name stage took $((SECONDS - started)) s"
}

# The back end's test programs; CTest gives each its own limit.
stage_quiet=1 stage "back end" "${TOVRANE_BACKEND_LIMIT:-1200}" "$build/ctest.out" \
  bash -c 'cd "$1" && exec ctest -V -j "$2"' _ "$build" "$jobs"
# Verbose CTest output is kept whole in the file; the console gets the summary and any failure.
grep -E '^[0-9]+: \[  (PASSED|FAILED)  \]|^[0-9]+: .*(Failure|FAILED)|tests passed|Test +#' "$build/ctest.out" || true
if [ "$stage_rc" -eq 124 ]; then
  # The programs that started and never reported back.
  for n in $(grep -oE '^ +Start +[0-9]+: ' "$build/ctest.out" | grep -oE '[0-9]+'); do
    grep -qE "Test +#$n: " "$build/ctest.out" || echo "test: still running: $(grep -E "^ +Start +$n: " "$build/ctest.out" | sed -E 's/.*: //')"
  done
fi
if [ "$stage_rc" -ne 0 ]; then
  status=1
  [ "$stage_rc" -eq 124 ] || (cd "$build" && timeout 600 ctest --rerun-failed --output-on-failure) || true
fi
p=$({ grep -E '^[0-9]+: \[  PASSED  \] [0-9]+ tests?' "$build/ctest.out" || true; } | awk '{s += $5} END {print s + 0}')
f=$({ grep -E '^[0-9]+: \[  FAILED  \] [0-9]+ tests?,' "$build/ctest.out" || true; } | awk '{s += $5} END {print s + 0}')
if [ "$stage_rc" -ne 0 ] && [ "$f" -eq 0 ]; then
  # A program that crashed or hung prints no summary of its own: count the failed programs instead.
  line=$(grep -E 'tests passed, [0-9]+ tests? failed' "$build/ctest.out" | tail -n1 || true)
  f=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"${line:-x 1 tests failed}")
fi
count "$p" "$f"

# The cross build and its tests under Wine; the script names the program it runs.
stage "windows" "${TOVRANE_WINDOWS_LIMIT:-1800}" "$build/windows.out" bash "$here/scripts/test-windows.sh"
[ "$stage_rc" -eq 0 ] || status=1
line=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed' "$build/windows.out" | tail -n1 || true)
if [ -n "$line" ]; then
  count "$(awk '{print $2}' <<<"$line")" "$(awk '{print $4}' <<<"$line")"
elif [ "$stage_rc" -ne 0 ]; then
  count 0 1
fi

# Counts a Vitest stage from its summary line; a stage that failed without one counts one failure.
count_vitest() {
  [ "$stage_rc" -eq 0 ] || status=1
  local p f
  p=$(sed -E 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ *Tests ' | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || true)
  f=$(sed -E 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^ *Tests ' | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || true)
  [ "$stage_rc" -eq 0 ] || [ "${f:-0}" -gt 0 ] || f=1
  count "${p:-0}" "${f:-0}"
}

if [ -f "$here/web/package.json" ]; then
  # The type check first: the tests run the scripts without checking their types.
  stage "pages" "${TOVRANE_PAGES_LIMIT:-600}" "$build/vitest.out" bash -c 'cd "$1" && npx svelte-kit sync && npx tsc --noEmit -p . && exec npx vitest run' _ "$here/web"
  count_vitest "$build/vitest.out"
fi

# The built pages in a real browser: every page state in both languages checked with axe-core for
# serious and critical faults, text contrast over the break pictures, and a Tab lap with no
# invisible stop.
if [ -f "$here/web/package.json" ]; then
  stage "accessibility" "${TOVRANE_A11Y_LIMIT:-900}" "$build/a11y.out" bash -c 'cd "$1" && exec npm run --silent test:a11y' _ "$here/web"
  count_vitest "$build/a11y.out"
fi

# Each end-to-end file has a limit (node's --test-timeout bounds a file's process as a whole, not
# each test in it), and a test that needs a tighter one names it; a test file's process ends once
# its tests are done, with whatever they started. A file's tests run one after the other, each
# given the time a loaded machine takes, so the file's limit is several tests' worth. Each file has an X server of
# its own, so several files run side by side: most of their time is spent waiting for the program,
# not computing. Two at a time on a 2-core machine too (the whole stage passed so, in 595 s rather
# than about 1,200); one at a time only on a single core.
current="$build/e2e.current"
rm -rf "$current" && mkdir -p "$current"
e2e_jobs="${TOVRANE_E2E_JOBS:-$(( jobs < 2 ? 1 : (jobs / 2 < 2 ? 2 : (jobs / 2 > 3 ? 3 : jobs / 2)) ))}"
echo "test: end-to-end files run $e2e_jobs at a time"
export TOVRANE_EXE="$build/tovrane" TOVRANE_SCREENSHOTS="$build/screenshots" TOVRANE_E2E_CURRENT="$current" \
  TOVRANE_E2E_OWN_DISPLAY=1
stage "end to end" "${TOVRANE_E2E_LIMIT:-1800}" "$build/e2e.out" bash -c 'cd "$1" && exec node --test \
  --test-concurrency="$3" --test-timeout="$2" --test-force-exit --test-reporter=tap ./*.test.mjs' \
  _ "$here/tests/e2e" "${TOVRANE_E2E_FILE_LIMIT:-720000}" "$e2e_jobs"
[ "$stage_rc" -eq 0 ] || status=1
if [ "$stage_rc" -eq 124 ]; then
  for running in "$current"/*; do
    [ -s "$running" ] && echo "test: still running: $(cat "$running")"
  done
fi
p=$({ grep -E '^# pass ' "$build/e2e.out" || true; } | awk '{print $3}' | tail -n1)
# A test that ran out of its own time is "cancelled": a failure here.
f=$({ grep -E '^# (fail|cancelled) ' "$build/e2e.out" || true; } | tail -n2 | awk '{s += $3} END {print s + 0}')
[ "$stage_rc" -eq 0 ] || [ "${f:-0}" -gt 0 ] || f=1
count "${p:-0}" "${f:-0}"

# The Debian package of the shipped configuration: built, checked with Debian's tools, installed
# with apt, started from its desktop entry, purged. It installs into this machine's system; what
# a run that ran out of time left installed is purged after it.
stage "package" "${TOVRANE_PACKAGE_LIMIT:-2700}" "$build/package.out" \
  env TOVRANE_JOBS="$jobs" bash "$here/scripts/test-package.sh"
bash "$here/scripts/test-package.sh" --cleanup || true
[ "$stage_rc" -eq 0 ] || status=1
line=$(grep -E '^package: [0-9]+ passed, [0-9]+ failed' "$build/package.out" | tail -n1 || true)
if [ -n "$line" ]; then
  count "$(awk '{print $2}' <<<"$line")" "$(awk '{print $4}' <<<"$line")"
  [ "$stage_rc" -eq 0 ] || [ "$(awk '{print $4}' <<<"$line")" -gt 0 ] || count 0 1
elif [ "$stage_rc" -ne 0 ]; then
  count 0 1
fi

echo
echo "all: $passed passed, $failed failed"
exit "$status"
