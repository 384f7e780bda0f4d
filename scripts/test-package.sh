#!/usr/bin/env bash
# The Debian package as a user gets it: built from the shipped configuration (scripts/package.sh),
# checked with Debian's own tools, installed with apt the way a downloaded package is, started from
# its desktop entry under Xvfb as a returning user, quit, and purged, after which nothing of it may
# be left and the user's data folder must be.
#
# It installs into this machine's system, so it needs root (or sudo without a password), refuses
# to run while a tovrane package it did not install is there, and purges what it installed also
# when a check fails. `test-package.sh --cleanup` purges what a run that was killed left installed.
# Ends with "package: N passed, N failed".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The shipped configuration in a folder of the test run's own, compiled without debug information:
# the package carries none, the code is the same (the compiler's debug information never changes
# what it generates), and the build costs about 40 % less.
release="${TOVRANE_BUILD_DIR:-$here/build}/package-release"
release_args="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DCMAKE_CXX_FLAGS=-DNDEBUG"
# What this run installed, for a cleanup after a run that could not do its own.
marker="$release/package-test.installed"
app_id=app.tovrane.tovrane

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 "$@"; }

# Purges the package and what its installation pulled in, as the marker lists them.
purge_installed() {
  [ -f "$marker" ] || return 0
  local pkgs=()
  mapfile -t pkgs <"$marker"
  if [ ${#pkgs[@]} -gt 0 ]; then
    echo "package: purging ${pkgs[*]}"
    apt_get purge -y -qq "${pkgs[@]}" >/dev/null 2>&1 || $SUDO dpkg --purge "${pkgs[@]}" >/dev/null 2>&1 || true
  fi
  if ! dpkg-query -W tovrane >/dev/null 2>&1; then rm -f "$marker"; fi
}

# The system has room for one tovrane package: two runs on one machine (two clones, or CI beside
# a developer) take turns from their installation to their purge, instead of one refusing or
# purging the other's. The lock is the kernel's, so a run that was killed holds it no longer; what
# the run starts is not given its descriptor (7), so nothing that outlives the run holds it.
lock="${TOVRANE_PACKAGE_LOCK:-/run/lock/tovrane-package-test.lock}"
take_lock() {
  exec 7>>"$lock"
  flock -n 7 && { locked=1; return 0; }
  echo "package: another run's package test holds $lock; waiting for it"
  flock -w "${TOVRANE_PACKAGE_LOCK_WAIT:-1200}" 7 && locked=1
}

if [ "${1:-}" = "--cleanup" ]; then
  [ -f "$marker" ] || exit 0
  take_lock || exit 1
  purge_installed
  exit 0
fi

passed=0; failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1"; }
# check NAME COMMAND...: one check, passed when COMMAND succeeds.
check() {
  local name="$1"; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

work=""; app_pid=""; xvfb_pid=""; locked=""
finish() {
  local rc=$?
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # Only in its turn at the installation: before it, what is installed may be another run's.
  [ -z "$locked" ] || purge_installed
  [ -z "$work" ] || rm -rf "$work"
  [ "$rc" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] || exit 1
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
# A step without which the rest cannot run: counted as failed, and the run ends here.
fatal() { fail "$1"; exit 1; }

if [ -n "$SUDO" ] && ! $SUDO true 2>/dev/null; then
  fatal "this test installs the package into the system: run it as root or with sudo"
fi
# shellcheck source=programs.sh
. "$here/scripts/programs.sh"
require_programs package test

# The package, as scripts/package.sh makes it.
version=$(sed -nE 's/^project\(tovrane VERSION ([0-9.]+) .*/\1/p' "$here/CMakeLists.txt")
started=$SECONDS
# From nothing, as a package is built: what an earlier build left in the folder is not in it. The
# record of what an earlier run installed stays.
if [ -d "$release" ]; then
  find "$release" -mindepth 1 -maxdepth 1 ! -name "$(basename "$marker")" -exec rm -rf {} +
fi
# Without the compiler cache, like the second build below: an object the cache hands back can name
# its source differently from what the compiler writes (the cache makes paths relative to the
# checkout), and the two packages must be the compiler's own work to be compared.
# Every date in the package is the last commit's, taken once: a commit made while the run goes on
# does not change the date of the second build and the repackaging.
sde="${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}"
CCACHE_DISABLE=1 SOURCE_DATE_EPOCH="$sde" TOVRANE_BUILD_DIR="$release" TOVRANE_CMAKE_ARGS="$release_args" \
  bash "$here/scripts/package.sh" ||
  fatal "scripts/package.sh made the package"
echo "package: built in $((SECONDS - started)) s"

deb="$release/tovrane_${version}_amd64.deb"
check "the package is tovrane_${version}_amd64.deb, the project's version" test -f "$deb"
[ -f "$deb" ] || exit 1
work=$(mktemp -d /tmp/tovrane-package-XXXXXX)
chmod 755 "$work"
dpkg-deb -I "$deb" control | tee "$work/control"
dpkg-deb -x "$deb" "$work/root"
root="$work/root"

# Debian's checks. Lintian's informational notes are shown; an error or a warning fails.
check "lintian finds no error and no warning" lintian --fail-on error,warning --display-info "$deb"
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check "appstreamcli accepts the metadata" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

# Hardening (packaging/hardening.cmake): every compile and link of the executable and of the page
# module it carries had Debian's flags, and the files show what the flags make.
hardening_flags() {
  local commands line lacking=0 flag
  commands=$(ninja -C "$release" -t commands tovrane) || return 1
  while IFS= read -r line; do
    for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -Werror=format-security; do
      [[ " $line " == *" $flag "* ]] && continue
      echo "compiled without $flag: ${line##* -c }"; lacking=1
    done
  done < <(grep -E ' -c [^ ]+$' <<<"$commands")
  while IFS= read -r line; do
    for flag in -Wl,-z,relro -Wl,-z,now; do
      [[ " $line " == *" $flag "* ]] && continue
      echo "linked without $flag: ${line##* -o }"; lacking=1
    done
  done < <(grep -E ' -o (tovrane|pages/libtovrane_pages\.so) ' <<<"$commands")
  return $lacking
}
check "every compile and link of the executable and its page module has the hardening flags" hardening_flags
# elf_hardened FILE: full RELRO, bindings at load, stack protector and fortified calls; a program
# is also position-independent.
elf_hardened() {
  local f="$1" headers segments dynamic symbols ok=0
  headers=$(readelf -hW "$f") && segments=$(readelf -lW "$f") && dynamic=$(readelf -dW "$f") &&
    symbols=$(readelf --dyn-syms -W "$f") || return 1
  grep -q 'GNU_RELRO' <<<"$segments" || { echo "$f: no RELRO segment"; ok=1; }
  grep -qE '\(BIND_NOW\)|\(FLAGS\).* BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || { echo "$f: symbols bound lazily"; ok=1; }
  grep -qE ' __stack_chk_fail(@|$)' <<<"$symbols" || { echo "$f: no stack protector"; ok=1; }
  grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || { echo "$f: no fortified function"; ok=1; }
  if grep -q 'Type:.*EXEC' <<<"$headers"; then echo "$f: not position-independent"; ok=1; fi
  return $ok
}
check "the executable is hardened (RELRO, BIND_NOW, stack protector, fortify, PIE)" elf_hardened "$root/usr/bin/tovrane"
check "the page module inside it is hardened too" elf_hardened "$release/pages/libtovrane_pages.so"
# Control-flow protection shows in each object file's notes. The linked files lose the note:
# Debian 12's C start-up files (crt1.o, crti.o) are built without it, and the linker keeps it
# only when every input has it.
cet_objects() {
  local lacking
  lacking=$(readelf -nW "$release"/app/libtovrane_*.a | awk '
    /^File: / { if (file != "" && !cet) print file; file = $2; cet = 0 }
    /x86 feature: IBT, SHSTK/ { cet = 1 }
    END { if (file != "" && !cet) print file }')
  [ -z "$lacking" ] || { echo "without the control-flow protection note: $lacking"; return 1; }
}
check "every object of the program's libraries has control-flow protection (IBT, SHSTK)" cet_objects

# The pages inside the executable come without their source maps: rcc keeps the names of the
# files it embeds in UTF-16, big-endian.
no_source_maps() {
  local maps
  strings -eb "$root/usr/bin/tovrane" >"$work/names" || return 1
  grep -qx 'version\.json' "$work/names" || { echo "found no embedded page names to look at"; return 1; }
  maps=$(grep -c '\.js\.map$' "$work/names") || true
  [ "$maps" -eq 0 ] || { echo "$maps source maps inside the executable"; return 1; }
}
check "the pages inside the executable carry no source maps" no_source_maps

# The copyright file names every npm package whose code the pages carry, with its licence (from
# the build that made the package: its list of bundled modules and web/package-lock.json).
check "the copyright file names every package the pages carry, with its licence" \
  node "$here/packaging/linux/check-copyright.mjs" "$here/web" "$root/usr/share/doc/tovrane/copyright"

# The executable names no folder of the machine that built it (the checkout, the build folder), so
# that the same sources built elsewhere give the same file: the one thing a second build from this
# checkout, which the next check makes, cannot show.
no_build_paths() {
  local found=""
  for folder in "$here" "$release"; do
    if grep -qaF "$folder/" "$root/usr/bin/tovrane"; then
      found+=" $folder ($(strings -a "$root/usr/bin/tovrane" | grep -F "$folder/" | head -n 3 | tr '\n' ' '))"
    fi
  done
  [ -z "$found" ] || { echo "the executable names:$found"; return 1; }
}
check "the executable names no folder of the machine that built it" no_build_paths

# The same build packaged again is the same file: no build time, no file order or date of the
# machine's, in it.
repackaged_same() {
  (cd "$release" && SOURCE_DATE_EPOCH="$sde" cpack -G DEB -B "$work/again" >"$work/again.log" 2>&1) ||
    { tail -n 20 "$work/again.log"; return 1; }
  cmp "$deb" "$work/again/$(basename "$deb")"
}
check "packaging the same build again makes the same file" repackaged_same
# A second build in a folder of its own, from nothing and without the compiler cache (every object
# compiled again), the pages built again a while later, makes the same package, byte for byte. It
# is a whole release build again: about 560 CPU seconds.
rebuilt_same() {
  local again="$release-again"
  rm -rf "$again"
  CCACHE_DISABLE=1 TOVRANE_BUILD_DIR="$again" TOVRANE_CMAKE_ARGS="$release_args" SOURCE_DATE_EPOCH="$sde" \
    bash "$here/scripts/package.sh" >"$work/rebuild.log" 2>&1 || { tail -n 20 "$work/rebuild.log"; return 1; }
  local rc=0
  cmp "$deb" "$again/$(basename "$deb")" || rc=1
  rm -rf "$again"
  return "$rc"
}
check "a second build in another folder, without the compiler cache, makes the same package" rebuilt_same
dated_last_commit() {
  python3 - "$deb" "$sde" <<'PY'
import io, subprocess, sys, tarfile
deb, sde = sys.argv[1], int(sys.argv[2])
ok = True
for part in ("--ctrl-tarfile", "--fsys-tarfile"):
    data = subprocess.run(["dpkg-deb", part, deb], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        for member in tar.getmembers():
            if member.mtime != sde:
                print(f"{member.name}: dated {member.mtime}, not {sde}")
                ok = False
sys.exit(0 if ok else 1)
PY
}
check "every file in the package is dated the last commit ($sde)" dated_last_commit
no_build_time() {
  ! grep -rnE '__DATE__|__TIME__|__TIMESTAMP__' "$here/app/src"
}
check "no source asks the compiler for the build's date or time" no_build_time

# Each picture has the size its folder names, and the scalable one draws the program's icon.
icon_sizes() {
  local size got ok=0
  for size in 16 24 32 48 64 128 256; do
    got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" 2>&1) || got="missing"
    [ "$got" = "${size}x${size}" ] || { echo "icon ${size}x${size}: $got"; ok=1; }
  done
  return $ok
}
check "the icon at 16 to 256 px, each at its folder's size" icon_sizes
svg_matches() {
  local error
  rsvg-convert -w 256 -h 256 "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" -o "$work/svg.png" || return 1
  # The normalised root-mean-square difference, 0 to 1; the drawing differs only in anti-aliasing.
  error=$(compare -metric RMSE "$work/svg.png" "$root/usr/share/icons/hicolor/256x256/apps/$app_id.png" null: 2>&1 |
    sed -nE 's/.*\(([0-9.e-]+)\).*/\1/p')
  echo "scalable icon against the 256 px picture: RMSE $error"
  awk -v e="${error:-1}" 'BEGIN { exit !(e < 0.04) }'
}
check "the scalable icon draws the program's icon" svg_matches

# The page module travels inside the executable; the libraries it loads count as much as the
# executable's own.
depends=$(sed -n 's/^Depends: //p' "$work/control")
depends_on_all() {
  local name ok=0
  for name in libqt6gui6 libcurl4 libqt6webenginecore6 libqt6webenginecore6-bin sound-theme-freedesktop; do
    grep -qE "(^|, )$name( |,|$)" <<<"$depends" || { echo "Depends lacks $name"; ok=1; }
  done
  return $ok
}
check "Depends has the executable's, the page module's and the runtime's packages" depends_on_all

# On a machine with nothing installed, apt finds every dependency in the archive.
if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then apt_get update -qq; fi
fresh_machine() {
  apt-get install --simulate -o Dir::State::status=/dev/null -o Debug::NoLocking=1 "$deb" >"$work/fresh.out" 2>&1 ||
    { cat "$work/fresh.out"; return 1; }
  echo "on a bare machine apt would install $(grep -c '^Inst ' "$work/fresh.out") packages"
  grep -q '^Inst tovrane ' "$work/fresh.out"
}
check "apt resolves every dependency from the archive for a bare machine" fresh_machine

# The system's one installation, from here to the purge: the checks before need no turn of it
# (another run's second build is not waited for).
take_lock || fatal "another run's package test kept $lock"
# Another installation is not ours to replace or purge.
if [ ! -f "$marker" ] && status=$(dpkg-query -W -f='${db:Status-Abbrev}' tovrane 2>/dev/null) && [ "${status:0:1}" != "u" ]; then
  fatal "a tovrane package is already on this machine (dpkg status '${status% }'), not installed by this test: remove it (apt-get purge tovrane) and run again"
fi
purge_installed
# Installed as a user installs a downloaded package; what the installation pulls in goes with it.
dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort >"$work/before"
printf 'tovrane\n' >"$marker"
(cd "$release" && apt_get install -y "./$(basename "$deb")") || fatal "apt-get installs the package"
dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort >"$work/after"
comm -13 "$work/before" "$work/after" | sed 's/:.*//' >"$marker"
echo "package: installed $(tr '\n' ' ' <"$marker")"
dpkg -L tovrane >"$work/files"
lists_all() {
  local p ok=0
  for p in /usr/bin/tovrane "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml" \
    "/usr/share/icons/hicolor/48x48/apps/$app_id.png" "/usr/share/icons/hicolor/128x128/apps/$app_id.png" \
    "/usr/share/icons/hicolor/256x256/apps/$app_id.png" "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    /usr/share/doc/tovrane/copyright /usr/share/doc/tovrane/changelog.gz /usr/share/man/man1/tovrane.1.gz; do
    grep -qxF "$p" "$work/files" && [ -e "$p" ] || { echo "not installed: $p"; ok=1; }
  done
  return $ok
}
check "the package installed the program, its entry, icons, metadata and documents" lists_all

# The installed program as a user starts it from the menu: the entry's Exec line, a clean
# environment, an unprivileged user when this is root.
home="$work/home"
data="$home/.local/share/$app_id"
runtime_dir="$work/runtime"
mkdir -p "$home" "$runtime_dir"
chmod 700 "$runtime_dir"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$home" "$runtime_dir"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop" | head -n1)
# The entry's field codes stand for files and addresses to open; this start opens none.
read -r -a argv <<<"${exec_line//%[fFuUick]/}"
user_path=/usr/local/bin:/usr/bin:/bin
check "the desktop entry starts /usr/bin/tovrane ($exec_line)" \
  test "$(PATH=$user_path command -v "${argv[0]}")" = /usr/bin/tovrane

# An X server of its own, with the number it picked.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.out" 7>&- &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fatal "Xvfb started"
display=":$(head -n1 "$work/display")"

# The installed program's command line, without a display and before anything else: answered or
# refused at once, with nothing written to the user's folders.
cli_rc=0
run_cli() {
  cli_rc=0
  (cd "$home" && exec timeout 20 "${as_user[@]}" env -i PATH="$user_path" HOME="$home" LANG=C.UTF-8 \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime_dir" \
    /usr/bin/tovrane "$@") >"$work/cli.out" 2>"$work/cli.err" || cli_rc=$?
}
untouched_home() {
  [ -z "$(ls -A "$home")" ] || { echo "it wrote: $(cd "$home" && find . -mindepth 1 | head -n 5 | tr '\n' ' ')"; return 1; }
}
cli_version() {
  run_cli --version
  [ "$cli_rc" -eq 0 ] && [ "$(cat "$work/cli.out")" = "tovrane $version" ] && [ ! -s "$work/cli.err" ] && untouched_home ||
    { echo "status $cli_rc, said: $(head -c 300 "$work/cli.out" "$work/cli.err")"; return 1; }
}
check "tovrane --version prints \"tovrane $version\" and ends, without a display" cli_version
cli_help() {
  local option ok=0
  run_cli --help
  [ "$cli_rc" -eq 0 ] && [ "$(head -n1 "$work/cli.out")" = "Usage: tovrane [OPTION]..." ] && [ ! -s "$work/cli.err" ] &&
    untouched_home || { echo "status $cli_rc, said: $(head -c 300 "$work/cli.out" "$work/cli.err")"; return 1; }
  # The manual page names every option the help names.
  zcat /usr/share/man/man1/tovrane.1.gz >"$work/manual"
  for option in $(grep -oE '^  -[a-z-]+' "$work/cli.out"); do
    grep -qF -- "${option//-/\\-}" "$work/manual" || { echo "the manual page does not name $option"; ok=1; }
  done
  return $ok
}
check "tovrane --help prints the options and ends; the manual page names each" cli_help
cli_unknown() {
  run_cli --no-such-option
  [ "$cli_rc" -eq 2 ] && [ ! -s "$work/cli.out" ] &&
    [ "$(head -n1 "$work/cli.err")" = "tovrane: unknown option '--no-such-option'" ] && untouched_home ||
    { echo "status $cli_rc, said: $(head -c 300 "$work/cli.out" "$work/cli.err")"; return 1; }
}
check "tovrane --no-such-option is refused with status 2 and a line on standard error" cli_unknown

start_app() {
  # The test stage's mark stays, so that the stage can end whatever is left of the program.
  (cd "$home" && exec "${as_user[@]}" env -i PATH="$user_path" HOME="$home" DISPLAY="$display" LANG=C.UTF-8 \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$runtime_dir" \
    TOVRANE_STAGE="${TOVRANE_STAGE:-}" "${argv[@]}") >>"$work/app.out" 2>&1 7>&- &
  app_pid=$!
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_for() {
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.5
  done
}
logged() { cat "$data"/logs/app_tovrane_tovrane.log.* 2>/dev/null | grep -qF "\"$1\""; }
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# stop_app: SIGTERM, as the session's end sends; false unless it ends with status 0 in 30 s.
stop_app() {
  local rc=0
  kill -TERM "$app_pid" 2>/dev/null || true
  if ! wait_for 30 ended; then
    echo "still running 30 s after SIGTERM"
    kill -KILL "$app_pid" 2>/dev/null || true
    rc=137
  fi
  wait "$app_pid" || rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || { echo "ended with status $rc"; tail -n 20 "$work/app.out"; return 1; }
}

# A returning user: a first start writes the settings and opens onboarding; the user finished it,
# starts at sign-in and shows the mini panel (a window of the page host).
start_app
wait_for 90 logged "Timer will start after onboarding completes" || { tail -n 20 "$work/app.out"; fatal "a first start opens onboarding"; }
stop_app || fatal "a first start ends on SIGTERM"
returning_user() {
  python3 - "$data/settings.json" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f:
    settings = json.load(f)
settings.update(onboardingCompleted=True, autostartEnabled=True, miniPanelEnabled=True)
with open(path, "w") as f:
    json.dump(settings, f, indent=2)
PY
}
returning_user || fatal "the settings file of the first start reads as JSON"
rm -rf "$data/logs"

start_app
check "the installed program reaches its working state (log: Starting working session)" \
  wait_for 90 logged "Starting working session"
check "its updater is off (log: Updater disabled by config)" logged "Updater disabled by config; skipping updater plugin registration"
autostart="$home/.config/autostart/$app_id.desktop"
autostart_names_usr_bin() {
  grep -qx 'Exec=/usr/bin/tovrane --minimized' "$autostart" 2>/dev/null
}
check "its start-at-sign-in entry starts /usr/bin/tovrane" wait_for 10 autostart_names_usr_bin
# A session skips an entry whose TryExec file is gone, as it is once the package is purged.
autostart_complete() {
  grep -qx 'TryExec=/usr/bin/tovrane' "$autostart" && grep -qx "Icon=$app_id" "$autostart" &&
    desktop-file-validate "$autostart" || { cat "$autostart"; return 1; }
}
check "its start-at-sign-in entry has TryExec=/usr/bin/tovrane and Icon=$app_id, and validates" autostart_complete
# Every visible window's class (WM_CLASS, instance then class) is the one the entry names.
wm_class=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$app_id.desktop")
window_classes() {
  local w
  for w in $(DISPLAY=$display xdotool search --onlyvisible --classname '.' 2>/dev/null); do
    DISPLAY=$display xprop -id "$w" WM_CLASS | sed -nE 's/.*= "[^"]*", "([^"]*)"$/\1/p'
  done
}
windows_have_class() {
  local classes
  classes=$(window_classes | sort -u)
  [ -n "$classes" ] && [ "$classes" = "$wm_class" ]
}
check "its windows' class is the entry's StartupWMClass ($wm_class)" wait_for 90 windows_have_class
windows_have_class || echo "visible window classes: $(window_classes | tr '\n' ' ')"
# The web engine's helper program, from its own package, runs for the pages: a process of that
# file below the program (the engine rewrites its helpers' environment, so that cannot tell).
descends_from_app() {
  local pid="$1" ppid
  while [ "$pid" -gt 1 ]; do
    [ "$pid" = "$app_pid" ] && return 0
    # The fields after the command's name, which may hold spaces: state, then the parent.
    ppid=$(sed -E 's/.*\) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $2 }') || return 1
    [ -n "$ppid" ] || return 1
    pid=$ppid
  done
  return 1
}
renderer_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = /usr/lib/qt6/libexec/QtWebEngineProcess ] || continue
    descends_from_app "${p#/proc/}" && return 0
  done
  return 1
}
check "the web engine's helper process runs for its pages" wait_for 60 renderer_running
check "it quits on SIGTERM with status 0" stop_app
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

# Purged: dpkg forgets it, none of its files is left, and the user's data stays.
purge_installed
check "apt-get purge removed the package from dpkg's records" bash -c '! dpkg-query -W tovrane >/dev/null 2>&1'
nothing_left() {
  local p left=0
  while read -r p; do
    if [ -L "$p" ] || [ -f "$p" ]; then
      echo "left behind: $p"; left=1
    elif [ -d "$p" ] && [ -z "$(ls -A "$p")" ] && ! dpkg -S "$p" >/dev/null 2>&1; then
      echo "left behind, empty and nobody's: $p"; left=1
    fi
  done <"$work/files"
  return $left
}
check "nothing the package installed is left ($(wc -l <"$work/files") paths)" nothing_left
check "the user's data folder is kept" test -s "$data/settings.json"
autostart_skipped() {
  [ -f "$autostart" ] && grep -qx 'TryExec=/usr/bin/tovrane' "$autostart" && [ ! -e /usr/bin/tovrane ]
}
check "the start-at-sign-in entry left behind names a TryExec that is gone, so sessions skip it" autostart_skipped
