#!/usr/bin/env python3
"""Installs the build into a throwaway DESTDIR and checks what lands there the
way a desktop would read it: the freedesktop validator for the entry, the
PNG headers for the icon sizes, man and groff for the manual page.

usage: tst_install.py BUILD_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from copyrightcheck import check_copyright

BUILD = sys.argv.pop(1)
TRAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "tray.py")
PREFIX = "/opt/kestrelpix test"  # a prefix with a space, as a user may pick
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
CONFIG_KEYS = ("server", "login", "password", "format", "history_size", "history", "click_takes_window")
METAINFO = "io.github.kestrelpix.kestrelpix.metainfo.xml"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = cls.scratch.name + PREFIX
        env = dict(os.environ, DESTDIR=cls.scratch.name)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_nothing_outside_the_prefix(self):
        self.assertEqual(os.listdir(self.scratch.name), ["opt"])

    def test_program(self):
        program = self.path("bin/kestrelpix")
        self.assertTrue(os.access(program, os.X_OK))

    def test_desktop_entry_is_valid_and_names_the_program_and_icon(self):
        entry = self.path("share/applications/kestrelpix.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=kestrelpix", lines)
        self.assertIn("Icon=kestrelpix", lines)

    def test_kwin_screenshot_entry_names_the_installed_program(self):
        entry = self.path("share/applications/kestrelpix-screenshot.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        # The prefix has a space: the path is quoted as the entry format wants.
        self.assertIn('Exec="%s/bin/kestrelpix"' % PREFIX, lines)
        self.assertIn("NoDisplay=true", lines)
        self.assertIn("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2", lines)

    def test_icons_at_every_theme_size(self):
        for size in THEME_SIZES:
            with self.subTest(size=size):
                png = self.path("share/icons/hicolor/%dx%d/apps/kestrelpix.png" % (size, size))
                self.assertEqual(png_size(png), (size, size))
                # ImageMagick as a second reader: the pixels decode, with an alpha channel.
                out = subprocess.run(["identify", "-format", "%w %h %[channels] %[fx:p{w/2,h/2}.a]", png],
                                     capture_output=True, text=True, check=True).stdout.split()
                self.assertEqual(out, [str(size), str(size), "srgba", "1"])

    def test_scalable_icon(self):
        svg = self.path("share/icons/hicolor/scalable/apps/kestrelpix.svg")
        import xml.etree.ElementTree as ET
        root = ET.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(root.get("viewBox"), "0 0 16 16")

    def test_manual_page(self):
        page = self.path("share/man/man1/kestrelpix.1.gz")
        warned = subprocess.run("zcat '%s' | groff -man -ww -z" % page, shell=True, capture_output=True, text=True)
        self.assertEqual((warned.returncode, warned.stderr), (0, ""))
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="100", MAN_KEEP_FORMATTING=""))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        text = shown.stdout
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "CONFIGURATION", "PASSWORD", "FILES", "EXIT STATUS"):
            self.assertIn("\n" + heading + "\n", text)
        for option in ("--help", "--version", "--capture", "--autostart on|off"):
            self.assertIn(option, text)
        for key in CONFIG_KEYS:
            self.assertRegex(text, r"\n {7}%s[ \n]" % key)
        for path in ("~/.uploader/kestrelpix.conf", "autostart/kestrelpix.desktop", "secret-tool lookup",
                     "$XDG_DATA_HOME/kestrelpix/unsent/", "~/.local/share/kestrelpix/unsent/"):
            self.assertIn(path, text)
        self.assertIn("kept as a PNG file", " ".join(text.split()))

    def test_debian_documents(self):
        check_copyright(self, self.path("share/doc/kestrelpix/copyright"))
        head = subprocess.run(["zcat", self.path("share/doc/kestrelpix/changelog.gz")],
                              capture_output=True, text=True, check=True).stdout.splitlines()[0]
        self.assertRegex(head, r"^kestrelpix \([0-9.]+\) ")


    def test_metainfo_is_valid_and_names_the_desktop_entry(self):
        folder = self.path("share/metainfo")
        self.assertEqual(os.listdir(folder), [METAINFO])
        path = os.path.join(folder, METAINFO)
        checked = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        import xml.etree.ElementTree as ET
        root = ET.parse(path).getroot()
        self.assertEqual(root.findtext("id"), METAINFO[:-len(".metainfo.xml")])
        self.assertEqual(root.findtext("project_license"), "GPL-3.0-or-later")
        self.assertEqual(root.find("launchable").text, "kestrelpix.desktop")
        self.assertTrue(os.path.isfile(self.path("share/applications/" + root.find("launchable").text)))
        self.assertEqual(root.find("provides/binary").text, "kestrelpix")

    def test_program_without_a_display_says_so(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        shown = subprocess.run([self.path("bin/kestrelpix")], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual((shown.returncode, shown.stdout, shown.stderr),
                         (1, "", "kestrelpix needs a graphical session: no X11 or Wayland display found\n"))


class InstalledProgram(unittest.TestCase):
    """The installed program in the test desktop, with its icon in the tray."""

    def test_shows_its_icon_in_the_tray(self):
        import dbus
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, DESTDIR=scratch)
            subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            home = os.path.join(scratch, "home")
            os.mkdir(home)
            program = subprocess.Popen([os.path.join(scratch, "usr/bin/kestrelpix")], env=dict(os.environ, HOME=home))
            try:
                menu = []
                deadline = time.monotonic() + 20
                while "_Quit" not in menu and time.monotonic() < deadline:
                    time.sleep(0.2)
                    menu = subprocess.run(["/usr/bin/python3", TRAY, "menu", str(program.pid)],
                                          capture_output=True, text=True).stdout.split()
                self.assertIn("_Quit", menu)

                bus = dbus.SessionBus()
                watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
                pixmaps = None
                for entry in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                         dbus_interface="org.freedesktop.DBus.Properties"):
                    service, _, path = str(entry).partition("/")
                    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
                    try:
                        owner = int(daemon.GetConnectionUnixProcessID(service, dbus_interface="org.freedesktop.DBus"))
                    except dbus.exceptions.DBusException:
                        continue  # an item whose program has gone
                    if owner == program.pid:
                        item = bus.get_object(service, "/" + (path or "StatusNotifierItem"))
                        pixmaps = item.Get("org.kde.StatusNotifierItem", "IconPixmap",
                                           dbus_interface="org.freedesktop.DBus.Properties")
                # The icon as the tray host receives it (ARGB, big-endian), against the
                # installed 16x16 theme icon decoded by ImageMagick.
                sixteen = [bytes(bytearray(data)) for (w, h, data) in pixmaps if (w, h) == (16, 16)]
                self.assertTrue(sixteen, [(w, h) for (w, h, _) in pixmaps])
                # Larger sizes too, drawn at that size, for a scaled panel.
                sizes = {(int(w), int(h)) for (w, h, _) in pixmaps}
                self.assertTrue(sizes <= {(n, n) for n in THEME_SIZES}, sizes)
                self.assertIn((32, 32), sizes)
                rgba = subprocess.run(["convert", os.path.join(scratch, "usr/share/icons/hicolor/16x16/apps/kestrelpix.png"),
                                       "rgba:-"], capture_output=True, check=True).stdout
                argb = b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) for i in range(0, len(rgba), 4))
                for pixmap in sixteen:
                    self.assertEqual(pixmap, argb)

                subprocess.run(["/usr/bin/python3", TRAY, "click", str(program.pid), "_Quit"], check=True)
                self.assertEqual(program.wait(timeout=20), 0)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
