#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Without a display it runs under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
# The shipped configuration: no crash-report address unless one is given at build time.
TOVRANE_CMAKE_ARGS="-DTOVRANE_SENTRY_DSN=${TOVRANE_SENTRY_DSN:-} ${TOVRANE_CMAKE_ARGS:-}" \
  bash "$here/scripts/build.sh" tovrane
exe="${TOVRANE_BUILD_DIR:-$here/build}/tovrane"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" "$@"
fi
exec "$exe" "$@"
