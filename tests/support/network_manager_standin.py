#!/usr/bin/python3
"""A stand-in for NetworkManager on a private system bus, as much of it as Qt's NetworkManager
backend of QNetworkInformation reads: the State, Connectivity and Metered properties of
/org/freedesktop/NetworkManager, and their PropertiesChanged signal.

Usage: network_manager_standin.py [STATE]   (NetworkManager's state numbers; default 20)
The bus is the one DBUS_SYSTEM_BUS_ADDRESS names. Once the name is owned it prints "ready";
"read" follows every time a client reads the State property (Qt's backend does when it loads).
Each line on standard input is a new state (70 = connected, global; 20 = disconnected); the
signal is sent at once and "state N" printed after it. It ends when standard input closes.
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
INTERFACE_XML = f"""
<node>
  <interface name="{NAME}">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
  </interface>
</node>"""

STATE_CONNECTED_GLOBAL = 70
CONNECTIVITY_NONE = 1
CONNECTIVITY_FULL = 4
METERED_NO = 4


def connectivity_for(state):
    return CONNECTIVITY_FULL if state == STATE_CONNECTED_GLOBAL else CONNECTIVITY_NONE


class StandIn:
    def __init__(self, connection, state):
        self.connection = connection
        self.state = state
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        connection.register_object(PATH, info, None, self.get_property, None)

    def get_property(self, _connection, _sender, _path, _interface, name):
        values = {"State": self.state, "Connectivity": connectivity_for(self.state),
                  "Metered": METERED_NO}
        if name == "State":
            print("read", flush=True)
        return GLib.Variant("u", values[name])

    def set_state(self, state):
        self.state = state
        changed = {"State": GLib.Variant("u", state),
                   "Connectivity": GLib.Variant("u", connectivity_for(state))}
        self.connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged",
                                    GLib.Variant("(sa{sv}as)", (NAME, changed, [])))
        self.connection.flush_sync(None)
        print(f"state {state}", flush=True)


def main():
    state = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    address = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    standin = StandIn(connection, state)
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"could not own {NAME}")
    print("ready", flush=True)

    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            standin.set_state(int(line))
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main()
