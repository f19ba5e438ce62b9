"""Unlocks a gnome-keyring collection with its password, without a prompt: unlock_keyring.py PATH PASSWORD.

The Secret Service's own Unlock asks the user through a prompt; gnome-keyring's internal interface takes
the password directly, inside a plain-text session opened on the same connection.
"""
import sys

import dbus

bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
_, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                 dbus_interface="org.freedesktop.Secret.Service")
secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(sys.argv[2].encode()), "text/plain"),
                     signature="oayays")
service.UnlockWithMasterPassword(dbus.ObjectPath(sys.argv[1]), secret,
                                 dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
_, locked = service.Unlock([dbus.ObjectPath(sys.argv[1])], dbus_interface="org.freedesktop.Secret.Service")
if locked != "/":
    sys.exit("the collection is still locked")
