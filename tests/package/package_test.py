#!/usr/bin/env python3
"""The Debian package, built with cpack from this build tree.

The package is made once into a temporary folder; its control fields, its
file list and the files themselves are checked from the .deb and from its
contents unpacked there, whose programs are run in place (the helper
programs must be found in libexec relative to clipvane-tool, wherever the
tree lies). As root, the package is then installed with dpkg, used, and
removed again; that part is skipped when the package or any of its files is
already on this machine, so that nobody's own install is touched.

usage: package_test.py BUILD_DIR VERSION
"""

import fcntl
import glob
import gzip
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

BUILD = None  # set from the command line
APP_ID = "com.quorvane.clipvane"
VERSION = None  # the project's version, from the command line
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

PROGRAMS = ["usr/bin/clipvane", "usr/bin/clipvane-tool",
            "usr/libexec/clipvane/clipvane-download",
            "usr/libexec/clipvane/clipvane-fetch-page",
            "usr/libexec/clipvane/clipvane-find-media"]
DATA = (["usr/share/applications/%s.desktop" % APP_ID,
         "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
         "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
         "usr/share/man/man1/clipvane.1.gz",
         "usr/share/man/man1/clipvane-tool.1.gz",
         "usr/share/doc/clipvane/copyright",
         "usr/share/doc/clipvane/changelog.gz"]
        + ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES])

# Libraries the programs link, as package names; shlibdeps must have found them.
LIBRARY_PACKAGES = ["libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                    "libqt6network6", "libqt6webenginecore6", "libqt6dbus6", "libjpeg62-turbo",
                    "libssl3"]

# dpkg -i of two test runs at once would fight; the second waits here.
LOCK_FILE = os.path.join("/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir(),
                         "clipvane-package-test.lock")


def run(args, timeout=60, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def headless_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra)
    return env


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def package_status():
    return run(["dpkg-query", "-W", "-f=${db:Status-Status}", "clipvane"]).stdout


def check_companions(test, tool):
    """Both commands pass the tool's own check and are refused by the companion
    (status 2); a companion that is not found gives status 1."""
    for args, usage in [(["download", "--no-such-option", "out", "http://x"], "download"),
                        (["fetch-page", "--quality", "9", "http://x"], "fetch-page")]:
        out = run([tool] + args, env=headless_env(QT_QPA_PLATFORM="offscreen"))
        test.assertEqual(out.returncode, 2, out.stderr)
        test.assertIn("usage: clipvane-tool " + usage, out.stderr)


TMP = None  # the folder the package is made in
DEB = None
UNPACKED = None  # the package's files, unpacked in TMP


def setUpModule():
    global TMP, DEB, UNPACKED
    TMP = tempfile.mkdtemp(prefix="clipvane-package-")
    try:
        made = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", TMP],
                   timeout=150)
        debs = glob.glob(os.path.join(TMP, "*.deb"))
        if made.returncode != 0 or len(debs) != 1:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        DEB = debs[0]
        UNPACKED = os.path.join(TMP, "root")
        out = run(["dpkg-deb", "--extract", DEB, UNPACKED])
        if out.returncode != 0:
            raise AssertionError("dpkg-deb --extract failed:\n" + out.stderr)
    except BaseException:
        shutil.rmtree(TMP, ignore_errors=True)  # tearDownModule does not run now
        raise


def tearDownModule():
    shutil.rmtree(TMP, ignore_errors=True)


def depends_names(field):
    """Package names of a Depends line (alternatives flattened, versions dropped)."""
    names = set()
    for part in re.split(r"[,|]", field):
        part = part.strip()
        if part:
            names.add(part.split()[0])
    return names


class Package(unittest.TestCase):
    def field(self, name):
        out = run(["dpkg-deb", "--field", DEB, name])
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    @staticmethod
    def unpacked(path):
        return os.path.join(UNPACKED, path)

    def test_file_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(DEB), "clipvane_%s_%s.deb" % (VERSION, arch))
        self.assertEqual(self.field("Package"), "clipvane")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(self.field("Section"), "video")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        description = self.field("Description").split("\n")
        self.assertEqual(description[0], "download videos from video-sharing sites and convert them")
        self.assertGreater(len(description), 2, "no long description")
        for line in description[1:]:
            self.assertTrue(line.startswith(" "), repr(line))
            self.assertLessEqual(len(line), 80, repr(line))

    def test_dependencies_come_from_the_libraries_plus_ffmpeg(self):
        depends = depends_names(self.field("Depends"))
        for name in ["ffmpeg"] + LIBRARY_PACKAGES:
            self.assertIn(name, depends)
        self.assertIn("fonts-wqy-microhei", depends_names(self.field("Recommends")))
        # Library dependencies carry a lowest version, as shlibdeps gives them.
        self.assertRegex(self.field("Depends"), r"libqt6core6 \(>= [^)]+\)")

    def test_contents_are_the_desktop_layout_and_nothing_else(self):
        out = run(["dpkg-deb", "--contents", DEB])
        self.assertEqual(out.returncode, 0, out.stderr)
        files = {}
        for line in out.stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            if not mode.startswith("d"):
                files[path[2:]] = (mode, owner)  # "./usr/..." -> "usr/..."
        self.assertEqual(sorted(files), sorted(PROGRAMS + DATA))
        for path, (mode, owner) in files.items():
            self.assertEqual(owner, "root/root", path)
            self.assertEqual(mode, "-rwxr-xr-x" if path in PROGRAMS else "-rw-r--r--", path)

    def test_programs_are_stripped(self):
        for path in PROGRAMS:
            out = run(["readelf", "-S", "-W", self.unpacked(path)])
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertNotIn(".debug_info", out.stdout, path)
            self.assertNotIn(".symtab", out.stdout, path)

    def test_desktop_entry_names_the_program_and_an_installed_icon(self):
        entry = self.unpacked("usr/share/applications/%s.desktop" % APP_ID)
        check = run(["desktop-file-validate", entry])
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertNotIn("error:", check.stdout + check.stderr)
        with open(entry, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f
                        if "=" in line and not line.startswith("#"))
        self.assertEqual(keys["Exec"], "clipvane")
        self.assertEqual(keys["Categories"], "AudioVideo;Video;Network;")
        self.assertTrue(os.path.exists(self.unpacked(
            "usr/share/icons/hicolor/scalable/apps/%s.svg" % keys["Icon"])))

    def test_metainfo_is_valid_and_launches_the_desktop_entry(self):
        path = self.unpacked("usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        check = run(["appstreamcli", "validate", "--no-net", path])
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        root = ET.parse(path).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual(root.find("releases/release").get("version"), VERSION)

    def test_icons_have_the_size_their_folder_names(self):
        for size in ICON_SIZES:
            path = self.unpacked("usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
            self.assertEqual(png_size(path), (size, size), path)
        svg = ET.parse(self.unpacked("usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID))
        self.assertEqual(svg.getroot().get("viewBox"), "0 0 256 256")

    def render_manual(self, page):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        # Wide enough that no line wraps; a pipe gets plain text.
        out = run(["man", "--warnings", "-E", "UTF-8", "-l",
                   self.unpacked("usr/share/man/man1/" + page)], env=dict(os.environ, MANWIDTH="250"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr, "", page)  # groff's warnings
        return out.stdout

    def test_manual_pages_format_without_warnings(self):
        for page in ["clipvane.1.gz", "clipvane-tool.1.gz"]:
            self.assertIn("SYNOPSIS", self.render_manual(page))

    def test_tool_manual_shows_each_command_as_the_tool_does(self):
        usage = run([self.unpacked("usr/bin/clipvane-tool")], env=headless_env())
        self.assertEqual(usage.returncode, 2)
        commands = re.findall(r"^\s+clipvane-tool (\S.*?)(?:\s+\(.*\))?$", usage.stderr, re.M)
        self.assertGreater(len(commands), 5, usage.stderr)
        lines = {line.strip() for line in self.render_manual("clipvane-tool.1.gz").splitlines()}
        for command in commands:
            self.assertIn(command, lines)

    def test_unpacked_programs_run_where_they_lie(self):
        version = run([self.unpacked("usr/bin/clipvane"), "--version"], env=headless_env())
        self.assertEqual((version.returncode, version.stdout), (0, "Clipvane %s\n" % VERSION))
        check_companions(self, self.unpacked("usr/bin/clipvane-tool"))


class Installed(unittest.TestCase):
    """dpkg -i, use, dpkg -r: as root only, and never over an existing install."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("not root: the package is not installed (dpkg -i needs root)")
        cls.lock = open(LOCK_FILE, "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        status = package_status()
        present = [p for p in PROGRAMS + DATA if os.path.lexists("/" + p)]
        if status not in ("", "not-installed") or present:
            cls.lock.close()
            raise unittest.SkipTest("clipvane is already on this machine (%s): left as it is"
                                    % (status or ", ".join(present)))
        cls.installing = False

    @classmethod
    def tearDownClass(cls):
        # Whatever failed above, what this test installed goes again.
        if cls.installing and package_status() not in ("", "not-installed"):
            run(["dpkg", "--purge", "clipvane"], timeout=120)
        cls.lock.close()

    def dpkg(self, *args):
        # Another package tool (apt, someone's dpkg) may hold dpkg's lock for a while.
        for _ in range(60):
            out = run(["dpkg"] + list(args), timeout=120)
            if out.returncode == 0 or "lock" not in out.stderr:
                return out
            time.sleep(2)
        return out

    def test_install_use_and_remove(self):
        listed = run(["dpkg-deb", "--contents", DEB]).stdout
        files = ["/" + line.split(None, 5)[5][2:] for line in listed.splitlines()
                 if not line.startswith("d")]

        type(self).installing = True
        out = self.dpkg("-i", DEB)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(package_status(), "installed")

        version = run(["/usr/bin/clipvane", "--version"], env=headless_env())
        self.assertEqual((version.returncode, version.stdout), (0, "Clipvane %s\n" % VERSION))
        ext = run(["/usr/bin/clipvane-tool", "preset-ext", "Microsoft WAV (WAV)"], env=headless_env())
        self.assertEqual((ext.returncode, ext.stdout), (0, ".wav\n"))
        check_companions(self, "/usr/bin/clipvane-tool")
        self.check_settings_go_to_the_config_folder()
        self.check_root_writes_nothing_beside_the_program()

        out = self.dpkg("-r", "clipvane")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn(package_status(), ("", "not-installed"))
        self.assertEqual([f for f in files if os.path.lexists(f)], [])
        for folder in ["/usr/libexec/clipvane", "/usr/share/doc/clipvane"]:
            self.assertFalse(os.path.exists(folder), folder)

    def check_settings_go_to_the_config_folder(self):
        """A user who cannot write /usr/bin gets settings in $XDG_CONFIG_HOME.

        The program makes that folder when it starts, before its window is up;
        root could write /usr/bin, so it runs as nobody.
        """
        user = pwd.getpwnam("nobody")
        home = tempfile.mkdtemp(prefix="clipvane-nobody-")
        try:
            for sub in ["", "run"]:
                os.makedirs(os.path.join(home, sub), exist_ok=True)
                os.chown(os.path.join(home, sub), user.pw_uid, user.pw_gid)
                os.chmod(os.path.join(home, sub), 0o700)
            env = headless_env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "cfg"),
                               XDG_RUNTIME_DIR=os.path.join(home, "run"),
                               QT_QPA_PLATFORM="offscreen", CLIPVANE_TRACE="1")
            env.pop("CLIPVANE_SETTINGS_DIR", None)
            program = subprocess.Popen(
                ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                 "--clear-groups", "/usr/bin/clipvane"],
                env=env, cwd=home, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                first = self.read_line(program, 60)
            finally:
                program.send_signal(signal.SIGTERM)
                _, err = program.communicate(timeout=30)
            self.assertEqual(first, "ready\n", err)
            self.assertTrue(os.path.isdir(os.path.join(home, "cfg", "clipvane")))
            self.assertFalse(os.path.exists("/usr/bin/settings.ini"))
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def check_root_writes_nothing_beside_the_program(self):
        """Root can write /usr/bin, yet the installed program keeps out of it.

        Started as root with a home of its own, it makes its settings folder in
        $XDG_CONFIG_HOME and nothing new appears in /usr/bin.
        """
        home = tempfile.mkdtemp(prefix="clipvane-root-")
        try:
            os.makedirs(os.path.join(home, "run"), mode=0o700)
            before = sorted(os.listdir("/usr/bin"))
            env = headless_env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "cfg"),
                               XDG_RUNTIME_DIR=os.path.join(home, "run"),
                               QT_QPA_PLATFORM="offscreen", CLIPVANE_TRACE="1")
            env.pop("CLIPVANE_SETTINGS_DIR", None)
            program = subprocess.Popen(["/usr/bin/clipvane"], env=env, cwd=home, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            try:
                first = self.read_line(program, 60)
            finally:
                program.send_signal(signal.SIGTERM)
                _, err = program.communicate(timeout=30)
            self.assertEqual(first, "ready\n", err)
            self.assertTrue(os.path.isdir(os.path.join(home, "cfg", "clipvane")))
            self.assertEqual(sorted(os.listdir("/usr/bin")), before, "the program wrote beside itself")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    @staticmethod
    def read_line(process, seconds):
        # readline blocks; a timer ends the program if the line never comes.
        timer = threading.Timer(seconds, process.kill)
        timer.start()
        try:
            return process.stdout.readline()
        finally:
            timer.cancel()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
