#!/usr/bin/python3
"""Small X11 requests the end-to-end scripts need and xdotool lacks.

    x11.py tray-owner        exit status 0 when a system tray host owns _NET_SYSTEM_TRAY_S0
    x11.py close WINDOW      asks WINDOW to close as a window manager would (WM_DELETE_WINDOW)
    x11.py mapped WINDOW     exit status 0 when WINDOW is mapped (viewable)
"""
import sys

from Xlib import X, display, protocol


def main():
    d = display.Display()
    command = sys.argv[1]
    if command == 'tray-owner':
        screen = d.get_default_screen()
        owner = d.get_selection_owner(d.intern_atom('_NET_SYSTEM_TRAY_S%d' % screen))
        return 0 if owner != X.NONE else 1
    window = d.create_resource_object('window', int(sys.argv[2], 0))
    if command == 'close':
        protocols = d.intern_atom('WM_PROTOCOLS')
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols,
            data=(32, [d.intern_atom('WM_DELETE_WINDOW'), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip before the end: a busy X server that finds this connection already closed
        # drops what it has not yet read from it, and the close would never reach the window.
        d.sync()
        return 0
    if command == 'mapped':
        return 0 if window.get_attributes().map_state == X.IsViewable else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
