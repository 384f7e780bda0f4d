# Wayland-native input on mutter through its remote-desktop D-Bus API. mutter closes a
# remote-desktop session when the client that made it leaves the bus, so one process holds the
# session and takes commands on its standard input, one a line:
#   key CODE     press and release the evdev key CODE
#   move DX DY   move the pointer by DX, DY
# It answers each command with "ok" (or "error: TEXT") on its standard output, and "ready" once the
# session has started.
import sys

import dbus

NAME = 'org.gnome.Mutter.RemoteDesktop'


def main():
    bus = dbus.SessionBus()
    manager = dbus.Interface(bus.get_object(NAME, '/org/gnome/Mutter/RemoteDesktop'), NAME)
    path = manager.CreateSession()
    session = dbus.Interface(bus.get_object(NAME, path), NAME + '.Session')
    session.Start()
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == 'key' and len(words) == 2:
                code = dbus.UInt32(int(words[1]))
                session.NotifyKeyboardKeycode(code, True)
                session.NotifyKeyboardKeycode(code, False)
            elif words[0] == 'move' and len(words) == 3:
                session.NotifyPointerMotionRelative(float(words[1]), float(words[2]))
            else:
                raise ValueError('unknown command ' + line.strip())
            print('ok', flush=True)
        except Exception as error:  # the test reads the reason
            print('error: ' + str(error).replace('\n', ' '), flush=True)
    session.Stop()


if __name__ == '__main__':
    main()
