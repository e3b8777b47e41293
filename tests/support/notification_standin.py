#!/usr/bin/python3
"""A stand-in desktop notification service (org.freedesktop.Notifications) on the session bus
that DBUS_SESSION_BUS_ADDRESS names. It records what clients ask and shows nothing.

Usage: notification_standin.py [--markup]
With --markup, GetCapabilities announces "body-markup" besides "body"; without it, only "body".
Once the name is owned it prints "ready". Every call is printed as one line of JSON:
  {"method": "GetCapabilities"}
  {"method": "Notify", "app_name": …, "replaces_id": …, "app_icon": …, "summary": …, "body": …,
   "actions": […], "hints": {name: {"type": signature, "value": …}}, "expire_timeout": …}
An "image-data" hint's value is [width, height, rowstride, has_alpha, bits, channels, base64].
It ends when standard input closes.
"""
import base64
import json
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = f"""
<node>
  <interface name="{NAME}">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{{sv}}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>"""


def hint_value(name, variant):
    if variant.get_type_string() == "(iiibiiay)":
        width, height, stride, alpha, bits, channels, data = variant.unpack()
        return [width, height, stride, alpha, bits, channels,
                base64.b64encode(bytes(data)).decode()]
    return variant.unpack()


class StandIn:
    def __init__(self, connection, markup):
        self.capabilities = ["body", "body-markup"] if markup else ["body"]
        self.last_id = 0
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        connection.register_object(PATH, info, self.on_call, None, None)

    def on_call(self, _connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "GetCapabilities":
            record({"method": method})
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, _, timeout = \
                parameters.unpack()
            hints = parameters.get_child_value(6)
            recorded_hints = {}
            for index in range(hints.n_children()):
                entry = hints.get_child_value(index)
                name = entry.get_child_value(0).get_string()
                value = entry.get_child_value(1).get_variant()
                recorded_hints[name] = {"type": value.get_type_string(),
                                        "value": hint_value(name, value)}
            record({"method": method, "app_name": app_name, "replaces_id": replaces_id,
                    "app_icon": app_icon, "summary": summary, "body": body,
                    "actions": actions, "hints": recorded_hints, "expire_timeout": timeout})
            self.last_id += 1
            invocation.return_value(GLib.Variant("(u)", (self.last_id,)))
        elif method == "GetServerInformation":
            record({"method": method})
            invocation.return_value(
                GLib.Variant("(ssss)", ("standin", "orvanta-tests", "1", "1.2")))
        else:
            record({"method": method})
            invocation.return_value(None)


def record(call):
    print(json.dumps(call, ensure_ascii=False), flush=True)


def main():
    markup = "--markup" in sys.argv[1:]
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    StandIn(connection, markup)
    # DO_NOT_QUEUE: a second stand-in must fail rather than wait behind the first.
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"could not own {NAME}")
    print("ready", flush=True)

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
