# Every program the build, the program and the tests start, with the Debian package that brings
# it. Sourced by setup.sh (which installs the packages) and by run.sh and test.sh, which stop at
# once, naming what is missing, rather than let a test fail on it twenty minutes later.
#
# program-or-path                          package                      needed by
PROGRAM_TABLE='
cmake                                      cmake                        build
ninja                                      ninja-build                  build
g++                                        g++                          build
pkg-config                                 pkgconf                      build
node                                       nodejs                       build
npm                                        npm                          build
xvfb-run                                   xvfb                         run
Xvfb                                       xvfb                         run
xauth                                      xauth                        run
x86_64-w64-mingw32-g++-posix               g++-mingw-w64-x86-64-posix   test
ld.lld                                     lld                          test
/usr/lib/wine/wine64                       wine64                       test
/usr/lib/wine/wineserver64                 wine64                       test
timeout                                    coreutils                    test
xdotool                                    xdotool                      test
python3                                    python3                      test
xrandr                                     x11-xserver-utils            test
xev                                        x11-utils                    test
Xorg                                       xserver-xorg-core            test
/usr/lib/xorg/modules/drivers/dummy_drv.so xserver-xorg-video-dummy     test
pulseaudio                                 pulseaudio                   test
pactl                                      pulseaudio-utils             test
parecord                                   pulseaudio-utils             test
dbus-daemon                                dbus-daemon                  test
dbus-send                                  dbus-bin                     test
dbus-monitor                               dbus-bin                     test
/usr/lib/notification-daemon/notification-daemon notification-daemon  test
trayer                                     trayer                       test
status-notifier-watcher                    haskell-status-notifier-item-utils test
gtk-sni-tray-standalone                    haskell-gtk-sni-tray-utils   test
busctl                                     systemd                      test
import                                     imagemagick                  test
minisign                                   minisign                     test
openssl                                    openssl                      test
mkfifo                                     coreutils                    test
mount                                      mount                        test
xmessage                                   x11-utils                    test
xprop                                      x11-utils                    test
xcompmgr                                   xcompmgr                     test
openbox                                    openbox                      test
xterm                                      xterm                        test
xmodmap                                    x11-xserver-utils            test
wayland-scanner                            libwayland-bin               build
mutter                                     mutter                       test
kwin_wayland                               kwin-wayland                 test
sway                                       sway                         test
swaymsg                                    sway                         test
Xwayland                                   xwayland                     test
foot                                       foot                         test
wtype                                      wtype                        test
xdpyinfo                                   x11-utils                    test
getent                                     libc-bin                     test
/usr/sbin/useradd                          passwd                       test
cpack                                      cmake                        package
dpkg-shlibdeps                             dpkg-dev                     package
convert                                    imagemagick                  package
gzip                                       gzip                         package
lintian                                    lintian                      test
desktop-file-validate                      desktop-file-utils           test
appstreamcli                               appstream                    test
dpkg-deb                                   dpkg                         test
apt-get                                    apt                          test
identify                                   imagemagick                  test
compare                                    imagemagick                  test
rsvg-convert                               librsvg2-bin                 test
setpriv                                    util-linux                   test
flock                                      util-linux                   test
/usr/libexec/at-spi-bus-launcher           at-spi2-core                 test
/usr/bin/chromium                          chromium                     test
/usr/lib/python3/dist-packages/pyatspi/__init__.py python3-pyatspi      test
'

# The packages of the table, one per line.
program_packages() {
  awk 'NF == 3 { print $2 }' <<<"$PROGRAM_TABLE" | sort -u
}

# require_programs STAGE...: stops with status 2 when a program of one of these stages is missing.
require_programs() {
  local missing=() name pkg stage want
  while read -r name pkg stage; do
    [ -n "$name" ] || continue
    for want in "$@"; do
      [ "$stage" = "$want" ] || continue
      if [[ "$name" == /* ]]; then
        [ -e "$name" ] && continue
      else
        command -v "$name" >/dev/null 2>&1 && continue
      fi
      missing+=("$name (Debian package $pkg)")
    done
  done <<<"$PROGRAM_TABLE"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing programs, install them or run scripts/setup.sh:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 2
  fi
}
