#!/usr/bin/python3
"""Asks an X11 window to close, as a window manager's close button does (WM_DELETE_WINDOW).

usage: x11_close.py WINDOW_TITLE

Also a module: request_close(screen, window) sends the same request to a window already found.
"""
import sys

from Xlib import X, display, error, protocol


def window_title(screen, window):
    """The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME; None when it is gone."""
    try:
        utf8 = screen.intern_atom("UTF8_STRING")
        prop = window.get_full_property(screen.intern_atom("_NET_WM_NAME"), utf8)
        if prop is not None:
            return prop.value.decode("utf-8", "replace")
        name = window.get_wm_name()
    except error.XError:
        return None
    if isinstance(name, bytes):
        name = name.decode("utf-8", "replace")
    return name


def find(screen, window, title):
    """The first window below `window` (itself included) whose title is `title`, or None."""
    if window_title(screen, window) == title:
        return window
    try:
        children = window.query_tree().children
    except error.XError:
        return None
    for child in children:
        found = find(screen, child, title)
        if found is not None:
            return found
    return None


def request_close(screen, target):
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    screen.flush()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    title = sys.argv[1]
    screen = display.Display()
    target = find(screen, screen.screen().root, title)
    if target is None:
        print(f"no window titled {title!r}", file=sys.stderr)
        return 1
    request_close(screen, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
