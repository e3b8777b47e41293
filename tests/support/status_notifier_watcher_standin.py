#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher (org.kde.StatusNotifierWatcher, the tray host's registry of
StatusNotifierItems) on the session bus that DBUS_SESSION_BUS_ADDRESS names, with a host
registered, as a panel's tray (xfce4-panel, gtk-sni-tray) is.

Usage: status_notifier_watcher_standin.py [--ready-after-ms N]
Once the name is owned it prints "owned". With --ready-after-ms, every call in the first N ms
after that is refused with org.freedesktop.DBus.Error.UnknownObject, as a restarted watcher
answers while it owns its name but has not exported its object yet; "ready" is printed when it
starts answering (at once without the option). Each accepted RegisterStatusNotifierItem prints
"registered SERVICE SENDER", each refused call "refused METHOD".
It ends when standard input closes.
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE_XML = f"""
<node>
  <interface name="{NAME}">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""
NOT_READY = "org.freedesktop.DBus.Error.UnknownObject"


class StandIn:
    def __init__(self, connection):
        self.connection = connection
        self.ready = False
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        connection.register_object(PATH, info, self.on_call, self.get_property, None)

    def property_values(self):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}

    def on_call(self, _connection, sender, _path, interface, method, parameters, invocation):
        if not self.ready:
            print(f"refused {method}", flush=True)
            invocation.return_dbus_error(NOT_READY, f"No such object path '{PATH}'")
            return
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self.items.append(service)
            print(f"registered {service} {sender}", flush=True)
            invocation.return_value(None)
            self.connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                                        GLib.Variant("(s)", (service,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get_property(self, _connection, _sender, _path, _interface, name):
        if not self.ready:
            # GDBus answers the read with an error.
            print(f"refused Get {name}", flush=True)
            return None
        return self.property_values()[name]


def main():
    ready_after_ms = 0
    arguments = sys.argv[1:]
    if arguments[:1] == ["--ready-after-ms"]:
        ready_after_ms = int(arguments[1])
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    standin = StandIn(connection)
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"could not own {NAME}")
    print("owned", flush=True)

    def become_ready():
        standin.ready = True
        print("ready", flush=True)
        return False

    if ready_after_ms:
        GLib.timeout_add(ready_after_ms, become_ready)
    else:
        become_ready()

    loop = GLib.MainLoop()

    def on_input(channel, _condition):
        if not channel.readline():
            loop.quit()
            return False
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
