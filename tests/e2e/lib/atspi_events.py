#!/usr/bin/python3
# Hears what a screen reader hears: prints each event of the given kinds on the session's
# accessibility bus as one JSON line, {"type", "detail1", "role", "name", "pid", "window"}, where
# "window" is the name of the top-level object the source is or sits in (a window, or a
# notification of the application's own), and {"type": "ready"} once it listens. A screen reader registers for these events
# the same way, and an application tells only the events someone registered for.
#   atspi_events.py EVENT...    (e.g. object:state-changed:showing window:activate)
import json
import sys

import pyatspi

def safe(read, default):
    try:
        return read()
    except Exception:  # gone while read
        return default


# The top-level object the source sits in: the one whose parent is the application. A window of
# the web engine reads as a filler named by the window's title.
def window_of(accessible):
    node = accessible
    for _ in range(80):
        parent = safe(lambda: node.parent, None)
        if parent is None:
            return ''
        if safe(lambda: parent.getRole(), None) == pyatspi.ROLE_APPLICATION:
            return safe(lambda: node.name, '') or ''
        node = parent
    return ''


def heard(event):
    source = event.source
    line = {
        'type': event.type,
        'detail1': event.detail1,
        'role': safe(lambda: source.getRoleName(), ''),
        'name': safe(lambda: source.name, '') or '',
        'pid': safe(lambda: event.host_application.get_process_id(), None),
        'window': window_of(source),
    }
    print(json.dumps(line), flush=True)


for kind in sys.argv[1:]:
    pyatspi.Registry.registerEventListener(heard, kind)
print(json.dumps({'type': 'ready'}), flush=True)
pyatspi.Registry.start()
