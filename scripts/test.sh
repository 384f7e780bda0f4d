#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: back end (CTest),
# pages (Vitest) and the real executable under Xvfb (node's test runner).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
jobs="${TOVRANE_JOBS:-$(nproc)}"
export TOVRANE_BUILD_DIR="$build"

bash "$here/scripts/setup.sh"
# The test build reports crashes to a loopback address, where the crash test's stub listens;
# nothing else listens there, so every other run's reports go nowhere.
# It also takes the updater's address, key and certificate authority from the environment, for
# the update tests; with none given it has no updater, like every other build.
TOVRANE_CMAKE_ARGS="-DTOVRANE_SENTRY_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:47123/1 -DTOVRANE_UPDATER_TEST_OVERRIDES=ON ${TOVRANE_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh"

passed=0; failed=0
count() { passed=$((passed + ${1:-0})); failed=$((failed + ${2:-0})); }
status=0

echo "== back end"
set +e
(cd "$build" && ctest -V -j "$jobs") > "$build/ctest.out" 2>&1
rc=$?
set -e
# Verbose CTest output is kept whole in the file; the console gets the summary and any failure.
grep -E '^[0-9]+: \[  (PASSED|FAILED)  \]|^[0-9]+: .*(Failure|FAILED)|tests passed|Test +#' "$build/ctest.out" || true
if [ "$rc" -ne 0 ]; then
  status=1
  (cd "$build" && ctest --rerun-failed --output-on-failure) || true
fi
p=$({ grep -E '^[0-9]+: \[  PASSED  \] [0-9]+ tests?' "$build/ctest.out" || true; } | awk '{s += $5} END {print s + 0}')
f=$({ grep -E '^[0-9]+: \[  FAILED  \] [0-9]+ tests?,' "$build/ctest.out" || true; } | awk '{s += $5} END {print s + 0}')
if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
  # A program that crashed prints no summary of its own: count the failed programs instead.
  line=$(grep -E 'tests passed, [0-9]+ tests? failed' "$build/ctest.out" | tail -n1 || true)
  f=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"${line:-x 1 tests failed}")
fi
count "$p" "$f"

echo "== windows (cross build, tests under Wine)"
set +e
bash "$here/scripts/test-windows.sh" 2>&1 | tee "$build/windows.out"
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || status=1
line=$(grep -E '^windows: [0-9]+ passed, [0-9]+ failed' "$build/windows.out" | tail -n1 || true)
count "$(awk '{print $2}' <<<"$line")" "$(awk '{print $4}' <<<"$line")"

if [ -f "$here/web/package.json" ]; then
  echo "== pages"
  set +e
  (cd "$here/web" && npx vitest run 2>&1) | tee "$build/vitest.out"
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" -eq 0 ] || status=1
  p=$(sed -E 's/\x1b\[[0-9;]*m//g' "$build/vitest.out" | grep -E '^ *Tests ' | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || true)
  f=$(sed -E 's/\x1b\[[0-9;]*m//g' "$build/vitest.out" | grep -E '^ *Tests ' | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || true)
  count "${p:-0}" "${f:-0}"
fi

echo "== end to end"
set +e
(cd "$here/tests/e2e" && TOVRANE_EXE="$build/tovrane" TOVRANE_SCREENSHOTS="$build/screenshots" \
  xvfb-run -a -s "-screen 0 1920x1080x24" node --test --test-concurrency=1 --test-reporter=tap ./*.test.mjs 2>&1) \
  | tee "$build/e2e.out"
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || status=1
p=$({ grep -E '^# pass ' "$build/e2e.out" || true; } | awk '{print $3}' | tail -n1)
f=$({ grep -E '^# fail ' "$build/e2e.out" || true; } | awk '{print $3}' | tail -n1)
count "${p:-0}" "${f:-0}"

echo
echo "all: $passed passed, $failed failed"
exit "$status"
