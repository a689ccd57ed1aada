#!/usr/bin/python3
"""A Screenshot portal of the tests' own on the session bus: owns the portal's
name, takes each Screenshot request and answers it with a URI the test chose,
the way a portal that cannot be trusted might.

fakeportal.py --answer PATH
    every answer names PATH, whatever it is.
fakeportal.py --copy PICTURE --into FOLDER
    every answer names a fresh copy of PICTURE in FOLDER, written after the
    request came: what a real portal hands over.

Prints "ready" once it owns the name, and "answered PATH" for each answer
once that answer has been sent.
Runs on a desktop whose own portal is not started
(scripts/desktop-session --wayland --no-portal)."""
import argparse
import os
import pathlib
import shutil
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
REQUEST = "org.freedesktop.portal.Request"


class Request(dbus.service.Object):
    """The request object a caller listens on for the Response signal."""

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.count = 0

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender=None):
        token = str(options.get("handle_token", "t%d" % self.count))
        self.count += 1
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        # The answer comes after the reply, as a real portal's does.
        GLib.timeout_add(50, self.answer, request)
        return dbus.ObjectPath(path)

    def answer(self, request):
        if self.args.answer:
            path = self.args.answer
        else:
            path = os.path.join(self.args.into, "Screenshot-%d.png" % self.count)
            shutil.copyfile(self.args.copy, path)
        request.Response(dbus.UInt32(0), {"uri": pathlib.Path(path).absolute().as_uri()})
        # Told only once the answer has left: a test that waits for this line
        # knows that the caller may have it.
        self.bus.flush()
        print("answered", path, flush=True)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer")
    parser.add_argument("--copy")
    parser.add_argument("--into")
    args = parser.parse_args()
    if not args.answer and not (args.copy and args.into):
        parser.error("--answer PATH, or --copy PICTURE --into FOLDER")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("fakeportal: %s has an owner already" % NAME)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal


if __name__ == "__main__":
    main()
