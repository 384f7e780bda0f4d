#!/usr/bin/env bash
# Builds the Windows target (the Qt-free back-end libraries, timer and statistics included,
# app/src/files/windows/, app/src/platform/windows/ and the shell's overlay windows) with the
# mingw-w64 cross compiler and runs its test programs under Wine, in a throwaway Wine prefix.
# The last line is "windows: P passed, F failed" (or "windows: skipped: ..."), read by test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The overlay window tests put real windows on a desktop, which Wine draws on an X display: run
# under a virtual one when there is none (without it those tests say they were skipped).
if [ -z "${DISPLAY:-}" ] && [ -z "${TOVRANE_WINE_XVFB:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  TOVRANE_WINE_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
build="${TOVRANE_WIN_BUILD_DIR:-${TOVRANE_BUILD_DIR:-$here/build}-win}"
jobs="${TOVRANE_JOBS:-$(nproc)}"

wine="$(command -v wine || true)"
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
wineserver="$(command -v wineserver || true)"
[ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64; }

launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
fi
# The test build type (app/CMakeLists.txt): no optimisation, no debug information.
# shellcheck disable=SC2086
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/app/cmake/mingw-w64-x86_64.cmake" \
  --no-warn-unused-cli -DCMAKE_BUILD_TYPE="${TOVRANE_BUILD_TYPE:-Test}" $launcher >/dev/null
ninja -C "$build" -j "$jobs"

if [ -z "$wine" ]; then
  echo "windows: skipped: Wine is not installed"
  exit 0
fi
prefix="$(mktemp -d "${TMPDIR:-/tmp}/tovrane-wine.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
if ! timeout 180 "$wine" wineboot -i >"$build/wineboot.out" 2>&1; then
  echo "windows: skipped: Wine cannot start ($(tail -n1 "$build/wineboot.out"))"
  exit 0
fi

# The consent records the registry tests read back (platform/windows/consent_store_win32_test.cpp).
key='HKCU\Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore'
# A prefix just made may still be settling under load: a refused write is tried again before the
# run stops, and then says which key it could not write.
reg() {
  local attempt
  for attempt in 1 2 3; do
    "$wine" reg add "$@" /f >/dev/null 2>&1 && return 0
    "$wineserver" -w >/dev/null 2>&1 || true
    sleep 1
  done
  echo "windows: cannot write the registry key $1 under Wine" >&2
  return 1
}
app="$key\\microphone\\NonPackagedApps\\C:#Program Files#Mëeting#mëet.exe"
reg "$app" /v LastUsedTimeStart /t REG_QWORD /d 133500000000000000
reg "$app" /v LastUsedTimeStop /t REG_QWORD /d 0
reg "$key\\microphone\\NonPackagedApps\\C:#Tools#recorder.exe" /v LastUsedTimeStart /t REG_SZ /d 133500000000000000
reg "$key\\webcam\\Vendor.Video_8wekyb3d8bbwe" /v LastUsedTimeStart /t REG_QWORD /d 133500000000000000
reg "$key\\webcam\\Vendor.Video_8wekyb3d8bbwe" /v LastUsedTimeStop /t REG_QWORD /d 133500000000000009

# Cases that need what this target lacks, each with its reason.
# - Named time zones ("Europe/Madrid"): the calendar hands them to the C library through TZ, which
#   the Windows C runtime does not read, so SystemLocalCalendar refuses a name there. The update
#   reminder's fixture runs in such a zone, and so do the statistics' day and streak figures across
#   daylight-saving changes.
zones="RestOfDayPause.DaylightSavingZones:UpdateReminderTest.*"
statistics_zones="StatisticsAchievements.WeekWarriorCountsLocalDatesAcrossDaylightSaving"
statistics_zones+=":StatisticsDays.StartOfLocalDayAcrossClockChanges:StatisticsDays.TodayFiguresFromTheStore"
statistics_zones+=":StatisticsDays.WholeDaysCountWithTheirRealLengthAcrossDaylightSaving"
statistics_zones+=":StatisticsSessions.ASessionAcrossMidnightIsFiledWholeUnderItsStartDate"
declare -A filter=([settings]="-$zones" [statistics]="-$statistics_zones")

passed=0; failed=0; status=0
for exe in "$build"/app/test_*.exe; do
  name="$(basename "$exe" .exe)"; name="${name#test_}"
  out="$build/wine-$name.out"
  set +e
  (cd "$build" && timeout 300 "$wine" "$exe" --gtest_brief=1 ${filter[$name]:+--gtest_filter=${filter[$name]}}) >"$out" 2>&1
  rc=$?
  set -e
  p=$({ grep -E '^\[  PASSED  \] [0-9]+ tests?' "$out" || true; } | awk '{s += $4} END {print s + 0}')
  f=$({ grep -E '^\[  FAILED  \] [0-9]+ tests?,' "$out" || true; } | awk '{s += $4} END {print s + 0}')
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi  # a crash prints no summary
  [ "$rc" -eq 0 ] || { status=1; grep -E 'Failure|FAILED|Unhandled' "$out" | head -n 20 || true; }
  echo "windows $name: $p passed, $f failed"
  passed=$((passed + p)); failed=$((failed + f))
done
echo "windows: $passed passed, $failed failed"
exit "$status"
