#!/usr/bin/python3
"""A minimal StatusNotifier host for the tray system test, on the session bus the test started.

It owns org.kde.StatusNotifierWatcher and says a host is present, so the tray registers as a
StatusNotifier item instead of showing an XEmbed icon. Once an item registers, it writes, one line
each, to the file named by its first argument:
  "item <Id> <Status> <Category> menu=<ItemIsMenu>"   the item's properties
  "icon <IconThemePath>/<IconName>.png <exists|missing>"
  "pixmap <width>x<height> <bytes>"                   each size of IconPixmap
  "menu <label>|<label>|…"                            the labels of the item's menu (dbusmenu), in order
  "menu-calls <AboutToShow> <id>=<label>,… <label>"   what AboutToShow(0), GetGroupProperties of those
                                                      items' labels and GetProperty of the last one's
                                                      label answer, as hosts ask before showing it
then takes the steps the further arguments name, in order, writing a line after each:
  "activate"               calls the item's Activate, as a left click does ("activated")
  "secondary-activate"     calls SecondaryActivate, as a middle click does ("secondary-activated")
  "context-menu"           calls ContextMenu, as a host that draws no menu does ("context-menu")
  "wait-for:<path>"        waits until the file <path> exists ("waited"), serving the bus meanwhile
  any other text           sends "clicked" to the menu item of that label ("clicked <label>")
With "--click-on-usr1 FILE" instead of steps, it takes none on its own: each SIGUSR1 clicks the item
whose label FILE holds, in the menu of the item that registered last.
It runs until SIGTERM.
"""
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

out_path, steps = sys.argv[1], sys.argv[2:]
click_file = None
if steps[:1] == ["--click-on-usr1"]:
    click_file, steps = steps[1], []
latest = {}


def note(line):
    with open(out_path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append(f"{name}{path}")
        self.StatusNotifierItemRegistered(f"{name}{path}")
        GLib.idle_add(inspect, self.bus, name, path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def labels(layout):
    _, (_, _, children) = layout
    found = []
    for child in children:
        child_id, props, _ = child
        found.append((int(child_id), str(props.get("label", ""))))
    return found


def click(menu, items, label):
    for item_id, text in items:
        if text == label:
            # No reply awaited: "Quit Zandrel" ends the program before it answers.
            menu.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU, ignore_reply=True)
            note(f"clicked {label}")
            return True
    return False


def run_steps(item, menu, items, steps):
    steps = list(steps)
    while steps:
        step = steps.pop(0)
        if step == "activate":
            item.Activate(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)
            note("activated")
        elif step == "secondary-activate":
            item.SecondaryActivate(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)
            note("secondary-activated")
        elif step == "context-menu":
            item.ContextMenu(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)
            note("context-menu")
        elif step.startswith("wait-for:"):
            path = step[len("wait-for:"):]

            def poll():
                if not os.path.exists(path):
                    return GLib.SOURCE_CONTINUE
                note("waited")
                run_steps(item, menu, items, steps)
                return GLib.SOURCE_REMOVE

            GLib.timeout_add(50, poll)
            return
        elif not click(menu, items, step):
            note(f"no item {step}")


def inspect(bus, name, path):
    item = bus.get_object(name, path)
    props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
    note(f"item {props.get('Id', '')} {props.get('Status', '')} {props.get('Category', '')} "
         f"menu={bool(props.get('ItemIsMenu', True))}")
    icon = os.path.join(str(props.get("IconThemePath", "")), str(props.get("IconName", "")) + ".png")
    note(f"icon {icon} {'exists' if os.path.isfile(icon) else 'missing'}")
    for width, height, pixels in props.get("IconPixmap", []):
        note(f"pixmap {int(width)}x{int(height)} {len(pixels)}")
    menu = bus.get_object(name, str(props["Menu"]))
    items = labels(menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                  dbus_interface=MENU))
    latest["menu"], latest["items"] = menu, items
    note("menu " + "|".join(text for _, text in items))
    need_update = menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
    group = menu.GetGroupProperties(dbus.Array([dbus.Int32(i) for i, _ in items], signature="i"),
                                    dbus.Array(["label"], signature="s"), dbus_interface=MENU)
    last = menu.GetProperty(dbus.Int32(items[-1][0]), "label", dbus_interface=MENU) if items else ""
    note(f"menu-calls {bool(need_update)} " + ",".join(f"{int(i)}={props['label']}" for i, props in group)
         + f" {last}")
    run_steps(item, menu, items, steps)
    return GLib.SOURCE_REMOVE


def click_on_request():
    with open(click_file, encoding="utf-8") as f:
        label = f.read().strip()
    if "menu" not in latest or not click(latest["menu"], latest["items"], label):
        note(f"no item {label}")
    return GLib.SOURCE_CONTINUE


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    if click_file:
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, click_on_request)
    note("ready")
    loop.run()
    del name, watcher


if __name__ == "__main__":
    main()
