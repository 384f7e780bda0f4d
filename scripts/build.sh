#!/usr/bin/env bash
# Builds the pages, then the back end with the pages embedded. Incremental when run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
jobs="${TOVRANE_JOBS:-$(nproc)}"

if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm run --silent build >/dev/null)
fi
if [ ! -d "$here/web/build" ]; then
  echo "build: the pages were not built (web/build is missing)" >&2
  exit 1
fi
# A compiler cache, where there is one, makes a rebuild in a fresh checkout cheap.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  # Paths relative to the checkout, so another clone of the same sources finds the same entries.
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
fi
# TOVRANE_CMAKE_ARGS carries build-time options such as the service addresses.
# shellcheck disable=SC2086
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TOVRANE_BUILD_TYPE:-RelWithDebInfo}" \
  $launcher ${TOVRANE_CMAKE_ARGS:-} >/dev/null
ninja -C "$build" -j "$jobs" "$@"
