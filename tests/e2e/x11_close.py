#!/usr/bin/python3
"""Asks an X11 window to close, as a window manager's close button does (WM_DELETE_WINDOW).

usage: x11_close.py WINDOW_TITLE
"""
import sys

from Xlib import X, display, protocol


def find(window, title):
    name = window.get_wm_name()
    if isinstance(name, bytes):
        name = name.decode("utf-8", "replace")
    if name == title:
        return window
    for child in window.query_tree().children:
        found = find(child, title)
        if found is not None:
            return found
    return None


def main():
    title = sys.argv[1]
    screen = display.Display()
    target = find(screen.screen().root, title)
    if target is None:
        # _NET_WM_NAME holds the UTF-8 title when WM_NAME cannot.
        utf8 = screen.intern_atom("UTF8_STRING")
        net_name = screen.intern_atom("_NET_WM_NAME")

        def by_net_name(window):
            prop = window.get_full_property(net_name, utf8)
            if prop is not None and prop.value.decode("utf-8", "replace") == title:
                return window
            for child in window.query_tree().children:
                found = by_net_name(child)
                if found is not None:
                    return found
            return None

        target = by_net_name(screen.screen().root)
    if target is None:
        print(f"no window titled {title!r}", file=sys.stderr)
        return 1
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    screen.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
