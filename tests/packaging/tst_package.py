#!/usr/bin/env python3
"""Builds the Debian package of this build tree with CPack and checks it with
Debian's own tools: its dependencies against the libraries the program really
loads, lintian, and the unpacked program. The package is installed into the
real system only on a throwaway machine that says so (KESTRELPIX_THROWAWAY_MACHINE=1,
which CI sets), as root, and when no kestrelpix package is installed already:
anywhere else it would replace a developer's own copy.

usage: tst_package.py BUILD_DIR VERSION
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

from copyrightcheck import check_copyright

BUILD, VERSION = sys.argv.pop(1), sys.argv.pop(1)


def run(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, **kw)


def no_display_env():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def package_of(library):
    """The package that ships a library file, under any of the names a merged /usr gives it."""
    real = os.path.join(os.path.dirname(library), os.path.basename(os.path.realpath(library)))
    for path in (library, real):
        for name in (path, re.sub(r"^/usr/", "/", path), "/usr" + path):
            owner = run("dpkg", "-S", name)
            if owner.returncode == 0:
                return owner.stdout.split(":")[0]
    raise AssertionError("no package ships " + library)


def alternatives(field):
    """A Depends-style field as a list of sets of package names."""
    return [{re.sub(r"\s*\(.*\)", "", alt).strip() for alt in group.split("|")}
            for group in field.split(",") if group.strip()]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        out = os.path.join(cls.scratch.name, "out")
        made = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out)
        if made.returncode != 0:
            raise RuntimeError(made.stdout + made.stderr)
        cls.deb = glob.glob(os.path.join(out, "*.deb"))[0]
        cls.root = os.path.join(cls.scratch.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name, check=True).stdout.strip()

    def test_name_and_version(self):
        self.assertEqual(os.path.basename(self.deb), "kestrelpix_%s_amd64.deb" % VERSION)
        self.assertEqual((self.field("Package"), self.field("Version")), ("kestrelpix", VERSION))

    def test_depends_on_the_package_of_every_library_the_program_loads(self):
        depends = alternatives(self.field("Depends"))
        needed = re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", os.path.join(self.root, "usr/bin/kestrelpix"),
                                                   check=True).stdout)
        self.assertIn("libQt5Widgets.so.5", needed)
        for soname in needed:
            with self.subTest(soname=soname):
                path = run("ldconfig", "-p", check=True).stdout
                found = re.search(r"^\s*%s \(.*x86-64.*\) => (\S+)$" % re.escape(soname), path, re.M)
                self.assertIsNotNone(found)
                owner = package_of(found.group(1))
                self.assertTrue(any(owner in group for group in depends), (owner, depends))

    def test_tray_and_credential_store_are_recommended_not_required(self):
        recommends = alternatives(self.field("Recommends"))
        self.assertTrue(any("gnome-keyring" in g and "kwalletmanager" in g for g in recommends), recommends)
        self.assertTrue(any("gnome-shell-extension-appindicator" in g and "plasma-workspace" in g
                            for g in recommends), recommends)
        depends = set().union(*alternatives(self.field("Depends")))
        self.assertFalse(depends & {"gnome-keyring", "kwalletmanager", "plasma-workspace"})

    def test_wayland_parts_are_recommended_and_every_recommendation_exists(self):
        recommends = alternatives(self.field("Recommends"))
        self.assertIn({"qtwayland5"}, recommends)
        self.assertIn({"xdg-desktop-portal"}, recommends)
        self.assertTrue(any({"xdg-desktop-portal-gnome", "xdg-desktop-portal-kde", "xdg-desktop-portal-wlr"} <= g
                            for g in recommends), recommends)
        # Every alternative is a package the distribution knows.
        for package in sorted(set().union(*recommends)):
            with self.subTest(package=package):
                self.assertEqual(run("apt-cache", "show", package).returncode, 0, package)

    def test_lintian_finds_no_errors(self):
        checked = run("lintian", "--fail-on", "error", self.deb)
        print(checked.stdout, end="")
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_unpacked_files(self):
        for path in ("usr/bin/kestrelpix", "usr/share/applications/kestrelpix.desktop",
                     "usr/share/applications/kestrelpix-screenshot.desktop",
                     "usr/share/icons/hicolor/256x256/apps/kestrelpix.png",
                     "usr/share/man/man1/kestrelpix.1.gz", "usr/share/doc/kestrelpix/copyright"):
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.root, path)))
        with open(os.path.join(self.root, "usr/share/applications/kestrelpix-screenshot.desktop")) as f:
            self.assertIn("Exec=/usr/bin/kestrelpix", f.read().splitlines())
        self.assertNotIn(".debug_info", run("objdump", "-h", os.path.join(self.root, "usr/bin/kestrelpix")).stdout)

    def test_copyright_is_machine_readable_gpl(self):
        check_copyright(self, os.path.join(self.root, "usr/share/doc/kestrelpix/copyright"))
        self.assertTrue(self.field("Maintainer").startswith("kestrelpix developers <"))

    def test_metainfo_is_shipped_and_valid(self):
        folder = os.path.join(self.root, "usr/share/metainfo")
        (name,) = os.listdir(folder)
        checked = run("appstreamcli", "validate", "--no-net", "--pedantic", os.path.join(folder, name))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_depends_and_recommends_install_on_a_clean_debian_12(self):
        """apt resolves the package against Debian's archive as it would on a
        machine with nothing installed (an empty dpkg status): every Depends
        group and one choice of every Recommends group must be installable.
        It reads the package lists apt already holds, so it needs no network."""
        release = run("apt-cache", "policy").stdout
        if "n=bookworm" not in release:
            self.skipTest("apt knows no Debian 12 (bookworm) archive here")
        with tempfile.TemporaryDirectory() as state:
            status = os.path.join(state, "status")
            open(status, "w").close()
            resolved = run("apt-get", "install", "--simulate", "--quiet",
                           "-o", "Dir::State::status=" + status,
                           "-o", "Debug::NoLocking=1",
                           "-o", "APT::Install-Recommends=true",
                           os.path.abspath(self.deb),
                           env=dict(os.environ, LC_ALL="C"), timeout=500)
        self.assertEqual(resolved.returncode, 0, resolved.stdout[-3000:] + resolved.stderr)
        installed = set(re.findall(r"^Inst (\S+) ", resolved.stdout, re.M))
        self.assertIn("kestrelpix", installed)
        for field in ("Depends", "Recommends"):
            for group in alternatives(self.field(field)):
                with self.subTest(field=field, group=sorted(group)):
                    self.assertTrue(group & installed, "none of %s would be installed" % sorted(group))

    def test_unpacked_program_without_a_display_says_so(self):
        env = {k: v for k, v in no_display_env().items() if k != "QT_QPA_PLATFORM"}
        shown = run(os.path.join(self.root, "usr/bin/kestrelpix"), env=env, timeout=30)
        self.assertEqual((shown.returncode, shown.stdout, shown.stderr),
                         (1, "", "kestrelpix needs a graphical session: no X11 or Wayland display found\n"))

    def test_unpacked_program_tells_its_version_without_a_display(self):
        shown = run(os.path.join(self.root, "usr/bin/kestrelpix"), "--version", env=no_display_env(), timeout=30)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn(VERSION, shown.stdout)

    def test_real_install_and_removal(self):
        if os.environ.get("KESTRELPIX_THROWAWAY_MACHINE") != "1":
            self.skipTest("not a throwaway machine (KESTRELPIX_THROWAWAY_MACHINE=1 is unset)")
        if os.geteuid() != 0:
            self.skipTest("needs root")
        if run("dpkg-query", "-W", "kestrelpix").returncode == 0:
            self.skipTest("a kestrelpix package is installed already")
        installed = run("dpkg", "-i", self.deb)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        try:
            self.assertEqual(run("dpkg-query", "-W", "-f", "${Status}", "kestrelpix").stdout, "install ok installed")
            shown = run("/usr/bin/kestrelpix", "--version", env=no_display_env(), timeout=30)
            self.assertIn(VERSION, shown.stdout)
            self.assertEqual(run("desktop-file-validate", "/usr/share/applications/kestrelpix.desktop").stdout, "")
            env = {k: v for k, v in no_display_env().items() if k != "QT_QPA_PLATFORM"}
            started = run("/usr/bin/kestrelpix", env=env, timeout=30)
            self.assertEqual((started.returncode, started.stderr),
                             (1, "kestrelpix needs a graphical session: no X11 or Wayland display found\n"))
        finally:
            purged = run("dpkg", "--purge", "kestrelpix")
        self.assertEqual(purged.returncode, 0, purged.stderr)
        self.assertFalse(os.path.exists("/usr/bin/kestrelpix"))
        self.assertFalse(os.path.exists("/usr/share/applications/kestrelpix.desktop"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
