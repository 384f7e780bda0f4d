#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without a display it runs under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
# shellcheck source=programs.sh
. "$here/scripts/programs.sh"
require_programs build run
# The shipped configuration, in a folder of its own beside the test build: optimised, its debug
# information split off beside the executable, no crash-report address unless one is given.
export TOVRANE_BUILD_DIR="${TOVRANE_BUILD_DIR:-$here/build-release}"
TOVRANE_BUILD_TYPE="${TOVRANE_BUILD_TYPE:-RelWithDebInfo}" \
TOVRANE_CMAKE_ARGS="-DTOVRANE_SENTRY_DSN=${TOVRANE_SENTRY_DSN:-} -DTOVRANE_SPLIT_DEBUG=ON -DTOVRANE_BUILD_BENCH=OFF ${TOVRANE_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh" tovrane
exe="$TOVRANE_BUILD_DIR/tovrane"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
