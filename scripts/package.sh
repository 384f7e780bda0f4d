#!/usr/bin/env bash
# Builds the shipped configuration and makes the Debian package from it with CMake's install
# rules and CPack: build-release/tovrane_<version>_amd64.deb. Incremental when run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
# shellcheck source=programs.sh
. "$here/scripts/programs.sh"
require_programs build package
# The configuration scripts/run.sh builds, in the same folder (keep the two alike): optimised,
# hardened with Debian's flags (packaging/hardening.cmake, on for every build type but Test), the
# debug information split off into tovrane.debug, which stays in the build folder. Never an
# updater, whatever else is asked: the package manager owns the installed file.
export TOVRANE_BUILD_DIR="${TOVRANE_BUILD_DIR:-$here/build-release}"
# The pages without their source maps, which would otherwise travel inside the executable.
export TOVRANE_WEB_SOURCEMAPS=off
# Every time a build writes (the embedded pages' dates, the package's files) is the last commit's,
# so that the same sources make the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=""
  [ -n "$SOURCE_DATE_EPOCH" ] || { echo "package: no commit to take the date from; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
TOVRANE_BUILD_TYPE="${TOVRANE_BUILD_TYPE:-RelWithDebInfo}" \
TOVRANE_CMAKE_ARGS="-DTOVRANE_SENTRY_DSN=${TOVRANE_SENTRY_DSN:-} -DTOVRANE_SPLIT_DEBUG=ON -DTOVRANE_BUILD_BENCH=OFF ${TOVRANE_CMAKE_ARGS:-} -DTOVRANE_PACKAGE=ON -DTOVRANE_UPDATER_ENDPOINT= -DTOVRANE_UPDATER_PUBKEY=" \
  bash "$here/scripts/build.sh" tovrane tovrane_desktop_files
# CPack stages the package in a folder of its own; the package itself goes beside the executable.
staging="$TOVRANE_BUILD_DIR/package"
rm -rf "$staging"
(cd "$TOVRANE_BUILD_DIR" && cpack -G DEB -B "$staging" >"$staging.log" 2>&1) || {
  cat "$staging.log" >&2
  echo "package: cpack failed" >&2
  exit 1
}
shopt -s nullglob
debs=("$staging"/tovrane_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ]; then
  cat "$staging.log" >&2
  echo "package: cpack made no tovrane_*_amd64.deb" >&2
  exit 1
fi
rm -f "$TOVRANE_BUILD_DIR"/tovrane_*_amd64.deb
mv "${debs[0]}" "$TOVRANE_BUILD_DIR/"
rm -rf "$staging"
echo "package: $TOVRANE_BUILD_DIR/$(basename "${debs[0]}")"
