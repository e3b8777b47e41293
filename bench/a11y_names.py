"""Prints every accessible-name change on the accessibility bus, one line each:

    <CLOCK_MONOTONIC seconds> <tab> <sender> <tab> <object path> <tab> <new name>

The time is when the change event arrived, which a QLabel sends from inside setText(). Qt's event
names the changed object rather than carrying the text, so the text is then read with one
asynchronous property call; that call is served by the program's GUI thread once it is back in
its event loop, later than the event, and does not delay the events of the same batch. The first
line, "ready", comes once the listener is registered with the registry, so that a program started
afterwards sends it every event.

Run inside the benchmark's private D-Bus session, with at-spi-bus-launcher already started.
"""

import signal
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

EVENT = "object:property-change:accessible-name"


def a11y_bus_address():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync(
        "org.a11y.Bus",
        "/org/a11y/bus",
        "org.a11y.Bus",
        "GetAddress",
        None,
        GLib.VariantType.new("(s)"),
        Gio.DBusCallFlags.NONE,
        5000,
        None,
    )
    return reply.unpack()[0]


def connect(address):
    flags = (
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    )
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def register(bus):
    # The registry tells every application which events someone listens to; Qt sends only those.
    bus.call_sync(
        "org.a11y.atspi.Registry",
        "/org/a11y/atspi/registry",
        "org.a11y.atspi.Registry",
        "RegisterEvent",
        GLib.Variant("(s)", (EVENT,)),
        None,
        Gio.DBusCallFlags.NONE,
        5000,
        None,
    )


def emit(at, sender, path, text):
    text = text.replace("\t", " ").replace("\n", " ")
    sys.stdout.write(f"{at:.6f}\t{sender}\t{path}\t{text}\n")
    sys.stdout.flush()


def on_property_change(bus, sender, path, _interface, _member, parameters):
    now = time.monotonic()
    detail, _detail1, _detail2, value = parameters.unpack()[:4]
    if detail != "accessible-name":
        return
    if isinstance(value, str):  # toolkits that send the new name with the event
        emit(now, sender, path, value)
        return

    def on_name(source, result):
        try:
            name = source.call_finish(result).unpack()[0]
        except GLib.Error:
            return  # the object is gone
        emit(now, sender, path, name if isinstance(name, str) else "")

    bus.call(
        sender,
        path,
        "org.freedesktop.DBus.Properties",
        "Get",
        GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")),
        GLib.VariantType.new("(v)"),
        Gio.DBusCallFlags.NONE,
        10000,
        None,
        on_name,
    )


def main():
    bus = connect(a11y_bus_address())
    bus.signal_subscribe(
        None,
        "org.a11y.atspi.Event.Object",
        "PropertyChange",
        None,
        None,
        Gio.DBusSignalFlags.NONE,
        on_property_change,
    )
    register(bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
