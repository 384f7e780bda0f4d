#!/usr/bin/env python3
# Looks at the screen as often as the X server answers and says, on each look, which of the named
# windows covers all of it: one process and one connection for every look, where a look made of
# new xdotool processes takes most of a second on a loaded machine. A window that goes while it is
# looked at is skipped.
#   screen_cover.py WIDTH HEIGHT NAME...    (DISPLAY names the server)
# Prints "WALL_MS NAME" per look, as the look ends: NAME is the first of the names given that
# covers the screen, or "-" for none. It runs until it is ended.
import ctypes
import sys
import time

x = ctypes.CDLL('libX11.so.6')


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('class', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


IS_VIEWABLE = 2
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)  # a window gone between two requests
x.XSetErrorHandler(ignore_errors)
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                 ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
x.XFree.argtypes = [ctypes.c_void_p]

width, height, names = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
display = x.XOpenDisplay(None)
if not display:
    sys.exit('screen_cover: cannot open the display')
root = x.XDefaultRootWindow(display)
# The title as the toolkit sets it (UTF-8, in _NET_WM_NAME), else the older property.
title_atoms = [x.XInternAtom(display, b'_NET_WM_NAME', 0), 39]  # 39: WM_NAME


def title(window):
    for atom in title_atoms:
        kind, fmt, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x.XGetWindowProperty(display, window, atom, 0, 256, 0, 0, ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                                ctypes.byref(after), ctypes.byref(data)) != 0:
            continue
        if data.value:
            text = ctypes.string_at(data.value, n.value).decode('utf-8', 'replace') if fmt.value == 8 else None
            x.XFree(data)
            if text:
                return text
    return None


def covered_by():
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
        return None
    found = set()
    try:
        for i in range(count.value):
            attrs = XWindowAttributes()
            if not x.XGetWindowAttributes(display, children[i], ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
                continue
            if attrs.x > 0 or attrs.y > 0 or attrs.x + attrs.width < width or attrs.y + attrs.height < height:
                continue
            name = title(children[i])
            if name:
                found.add(name)
    finally:
        if children:
            x.XFree(children)
    return next((n for n in names if n in found), None)


while True:
    by = covered_by()
    sys.stdout.write(f'{time.time() * 1000:.1f} {by or "-"}\n')
    sys.stdout.flush()
    time.sleep(0.01)
