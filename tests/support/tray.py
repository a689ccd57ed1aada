#!/usr/bin/python3
"""Acts as the tray host would: lists the StatusNotifier items on the session bus,
reads an item's menu over com.canonical.dbusmenu and clicks its entries.

  tray.py items             one line per registered item (bus name and path)
  tray.py menu PID          the labels of the menu of the item owned by process PID
  tray.py click PID LABEL   clicks the entry with that label (submenus are searched too)
  tray.py open PID          tells the item its menu is being shown, as a host does before drawing it
  tray.py close PID         tells the item its menu has closed
  tray.py disabled PID      the labels of the entries shown greyed out
  tray.py tooltip PID       the title of the item's tooltip
  tray.py icon PID          the item's icon: its theme name on the first line (may be empty),
                            then one line per picture: width, height, its ARGB bytes in hex
"""
import sys
import time

import dbus

bus = dbus.SessionBus()
PROPS = "org.freedesktop.DBus.Properties"


def items():
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    return [str(i) for i in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                        dbus_interface=PROPS)]


def item_of(pid):
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for entry in items():
        service, _, path = entry.partition("/")
        path = "/" + path if path else "/StatusNotifierItem"
        owner_pid = daemon.GetConnectionUnixProcessID(service, dbus_interface="org.freedesktop.DBus")
        if int(owner_pid) == pid:
            return service, path
    return None, None


def item_object(pid):
    service, path = item_of(pid)
    if service is None:
        sys.exit("no tray item of process %d" % pid)
    return service, bus.get_object(service, path)


def item_property(pid, name):
    _, item = item_object(pid)
    return item.Get("org.kde.StatusNotifierItem", name, dbus_interface=PROPS)


def menu_layout(pid):
    service, item = item_object(pid)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=PROPS)
    menu = bus.get_object(service, menu_path)
    _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    return menu, layout


def walk(layout, depth=0, with_state=False):
    ident, props, children = layout
    for child in children:
        cid, cprops, _ = child
        # A hidden entry (an empty submenu) is not shown by any host.
        if not cprops.get("visible", True):
            continue
        kind = str(cprops.get("type", "standard"))
        label = "-" if kind == "separator" else str(cprops.get("label", ""))
        if with_state:
            yield depth, int(cid), label, bool(cprops.get("enabled", True))
        else:
            yield depth, int(cid), label
        yield from walk(child, depth + 1, with_state)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "items":
        for entry in items():
            print(entry)
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "menu":
        _, layout = menu_layout(int(sys.argv[2]))
        for depth, _, label in walk(layout):
            print("  " * depth + label)
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "tooltip":
        # (icon name, icon pictures, title, description)
        print(str(item_property(int(sys.argv[2]), "ToolTip")[2]))
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "icon":
        pid = int(sys.argv[2])
        print(str(item_property(pid, "IconName")))
        for width, height, data in item_property(pid, "IconPixmap"):
            print(int(width), int(height), bytes(bytearray(data)).hex())
        return
    if len(sys.argv) >= 3 and sys.argv[1] in ("open", "close"):
        menu, _ = menu_layout(int(sys.argv[2]))
        if sys.argv[1] == "open":
            menu.AboutToShow(0, dbus_interface="com.canonical.dbusmenu")
        menu.Event(0, "opened" if sys.argv[1] == "open" else "closed", dbus.Int32(0, variant_level=1),
                   dbus.UInt32(int(time.time())), dbus_interface="com.canonical.dbusmenu")
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "disabled":
        _, layout = menu_layout(int(sys.argv[2]))
        for _, _, label, enabled in walk(layout, with_state=True):
            if not enabled:
                print(label)
        return
    if len(sys.argv) >= 4 and sys.argv[1] == "click":
        menu, layout = menu_layout(int(sys.argv[2]))
        for _, ident, label in walk(layout):
            if label == sys.argv[3]:
                menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                           dbus_interface="com.canonical.dbusmenu")
                return
        sys.exit("no entry %r" % sys.argv[3])
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
