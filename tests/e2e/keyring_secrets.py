"""Every secret that the session's Secret Service holds, read over D-Bus (org.freedesktop.secrets),
whatever schema or attributes the program used to store them."""
from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"


def _call(bus, path, interface, method, args, reply_type):
    return bus.call_sync(SERVICE, path, interface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def _property(bus, path, interface, name):
    (value,) = _call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", (interface, name)), "(v)")
    return value


def all_secrets():
    """The secret values of all items of all collections, as bytes."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    _, session = _call(bus, SERVICE_PATH, "org.freedesktop.Secret.Service", "OpenSession",
                       GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
    items = []
    for collection in _property(bus, SERVICE_PATH, "org.freedesktop.Secret.Service",
                                "Collections"):
        items += _property(bus, collection, "org.freedesktop.Secret.Collection", "Items")
    if not items:
        return []
    # The "login" keyring of the test session is unlocked, so every item is readable.
    (secrets,) = _call(bus, SERVICE_PATH, "org.freedesktop.Secret.Service", "GetSecrets",
                       GLib.Variant("(aoo)", (items, session)), "(a{o(oayays)})")
    return [bytes(value) for _, _, value, _ in secrets.values()]
