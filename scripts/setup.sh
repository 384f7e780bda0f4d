#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: a machine that already has it all spends a few seconds here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6dbus6 libqt6opengl6-dev libgl-dev
  libasio-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libxss-dev libx11-dev libx11-xcb-dev libxcb1-dev libxcb-xfixes0-dev libpulse-dev libcanberra-dev sound-theme-freedesktop
  pulseaudio pulseaudio-utils libcanberra-pulse notification-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix googletest wine64
  xvfb xdotool xauth dbus-x11 dbus-daemon dbus-bin fonts-dejavu-core x11-utils x11-xserver-utils
  xserver-xorg-core xserver-xorg-video-dummy trayer
  nodejs npm
  minisign openssl
  xterm mutter kwin-wayland sway xwayland foot wtype wayland-protocols plasma-wayland-protocols libwayland-dev libdbus-1-dev python3-dbus
  dpkg-dev imagemagick lintian desktop-file-utils appstream librsvg2-bin
)
# And every package that brings a program the build, the program or the tests start.
# shellcheck source=programs.sh
. "$here/scripts/programs.sh"
mapfile -t -O "${#APT_PACKAGES[@]}" APT_PACKAGES < <(program_packages | grep -vxF -f <(printf '%s\n' "${APT_PACKAGES[@]}"))

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # Already-present packages are skipped so a warm machine never touches apt.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A machine image may ship its own node/npm outside dpkg; keep it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Wayland end-to-end tests run their compositors (and the program in them) as an unprivileged
# user: sway refuses root, and a session bus lets in only the user who started it.
e2e_user="${TOVRANE_E2E_USER:-tovrane-e2e}"
if ! getent passwd "$e2e_user" >/dev/null; then
  echo "setup: adding the test user $e2e_user"
  $SUDO useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$e2e_user"
fi

# Page dependencies from the committed lock file; re-run only when the lock changes.
stamp="$here/web/node_modules/.tovrane-lock-stamp"
if [ -f "$here/web/package-lock.json" ]; then
  want="$(sha256sum "$here/web/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
fi
# The end-to-end driver has its own small lock file.
stamp2="$here/tests/e2e/node_modules/.tovrane-lock-stamp"
if [ -f "$here/tests/e2e/package-lock.json" ]; then
  want="$(sha256sum "$here/tests/e2e/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp2" ] || [ "$(cat "$stamp2")" != "$want" ]; then
    (cd "$here/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp2"
  fi
fi
