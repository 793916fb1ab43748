#!/usr/bin/env python3
"""The installed layout and the Debian package.

  test_install.py BUILD_DIR SOURCE_DIR VERSION APP_ID CMAKE CPACK

Installs the build into a temporary prefix, checks the files there, runs
every program from there (the program offscreen, with HOME and the XDG
folders in a temporary folder), validates the desktop entry and the
AppStream metadata, then builds the .deb and checks its contents and its
lintian report. A validator that is not installed is skipped, with a note.
"""
import gzip
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = SOURCE = VERSION = APP_ID = CMAKE = CPACK = None
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
PREFIX = None  # installed once for all cases
_tmp = None


def built_tools():
    """The command-line programs of the build that users get."""
    binary = os.path.join(BUILD, "bin")
    return sorted(n for n in os.listdir(binary)
                  if n.startswith("pellamy-") and os.access(os.path.join(binary, n), os.X_OK))


def programs():
    return ["pellamy"] + built_tools()


def expected_files():
    """Installed paths relative to the prefix."""
    files = ["bin/" + p for p in programs()]
    files += ["share/man/man1/%s.1.gz" % p for p in programs()]
    files += ["share/pellamy/help/" + n for n in os.listdir(os.path.join(SOURCE, "src/app/help"))]
    files += ["share/applications/%s.desktop" % APP_ID,
              "share/metainfo/%s.metainfo.xml" % APP_ID,
              "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
              "share/doc/pellamy/copyright",
              "share/doc/pellamy/changelog.gz"]
    files += ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES]
    return files


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def tool(name):
    return shutil.which(name)


def setUpModule():
    global PREFIX, _tmp
    _tmp = tempfile.TemporaryDirectory(prefix="pellamy-install-")
    PREFIX = os.path.join(_tmp.name, "prefix")
    p = subprocess.run([CMAKE, "--install", BUILD, "--prefix", PREFIX], capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + p.stdout + p.stderr)


def tearDownModule():
    _tmp.cleanup()


class Layout(unittest.TestCase):
    def test_every_file_is_installed(self):
        missing = [f for f in expected_files() if not os.path.isfile(os.path.join(PREFIX, f))]
        self.assertEqual(missing, [])
        for p in programs():
            self.assertTrue(os.access(os.path.join(PREFIX, "bin", p), os.X_OK), p)

    def test_nothing_beside_the_programs_but_programs(self):
        # Neither a data folder nor a settings file: the installed copy uses
        # the user's folders.
        self.assertEqual(sorted(os.listdir(os.path.join(PREFIX, "bin"))), programs())

    def test_icons_have_their_sizes(self):
        for s in ICON_SIZES:
            path = os.path.join(PREFIX, "share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID))
            self.assertEqual(png_size(path), (s, s))
        with open(os.path.join(PREFIX, "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID)) as f:
            self.assertIn("<svg", f.read())

    def test_entry_and_metadata_name_the_program_and_version(self):
        with open(os.path.join(PREFIX, "share/applications/%s.desktop" % APP_ID)) as f:
            entry = f.read().splitlines()
        self.assertIn("Exec=pellamy", entry)
        self.assertIn("Icon=" + APP_ID, entry)
        with open(os.path.join(PREFIX, "share/metainfo/%s.metainfo.xml" % APP_ID)) as f:
            meta = f.read()
        self.assertIn("<id>%s</id>" % APP_ID, meta)
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, meta)
        self.assertIn('<release version="%s"' % VERSION, meta)
        for p in programs():
            with gzip.open(os.path.join(PREFIX, "share/man/man1/%s.1.gz" % p), "rt") as f:
                page = f.read()
            self.assertTrue(page.startswith(".TH "), p)
            self.assertIn('"Pellamy %s"' % VERSION, page)

    def test_validators(self):
        desktop = os.path.join(PREFIX, "share/applications/%s.desktop" % APP_ID)
        meta = os.path.join(PREFIX, "share/metainfo/%s.metainfo.xml" % APP_ID)
        if tool("desktop-file-validate"):
            p = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))
        else:
            print("desktop-file-validate not installed: not run", file=sys.stderr)
        if tool("appstreamcli"):
            p = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", meta],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            # Only the verdict, no remark of any kind.
            remarks = [l for l in p.stdout.splitlines() if l.strip() and not l.startswith("✔")
                       and "Validation was successful" not in l]
            self.assertEqual(remarks, [], p.stdout)
        else:
            print("appstreamcli not installed: not run", file=sys.stderr)


class Programs(unittest.TestCase):
    def test_help_and_version_on_standard_output(self):
        for p in programs():
            exe = os.path.join(PREFIX, "bin", p)
            r = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s %s\n" % (p, VERSION), ""), p)
            r = subprocess.run([exe, "--help"], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, p)
            self.assertTrue(r.stdout.startswith("usage:"), p)
            self.assertIn(p + " ", r.stdout)
            self.assertEqual(r.stderr, "", p)

    def start(self, env):
        home = os.path.join(self.tmp.name, "home")
        run = os.path.join(self.tmp.name, "run")
        os.makedirs(home)
        os.makedirs(run, mode=0o700)
        full = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "DISPLAY"}
        full.update({"HOME": home, "XDG_RUNTIME_DIR": run, "QT_QPA_PLATFORM": "offscreen"})
        full.update(env)
        return home, subprocess.Popen([os.path.join(PREFIX, "bin", "pellamy")], env=full,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def wait_for(self, proc, paths):
        deadline = time.time() + 60
        while time.time() < deadline:
            if all(os.path.exists(p) for p in paths):
                return
            if proc.poll() is not None:
                break
            time.sleep(0.2)
        self.fail("%s not made; program output:\n%s" % (
            [p for p in paths if not os.path.exists(p)], self.stop(proc)))

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        return out.decode("utf-8", "replace")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="pellamy-run-")

    def tearDown(self):
        self.tmp.cleanup()

    def check_first_start(self, data, config, home):
        for folder in (data, config):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
        self.assertTrue(os.path.isfile(os.path.join(data, "note.dat")))
        # The entry that starts it with the session names the installed program.
        with open(os.path.join(home, ".config/autostart/pellamy.desktop")) as f:
            entry = f.read().splitlines()
        self.assertIn('Exec="%s"' % os.path.realpath(os.path.join(PREFIX, "bin", "pellamy")), entry)
        self.assertIn("Icon=" + APP_ID, entry)
        # Nothing was written beside the program.
        self.assertEqual(sorted(os.listdir(os.path.join(PREFIX, "bin"))), programs())

    def test_first_start_uses_the_home_folders(self):
        home, proc = self.start({})
        data = os.path.join(home, ".local/share/pellamy/data")
        config = os.path.join(home, ".config/pellamy")
        try:
            self.wait_for(proc, [os.path.join(data, "contact.dat"), config,
                                 os.path.join(home, ".config/autostart/pellamy.desktop")])
        finally:
            self.stop(proc)
        self.check_first_start(data, config, home)

    def test_first_start_uses_the_xdg_folders(self):
        xdg = os.path.join(self.tmp.name, "xdg")
        home, proc = self.start({"XDG_DATA_HOME": xdg + "/data", "XDG_CONFIG_HOME": xdg + "/config"})
        data = os.path.join(xdg, "data/pellamy/data")
        config = os.path.join(xdg, "config/pellamy")
        try:
            self.wait_for(proc, [os.path.join(data, "contact.dat"), config])
        finally:
            self.stop(proc)
        self.assertFalse(os.path.exists(os.path.join(home, ".local")))
        self.assertTrue(os.path.isfile(os.path.join(xdg, "config/autostart/pellamy.desktop")))


class Package(unittest.TestCase):
    """The .deb that scripts/package.sh makes."""

    @classmethod
    def setUpClass(cls):
        if not (tool("dpkg-deb") and tool("dpkg-shlibdeps")):
            raise unittest.SkipTest("dpkg-deb or dpkg-shlibdeps not installed")
        cls.tmp = tempfile.TemporaryDirectory(prefix="pellamy-deb-")
        p = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                            "-B", cls.tmp.name], capture_output=True, text=True, timeout=300)
        if p.returncode != 0:
            raise RuntimeError("cpack failed:\n" + p.stdout + p.stderr)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        cls.deb = os.path.join(cls.tmp.name, "pellamy_%s_%s.deb" % (VERSION, arch))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_contents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True, check=True).stdout
        entries = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            entries[fields[5].split(" -> ")[0]] = fields
        for f in expected_files():
            self.assertIn("./usr/" + f, entries)
            self.assertEqual(entries["./usr/" + f][1], "root/root", f)
        self.assertEqual([e for e in entries if not e.startswith("./usr/") and e != "./"], [])

    def test_control_fields(self):
        def field(name):
            return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True).stdout.strip()
        self.assertEqual(field("Package"), "pellamy")
        self.assertEqual(field("Version"), VERSION)
        depends = field("Depends")
        for lib in ("libqt6widgets6", "libsqlite3-0", "zlib1g", "libc6"):
            self.assertIn(lib, depends)
        self.assertIn("fonts-wine", field("Recommends"))

    def test_lintian_reports_no_error(self):
        if not tool("lintian"):
            self.skipTest("lintian not installed")
        p = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True, text=True,
                           timeout=600)
        errors = [l for l in p.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], p.stdout + p.stderr)


if __name__ == "__main__":
    BUILD, SOURCE, VERSION, APP_ID, CMAKE, CPACK = sys.argv[1:7]
    del sys.argv[1:7]
    unittest.main(verbosity=2)
