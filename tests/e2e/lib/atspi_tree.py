#!/usr/bin/python3
# Prints what assistive technology reads of the desktop, as one JSON document: every application
# on the accessibility bus with its windows and their contents, each node as
# {"role", "name", "states", "children"}, "states" naming those of checked, pressed, focused,
# selected and expanded that it has. The bus is the session's (DBUS_SESSION_BUS_ADDRESS, or the X
# display's AT_SPI_BUS).
#   atspi_tree.py [MAX_NODES]    (default 4000; a larger tree is cut, said by "cut": true)
import json
import sys

import pyatspi

limit = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
seen = 0
cut = False


# The states a control's reading depends on, of those the node has.
TOLD_STATES = {
    pyatspi.STATE_CHECKED: 'checked',
    pyatspi.STATE_PRESSED: 'pressed',
    pyatspi.STATE_FOCUSED: 'focused',
    pyatspi.STATE_SELECTED: 'selected',
    pyatspi.STATE_EXPANDED: 'expanded',
}


def states(accessible):
    try:
        held = accessible.getState()
    except Exception:  # gone while read
        return []
    return [name for state, name in TOLD_STATES.items() if held.contains(state)]


def node(accessible, depth):
    global seen, cut
    seen += 1
    out = {'role': accessible.getRoleName(), 'name': accessible.name or '', 'states': states(accessible), 'children': []}
    if depth > 60:
        cut = True
        return out
    try:
        count = accessible.childCount
    except Exception:  # gone while read
        count = 0
    for i in range(count):
        if seen >= limit:
            cut = True
            break
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            out['children'].append(node(child, depth + 1))
    return out


desktop = pyatspi.Registry.getDesktop(0)
apps = []
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is None:
        continue
    try:
        pid = app.get_process_id()
    except Exception:
        pid = None
    entry = node(app, 0)
    entry['pid'] = pid
    apps.append(entry)
print(json.dumps({'applications': apps, 'cut': cut}))
