#!/usr/bin/env python3
"""Unlocks the "login" collection of the gnome-keyring daemon on the session bus without a
prompt, as a desktop's login does: gnome-keyring's own interface for it, given the keyring's
password (empty here) over a plain session opened on the same connection. Exits 0 once the
collection reports itself unlocked."""
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
LOGIN = "/org/freedesktop/secrets/collection/login"


def call(bus, path, interface, method, parameters, reply):
    return bus.call_sync(SERVICE, path, interface, method, parameters, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    _, session = call(bus, ROOT, "org.freedesktop.Secret.Service", "OpenSession",
                      GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)").unpack()
    master = GLib.Variant("(o(oayays))", (LOGIN, (session, b"", b"", "text/plain")))
    call(bus, ROOT, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword", master, "()")
    locked = call(bus, LOGIN, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")),
                  "(v)").unpack()[0]
    return 1 if locked else 0


if __name__ == "__main__":
    sys.exit(main())
