#!/usr/bin/env python3
"""pellamy-archive against the independent reader and writer of archive_ref.py.

  test_archive_tool.py PELLAMY-ARCHIVE

Archives the tool writes are read back by archive_ref and compared with the
sources (and with what archive_ref writes for the same files, byte for byte);
archives archive_ref writes are restored and listed by the tool; damaged and
hostile archives must fail with a message and write nothing outside the
target directory.
"""
import fcntl
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_ref as ref  # noqa: E402

TOOL = None
# The tools run as on a machine without a display or a platform plugin.
for _name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
    os.environ.pop(_name, None)
# An even number of seconds: DOS date-times keep two-second steps.
STAMP = time.mktime((2021, 6, 15, 10, 20, 30, 0, 0, -1))


def run(*args, file_limit=None):
    """Runs the tool; with file_limit, writing beyond that many bytes into
    any one file fails as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, encoding="utf-8", errors="replace",
                       timeout=60, preexec_fn=limit if file_limit else None)
    return p.returncode, p.stdout, p.stderr


def snapshot(top):
    """Everything below top, hidden files and links included (not followed)."""
    out = {}
    for d, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, top)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("folder",)
            else:
                out[rel] = ("file", pathlib.Path(p).read_bytes(), os.stat(p).st_mtime_ns)
    return out


def text_bytes(n, seed):
    rnd = random.Random(seed)
    words = [b"smith", b"main street", b"0421 555 010", b"springfield", b"\x00\x00\x01", b"note"]
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + b"\t"
    return bytes(out[:n])


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


# name -> contents; sizes cover empty, short, exactly one block, block + 1,
# several blocks of text and of incompressible data.
FILES = {
    "empty.dat": b"",
    "short.dat": b"abc",
    "Mixed.TXT": text_bytes(5000, 1),
    "block.dat": text_bytes(16384, 2),
    "blockplus.dat": text_bytes(16385, 3),
    "table.dat": text_bytes(70000, 4),
    "random.bin": random_bytes(50000, 5),
}


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellamy-archive-test")
        self.src = os.path.join(self.tmp, "src")
        os.mkdir(self.src)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def fresh(self):
        self.tearDown()
        self.setUp()

    def make(self, names):
        paths = []
        for n in names:
            p = os.path.join(self.src, n)
            with open(p, "wb") as f:
                f.write(FILES[n])
            os.utime(p, (STAMP, STAMP))
            paths.append(p)
        return paths

    def assertRestored(self, target, names):
        got = sorted(os.listdir(target))
        self.assertEqual(got, sorted(n.lower() for n in names))
        for n in names:
            p = os.path.join(target, n.lower())
            with open(p, "rb") as f:
                self.assertEqual(f.read(), FILES[n], n)
            self.assertEqual(ref.dos_from_time(os.stat(p).st_mtime), ref.dos_from_time(STAMP), n)

    def files_outside(self, *allowed):
        found = []
        for d, _dirs, files in os.walk(self.tmp):
            for f in files:
                p = os.path.join(d, f)
                if not any(p.startswith(os.path.join(self.tmp, a) + os.sep) for a in allowed):
                    found.append(p)
        return found


# (case, files, tool options, archive_ref write options)
CASES = [
    ("one text file", ["Mixed.TXT"], [], {}),
    ("empty title and empty file", ["empty.dat"], [], {}),
    ("titled, all sizes", list(FILES), ["--title", "Weekly Backup"], {"title": b"Weekly Backup"}),
    ("level none", ["short.dat", "table.dat", "random.bin"], ["--level", "none"], {"level": 0}),
    ("level default", ["table.dat", "random.bin"], ["--level", "default"], {"level": -1}),
    ("level max", ["block.dat", "blockplus.dat"], ["--level", "max"], {"level": 9}),
    ("three volumes", ["table.dat", "random.bin", "short.dat"], ["--volume-size", "40000"],
     {"volume_size": 40000}),
    ("three volumes, one thread", ["table.dat", "random.bin", "short.dat"], ["--volume-size", "40000", "--threads", "1"],
     {"volume_size": 40000}),
    ("all sizes, three threads", list(FILES), ["--threads", "3"], {}),
    ("file list", ["short.dat", "Mixed.TXT", "empty.dat"], ["--file-list"], {"file_list": True}),
    ("file list over volumes", ["random.bin", "table.dat"], ["--file-list", "--volume-size", "36000"],
     {"file_list": True, "volume_size": 36000}),
]


def volumes_of(path):
    out = [path]
    root = os.path.splitext(path)[0]
    k = 2
    while os.path.exists("%s.%03d" % (root, k)):
        out.append("%s.%03d" % (root, k))
        k += 1
    return out


class ToolWritesReferenceReads(Fixture):
    def test_backup(self):
        for case, names, opts, ref_opts in CASES:
            with self.subTest(case):
                self.fresh()
                paths = self.make(names)
                arc = os.path.join(self.tmp, "out", "tool.bak")
                os.mkdir(os.path.dirname(arc))
                rc, _out, err = run("backup", *opts, arc, *paths)
                self.assertEqual((rc, err), (0, ""))

                got = ref.read_archive(arc)
                self.assertEqual(got["title"], ref_opts.get("title", b"").decode())
                self.assertEqual(got["file_count"], len(names))
                entries = list(got["entries"])
                if ref_opts.get("file_list"):
                    fl = entries.pop(0)
                    self.assertEqual(fl["name"], "FILE:LIST")
                    expected = b"".join(b"%s\t%d=%d\r\n" % (p.lower().encode(), ref.signed32(ref.dos_from_time(STAMP)),
                                                            len(FILES[n])) for n, p in zip(names, paths))
                    self.assertEqual(fl["_data"], expected)
                    self.assertEqual(got["total_size"], sum(len(FILES[n]) for n in names) + len(expected))
                else:
                    self.assertEqual(got["total_size"], sum(len(FILES[n]) for n in names))
                self.assertEqual([e["name"] for e in entries], [p.lower() for p in paths])
                for n, e in zip(names, entries):
                    self.assertEqual(e["_data"], FILES[n], n)
                    self.assertEqual(e["date"], ref.dos_from_time(STAMP), n)
                if "volume_size" in ref_opts:
                    self.assertGreaterEqual(got["volumes"], 3)
                    for v in volumes_of(arc):
                        self.assertLessEqual(os.path.getsize(v), ref_opts["volume_size"], v)

                # The same files written by the reference: the same bytes in
                # every volume (the FILE:LIST entry's own date aside).
                mine = os.path.join(self.tmp, "ref", "ref.bak")
                os.mkdir(os.path.dirname(mine))
                ref.write_archive(mine, [(p, None) for p in paths], **ref_opts)
                a, b = volumes_of(arc), volumes_of(mine)
                self.assertEqual(len(a), len(b))
                for va, vb in zip(a, b):
                    da, db = pathlib.Path(va).read_bytes(), pathlib.Path(vb).read_bytes()
                    if ref_opts.get("file_list") and va == arc:
                        at = 4 + len(ref_opts.get("title", b"")) + 8 + 4 + 9
                        da, db = da[:at] + da[at + 4:], db[:at] + db[at + 4:]
                    self.assertEqual(da, db, "volume %s differs" % os.path.basename(va))

                # The tool lists what the reference read.
                rc, out, err = run("list", arc)
                self.assertEqual((rc, err), (0, ""))
                lines = out.splitlines()
                self.assertIn("Files: %d" % len(names), lines)
                self.assertIn("Total size: %d" % got["total_size"], lines)
                rows = lines[lines.index("Name\tDate\tSize\tBlocks") + 1:]
                want = got["entries"]
                self.assertEqual([r.split("\t")[0] for r in rows], [e["name"] for e in want])
                self.assertEqual([int(r.split("\t")[2]) for r in rows], [e["size"] for e in want])
                self.assertEqual([int(r.split("\t")[3]) for r in rows],
                                 [e["compressed_blocks"] + e["stored_blocks"] for e in want])


# (case, files, archive_ref write options)
REF_CASES = [
    ("compressed blocks", list(FILES), {}),
    ("stored blocks", ["short.dat", "table.dat", "blockplus.dat"], {"stored": True}),
    ("level none", ["table.dat", "random.bin"], {"level": 0}),
    ("titled", ["Mixed.TXT"], {"title": b"x" * 300}),
    ("a file over three volumes", ["short.dat", "table.dat", "Mixed.TXT"], {"volume_size": 20000}),
    ("stored blocks over volumes", ["random.bin", "empty.dat"], {"volume_size": 17000, "stored": True}),
    ("file list", ["Mixed.TXT", "short.dat"], {"file_list": True}),
    ("file list over volumes", ["table.dat"], {"file_list": True, "volume_size": 20000}),
]


class ReferenceWritesToolRestores(Fixture):
    def test_restore(self):
        for case, names, opts in REF_CASES:
            with self.subTest(case):
                self.fresh()
                paths = self.make(names)
                arc = os.path.join(self.tmp, "arc", "ref.bak")
                os.mkdir(os.path.dirname(arc))
                ref.write_archive(arc, [(p, None) for p in paths], **opts)
                if "volume_size" in opts:
                    self.assertGreaterEqual(len(volumes_of(arc)), 3)
                for threads in ([], ["--threads", "1"], ["--threads", "3"]):
                    target = os.path.join(self.tmp, "target" + "".join(threads))
                    rc, _out, err = run("restore", *threads, arc, target)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertRestored(target, names)

                rc, out, err = run("list", arc)
                self.assertEqual((rc, err), (0, ""))
                got = ref.read_archive(arc)
                rows = out.splitlines()[5:]
                self.assertEqual(rows, ["%s\t%s\t%d\t%d" % (e["name"], time.strftime(
                    "%Y-%m-%d %H:%M:%S", time.localtime(ref.time_from_dos(e["date"]))), e["size"],
                    e["compressed_blocks"] + e["stored_blocks"]) for e in got["entries"]])

    def test_missing_volume_cancels(self):
        paths = self.make(["table.dat"])
        arc = os.path.join(self.tmp, "arc", "ref.bak")
        os.mkdir(os.path.dirname(arc))
        ref.write_archive(arc, [(p, None) for p in paths], volume_size=20000)
        os.unlink(volumes_of(arc)[2])
        for cmd in (["restore", arc, os.path.join(self.tmp, "target")], ["list", arc]):
            with self.subTest(cmd[0]):
                rc, _out, err = run(*cmd)
                self.assertNotEqual(rc, 0)
                self.assertIn("ref.003", err)

    def test_volume_naming_itself_ends(self):
        # The second volume continues "onto" itself: the restore must end.
        arc = os.path.join(self.tmp, "loop.bak")
        cont = struct.pack("<i", 12) + b"NEXT:DISK002"
        section = ref.MAGIC + struct.pack("<i", -1) + b"x" + struct.pack("<i", 0)
        with open(arc, "wb") as f:
            f.write(archive_bytes([(b"/a/x", [(-1, b"x")])], end=False) + cont)
        with open(os.path.join(self.tmp, "loop.002"), "wb") as f:
            f.write(section + cont)
        for cmd, text in ((["restore", arc, os.path.join(self.tmp, "target")], "Invalid archive type"),
                          (["list", arc], "continuation to volume 2 after volume 2")):
            with self.subTest(cmd[0]):
                rc, _out, err = run(*cmd)
                self.assertEqual(rc, 1)
                self.assertIn(text, err)


def archive_bytes(entries, title=b"", end=True):
    """A hand-made archive: entries are (name, date, [block length, bytes]...)."""
    out = struct.pack("<i", len(title)) + title + struct.pack("<ii", 0, len(entries))
    for name, blocks in entries:
        out += struct.pack("<i", len(name)) + name + struct.pack("<I", ref.dos_from_time(STAMP)) + ref.MAGIC
        for n, data in blocks:
            out += struct.pack("<i", n) + data
        out += struct.pack("<i", 0)
    return out + (struct.pack("<i", 0) if end else b"")


GOOD = zlib.compress(b"hello world" * 10, 1)
VALID = archive_bytes([(b"/a/one.dat", [(len(GOOD), GOOD)]), (b"/a/two.dat", [(-3, b"xyz")])])

# (case, archive bytes, restore succeeds, files expected in the target, listing
# succeeds): the listing writes nothing, so no name troubles it.
DAMAGED = [
    ("empty file", b"", False, [], False),
    ("truncated header", VALID[:6], False, [], False),
    ("negative title length", struct.pack("<i", -5) + VALID[4:], False, [], False),
    ("huge title length", struct.pack("<i", 0x7FFFFFFF) + VALID[4:], False, [], False),
    ("truncated between entries", VALID[:VALID.index(b"/a/two")-4], False, None, False),
    ("truncated inside a data section", VALID[:40], False, None, False),
    ("no end marker", VALID[:-4], False, None, False),
    ("wrong magic", VALID.replace(b"EC2\x00", b"EC3\x00", 1), False, None, False),
    ("block length 16385", archive_bytes([(b"/a/x", [(16385, b"\x00" * 16385)])]), False, None, False),
    ("block length 2^31-1", archive_bytes([(b"/a/x", [(0x7FFFFFFF, b"")])]), False, None, False),
    ("block length -2^31", archive_bytes([(b"/a/x", [(-0x80000000, b"")])]), False, None, False),
    ("negative name length", struct.pack("<iii", 0, 0, 1) + struct.pack("<i", -1), False, [], False),
    ("huge name length", struct.pack("<iii", 0, 0, 1) + struct.pack("<i", 0x7FFFFFF0) + b"abc", False, [], False),
    ("garbage block", archive_bytes([(b"/a/x", [(5, b"\x78\x9c\xff\xff\xff")])]), False, None, False),
    ("block inflating beyond 16384",
     archive_bytes([(b"/a/x", [(len(zlib.compress(b"\0" * 40000)), zlib.compress(b"\0" * 40000))])]), False, None, False),
    ("continuation to a missing volume", archive_bytes([(b"/a/x", [(-1, b"x")])], end=False)
     + struct.pack("<i", 12) + b"NEXT:DISK002", False, None, False),
    ("climbing name", archive_bytes([(b"../../x", [(-1, b"x")])]), True, ["x"], True),
    ("name '..'", archive_bytes([(b"..", [(-1, b"x")])]), False, [], True),
    ("name ending in '/..'", archive_bytes([(b"/a/..", [(-1, b"x")])]), False, [], True),
    ("name ending in a slash", archive_bytes([(b"/a/b/", [(-1, b"x")])]), False, [], True),
    ("name ending in a backslash", archive_bytes([(b"c:\\a\\", [(-1, b"x")])]), False, [], True),
    ("name ending in '\\.'", archive_bytes([(b"c:\\a\\.", [(-1, b"x")])]), False, [], True),
    ("backslash climbing name", archive_bytes([(b"..\\..\\y", [(-1, b"y")])]), True, ["y"], True),
]


class DamagedArchives(Fixture):
    def test_damaged(self):
        for case, data, ok, expected, listed in DAMAGED:
            with self.subTest(case):
                self.fresh()
                deep = os.path.join(self.tmp, "a", "b")
                os.makedirs(deep)
                arc = os.path.join(deep, "bad.bak")
                with open(arc, "wb") as f:
                    f.write(data)
                target = os.path.join(deep, "target")
                rc, _out, err = run("restore", arc, target)
                self.assertNotIn("Sanitizer", err)
                if ok:
                    self.assertEqual((rc, err), (0, ""))
                else:
                    self.assertNotEqual(rc, 0)
                    self.assertRegex(err, r"^pellamy-archive: \S")
                    self.assertNotIn("Sanitizer", err)
                self.assertEqual(self.files_outside("a/b/target"), [arc])
                if expected is not None:
                    self.assertEqual(sorted(os.listdir(target)) if os.path.isdir(target) else [], expected)

                rc, _out, err = run("list", arc)
                self.assertNotIn("Sanitizer", err)
                if listed:
                    self.assertEqual(rc, 0)
                else:
                    self.assertNotEqual(rc, 0)
                    self.assertRegex(err, r"^pellamy-archive: \S")

    def test_messages(self):
        # (case, archive bytes, text the restore's message holds)
        for case, data, text in [
            ("wrong magic", VALID.replace(b"EC2\x00", b"EC3\x00", 1), "Cannot read file"),
            ("wrong magic of a skipped section", archive_bytes([(b"FILE:LIST", [(-1, b"x")])]).replace(
                b"EC2\x00", b"XXXX", 1), "Invalid archive type"),
            ("truncated header", VALID[:6], "Cannot read archive"),
        ]:
            with self.subTest(case):
                arc = os.path.join(self.tmp, "bad.bak")
                with open(arc, "wb") as f:
                    f.write(data)
                rc, _out, err = run("restore", arc, os.path.join(self.tmp, "t"))
                self.assertNotEqual(rc, 0)
                self.assertIn(text, err)


class SafeRestoreAndBackup(Fixture):
    """Nothing is replaced by a restore or a backup that does not finish."""

    NAMES = ["table.dat", "random.bin", "short.dat"]

    def old_target(self, names=("table.dat", "random.bin")):
        target = os.path.join(self.tmp, "target")
        os.mkdir(target)
        for n in names:
            with open(os.path.join(target, n), "wb") as f:
                f.write(b"old " + n.encode())
        return target

    def test_restore_that_stops_keeps_every_target(self):
        # (case, volume size, what happens to the archive)
        for case, volume_size, damage in [
            ("cut inside the second file", 0, "cut first"),
            ("no end marker", 0, "no end"),
            ("second volume cut", 20000, "cut second"),
            ("last volume missing", 20000, "missing last"),
        ]:
            with self.subTest(case):
                self.fresh()
                paths = self.make(self.NAMES)
                arc = os.path.join(self.tmp, "arc", "ref.bak")
                os.mkdir(os.path.dirname(arc))
                ref.write_archive(arc, [(p, None) for p in paths], volume_size=volume_size)
                vols = volumes_of(arc)
                if damage == "cut first":
                    data = pathlib.Path(arc).read_bytes()
                    pathlib.Path(arc).write_bytes(data[:len(data) * 2 // 3])
                elif damage == "no end":
                    pathlib.Path(arc).write_bytes(pathlib.Path(arc).read_bytes()[:-4])
                elif damage == "cut second":
                    pathlib.Path(vols[1]).write_bytes(pathlib.Path(vols[1]).read_bytes()[:3000])
                else:
                    os.unlink(vols[-1])
                target = self.old_target()
                before = snapshot(target)
                rc, _out, err = run("restore", arc, target)
                self.assertEqual(rc, 1, err)
                self.assertRegex(err, r"^pellamy-archive: \S")
                self.assertEqual(snapshot(target), before)

    def test_restore_replaces_a_link_instead_of_writing_through_it(self):
        paths = self.make(self.NAMES)
        arc = os.path.join(self.tmp, "arc.bak")
        ref.write_archive(arc, [(p, None) for p in paths], volume_size=20000)
        outside = os.path.join(self.tmp, "outside")
        os.mkdir(outside)
        victim = os.path.join(outside, "victim.dat")
        pathlib.Path(victim).write_bytes(b"not yours")
        target = os.path.join(self.tmp, "target")
        os.mkdir(target)
        os.symlink(victim, os.path.join(target, "table.dat"))
        os.symlink(os.path.join(outside, "none.bin"), os.path.join(target, "random.bin"))
        before = snapshot(outside)
        rc, _out, err = run("restore", arc, target)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(snapshot(outside), before)
        for n in ("table.dat", "random.bin"):
            self.assertFalse(os.path.islink(os.path.join(target, n)), n)
        self.assertRestored(target, self.NAMES)

    def test_journal_beside_a_target_refuses_the_restore(self):
        paths = self.make(self.NAMES)
        arc = os.path.join(self.tmp, "arc.bak")
        ref.write_archive(arc, [(p, None) for p in paths])
        for journal in ("table.dat-journal", "short.dat-wal"):
            with self.subTest(journal):
                target = os.path.join(self.tmp, "target")
                shutil.rmtree(target, ignore_errors=True)
                self.old_target()
                pathlib.Path(target, journal).write_bytes(b"hot journal")
                before = snapshot(target)
                rc, _out, err = run("restore", arc, target)
                self.assertEqual(rc, 1)
                self.assertIn(os.path.join(target, journal), err)
                self.assertEqual(snapshot(target), before)
        # A journal beside a file the archive does not hold is no obstacle.
        target = os.path.join(self.tmp, "target")
        shutil.rmtree(target)
        self.old_target()
        pathlib.Path(target, "other.dat-journal").write_bytes(b"hot journal")
        rc, _out, err = run("restore", arc, target)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(pathlib.Path(target, "short.dat").read_bytes(), FILES["short.dat"])

    def test_journal_beside_a_source_refuses_the_backup(self):
        # A table file with a journal beside it may hold part of a change the
        # journal would take back: an archive of it is not the database.
        paths = self.make(self.NAMES)
        folder = os.path.join(self.tmp, "arc")
        os.mkdir(folder)
        arc = os.path.join(folder, "weekly.bak")
        rc, _out, err = run("backup", arc, *paths)
        self.assertEqual((rc, err), (0, ""))
        before = snapshot(folder)
        for journal, pattern in [("table.dat-journal", "*.dat"), ("random.bin-wal", "*.bin"),
                                 ("table.dat-journal", "*.dat/s")]:
            with self.subTest(journal=journal, pattern=pattern):
                j = pathlib.Path(self.src, journal)
                j.write_bytes(b"hot journal")
                rc, _out, err = run("backup", arc, os.path.join(self.src, pattern))
                j.unlink()
                self.assertEqual(rc, 1)
                self.assertIn(j.as_posix(), err)
                self.assertEqual(snapshot(folder), before)
        # A journal beside a file that is not archived is no obstacle, nor is
        # one the engine never applies: empty, or its header never written.
        pathlib.Path(self.src, "random.bin-journal").write_bytes(b"hot journal")
        for content in (b"", bytes(600)):
            with self.subTest(journal_bytes=len(content)):
                pathlib.Path(self.src, "table.dat-journal").write_bytes(content)
                rc, _out, err = run("backup", arc, os.path.join(self.src, "*.dat"))
                self.assertEqual((rc, err), (0, ""))

    def test_failed_backup_keeps_the_previous_archive(self):
        paths = self.make(self.NAMES)
        folder = os.path.join(self.tmp, "arc")
        os.mkdir(folder)
        arc = os.path.join(folder, "weekly.bak")
        rc, _out, err = run("backup", "--volume-size", "40000", arc, *paths)
        self.assertEqual((rc, err), (0, ""))
        before = snapshot(folder)
        self.assertGreater(len(before), 1)
        # One volume that does not fit: the earlier archive stays as it was.
        rc, _out, err = run("backup", arc, *paths, file_limit=30000)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "pellamy-archive: Cannot write to archive %s: File too large\n" % arc)
        self.assertEqual(snapshot(folder), before)
        self.assertRestoredFrom(arc)
        # The first of several volumes fits and is put in place before the
        # second is begun; the second does not fit and goes. The tool names
        # the volume left, which holds only part of the backup.
        rc, _out, err = run("backup", "--volume-size", "40000", arc, *paths, file_limit=30000)
        self.assertEqual(rc, 1)
        self.assertEqual(err.splitlines(), [
            "pellamy-archive: Cannot write to archive %s: File too large" % os.path.join(folder, "weekly.002"),
            "pellamy-archive: the backup did not finish; these volumes hold only its first part and cannot be "
            "restored: %s" % arc])
        after = snapshot(folder)
        self.assertNotEqual(after.pop("weekly.bak"), before.pop("weekly.bak"))
        self.assertEqual(after, before)

    def test_backup_that_stops_after_its_first_volume_names_it(self):
        # The second volume cannot be written (a folder has its name): the
        # first volume is in place, the partial second one is gone, and the
        # tool says which volume is incomplete.
        paths = self.make(self.NAMES)
        folder = os.path.join(self.tmp, "arc")
        os.mkdir(folder)
        arc = os.path.join(folder, "weekly.bak")
        os.mkdir(os.path.join(folder, "weekly.002"))
        rc, _out, err = run("backup", "--volume-size", "40000", arc, *paths)
        self.assertEqual(rc, 1)
        self.assertEqual(err.splitlines(), [
            "pellamy-archive: Cannot write to archive: %s is a folder" % os.path.join(folder, "weekly.002"),
            "pellamy-archive: the backup did not finish; these volumes hold only its first part and cannot be "
            "restored: %s" % arc])
        self.assertEqual(sorted(os.listdir(folder)), ["weekly.002", "weekly.bak"])
        self.assertEqual(os.listdir(os.path.join(folder, "weekly.002")), [])
        with self.assertRaises((ref.FormatError, OSError)):
            ref.read_archive(arc)

    def assertRestoredFrom(self, arc):
        target = os.path.join(self.tmp, "check")
        rc, _out, err = run("restore", arc, target)
        self.assertEqual((rc, err), (0, ""))
        self.assertRestored(target, self.NAMES)


class NamesBeyondLatin1(Fixture):
    def test_backup_list_and_restore_under_any_folder(self):
        # (folder, stored as Latin-1)
        for folder, latin1 in [("Пользователь/data", False), ("Müller/data", True), ("資料 😀/data", False)]:
            with self.subTest(folder):
                self.fresh()
                src = os.path.join(self.src, folder)
                os.makedirs(src)
                for n in ("short.dat", "table.dat"):
                    with open(os.path.join(src, n), "wb") as f:
                        f.write(FILES[n])
                    os.utime(os.path.join(src, n), (STAMP, STAMP))
                arc = os.path.join(os.path.dirname(src), "копия.bak")
                rc, _out, err = run("backup", "--file-list", arc, os.path.join(src, "*.dat"))
                self.assertEqual((rc, err), (0, ""))

                # Only the letters A-Z are lowered.
                names = ["".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in os.path.join(src, n))
                         for n in ("short.dat", "table.dat")]
                raw = pathlib.Path(arc).read_bytes()
                for name in names:
                    form = name.encode("latin-1") if latin1 else b"\xef\xbb\xbf" + name.encode("utf-8")
                    self.assertIn(struct.pack("<i", len(form)) + form, raw)
                got = ref.read_archive(arc)
                self.assertEqual([e["name"] for e in got["entries"]], ["FILE:LIST"] + names)
                self.assertEqual(got["entries"][1]["_data"], FILES["short.dat"])

                rc, out, err = run("list", arc)
                self.assertEqual((rc, err), (0, ""))
                rows = out.splitlines()[out.splitlines().index("Name\tDate\tSize\tBlocks") + 1:]
                self.assertEqual([r.split("\t")[0] for r in rows], ["FILE:LIST"] + names)

                target = os.path.join(self.tmp, "Восстановлено")
                rc, _out, err = run("restore", arc, target)
                self.assertEqual((rc, err), (0, ""))
                self.assertRestored(target, ["short.dat", "table.dat"])
                ref_target = os.path.join(self.tmp, "ref")
                ref.extract(arc, ref_target)
                self.assertRestored(ref_target, ["short.dat", "table.dat"])


class Messages(Fixture):
    def test_unwritable_target(self):
        paths = self.make(["table.dat", "short.dat"])
        arc = os.path.join(self.tmp, "arc.bak")
        ref.write_archive(arc, [(p, None) for p in paths])
        target = os.path.join(self.tmp, "target")
        # (case, set-up, file size limit, text the message holds)
        cases = [
            ("a folder in the way", lambda: os.makedirs(os.path.join(target, "table.dat")), None,
             "Cannot write file %s: it is a folder" % os.path.join(target, "table.dat")),
            ("disk full", lambda: os.makedirs(target), 30000,
             "Cannot write file %s: File too large" % os.path.join(target, "table.dat")),
        ]
        if os.geteuid() != 0:
            cases.append(("folder without write permission", lambda: os.makedirs(target, 0o555), None,
                          "Cannot write file %s: " % os.path.join(target, "table.dat")))
        for case, setup, limit, text in cases:
            with self.subTest(case):
                if os.path.isdir(target):
                    os.chmod(target, 0o755)
                    shutil.rmtree(target)
                setup()
                before = snapshot(target)
                rc, _out, err = run("restore", arc, target, file_limit=limit)
                self.assertEqual(rc, 1)
                self.assertIn(text, err)
                self.assertNotIn("Cannot read file", err)
                self.assertEqual(snapshot(target), before)

    def test_archive_path_is_a_folder(self):
        folder = os.path.join(self.tmp, "folder.bak")
        os.mkdir(folder)
        paths = self.make(["short.dat"])
        for args in (["list", folder], ["restore", folder, os.path.join(self.tmp, "t")],
                     ["backup", folder, *paths]):
            with self.subTest(args[0]):
                rc, _out, err = run(*args)
                self.assertEqual(rc, 1)
                self.assertIn("%s is a folder" % folder, err)
                self.assertEqual(os.listdir(folder), [])

    def test_backup_of_nothing_fails(self):
        arc = os.path.join(self.tmp, "empty.bak")
        rc, _out, err = run("backup", arc, os.path.join(self.src, "*.none"), os.path.join(self.tmp, "no", "*"))
        self.assertEqual(rc, 1)
        self.assertIn("no file matches", err)
        self.assertIn("*.none", err)
        self.assertFalse(os.path.exists(arc))


class CommandLine(unittest.TestCase):
    def test_usage(self):
        rc, out, _err = run("--help")
        self.assertEqual(rc, 0)
        self.assertIn("pellamy-archive backup [--title TEXT]", out)
        # (case, arguments)
        for case, args in [
            ("no arguments", []),
            ("unknown command", ["pack", "a.bak"]),
            ("list without archive", ["list"]),
            ("backup without pattern", ["backup", "a.bak"]),
            ("unknown level", ["backup", "--level", "fast", "a.bak", "x"]),
            ("bad volume size", ["backup", "--volume-size", "ten", "a.bak", "x"]),
            ("bad thread count", ["backup", "--threads", "-1", "a.bak", "x"]),
            ("too many threads", ["backup", "--threads", "9", "a.bak", "x"]),
            ("thread count not a number", ["restore", "--threads", "many", "a.bak", "d"]),
            ("option twice", ["backup", "--title", "a", "--title", "b", "a.bak", "x"]),
            ("unknown mode", ["restore", "--mode", "some", "a.bak", "d"]),
            ("restore without dir", ["restore", "a.bak"]),
            ("option of another command", ["restore", "--title", "t", "a.bak", "d"]),
        ]:
            with self.subTest(case):
                rc, _out, err = run(*args)
                self.assertEqual(rc, 2)
                self.assertIn("usage:", err)

    def test_missing_archive(self):
        tmp = tempfile.mkdtemp()
        try:
            for cmd in ("list", "restore"):
                with self.subTest(cmd):
                    args = [cmd, os.path.join(tmp, "none.bak")] + ([tmp] if cmd == "restore" else [])
                    rc, _out, err = run(*args)
                    self.assertEqual(rc, 1)
                    self.assertIn("Cannot read archive", err)
        finally:
            shutil.rmtree(tmp)


class RunningPellamy(unittest.TestCase):
    """restore refuses the data folder of this user's running Pellamy."""

    def test_restore_into_running_data_folder(self):
        tmp = tempfile.mkdtemp()
        try:
            run_dir = os.path.join(tmp, "run")
            os.mkdir(run_dir, 0o700)
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            os.symlink(data, os.path.join(tmp, "link"))
            env = dict(os.environ, XDG_RUNTIME_DIR=run_dir)

            def restore(target):
                p = subprocess.run([TOOL, "restore", os.path.join(tmp, "none.bak"), target],
                                   capture_output=True, text=True, timeout=60, env=env)
                return p.returncode, p.stderr

            # A running Pellamy holds the lock and has recorded its folder.
            with open(os.path.join(run_dir, "pellamy.lock"), "w") as lock:
                lock.write("%d\n%s/\n" % (os.getpid(), data))
                lock.flush()
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                for target in (data, data + "/", os.path.join(tmp, "link"), os.path.join(run_dir, "..", "data")):
                    with self.subTest(target):
                        rc, err = restore(target)
                        self.assertEqual(rc, 1)
                        self.assertIn("Pellamy is running", err)
                rc, err = restore(tmp)
                self.assertIn("Cannot read archive", err)
                fcntl.lockf(lock, fcntl.LOCK_UN)
                # Nobody holds it now: what the file says no longer counts.
                rc, err = restore(data)
                self.assertEqual(rc, 1)
                self.assertIn("Cannot read archive", err)
        finally:
            shutil.rmtree(tmp)

    def test_pellamy_started_without_a_runtime_folder(self):
        # Its lock is then in the temporary folder, also when the tool runs
        # where a runtime folder is set.
        tmp = tempfile.mkdtemp()
        try:
            run_dir = os.path.join(tmp, "run")
            os.mkdir(run_dir, 0o700)
            temp_dir = os.path.join(tmp, "temp")
            os.mkdir(temp_dir)
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, TMPDIR=temp_dir)
            with open(os.path.join(temp_dir, "pellamy-%d.lock" % os.geteuid()), "w") as lock:
                lock.write("%d\n%s\n" % (os.getpid(), data))
                lock.flush()
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                p = subprocess.run([TOOL, "restore", os.path.join(tmp, "none.bak"), data],
                                   capture_output=True, text=True, timeout=60, env=env)
                self.assertEqual(p.returncode, 1)
                self.assertIn("Pellamy is running", p.stderr)
        finally:
            shutil.rmtree(tmp)

    def test_restore_beside_pellamy_from_another_environment(self):
        # Pellamy holds the lock in its data folder; a tool whose runtime and
        # temporary folders are not Pellamy's finds it there, by any path.
        tmp = tempfile.mkdtemp()
        try:
            for sub in ("run", "temp", "data"):
                os.mkdir(os.path.join(tmp, sub), 0o700)
            data = os.path.join(tmp, "data")
            os.symlink(data, os.path.join(tmp, "link"))
            env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(tmp, "run"), TMPDIR=os.path.join(tmp, "temp"))
            with open(os.path.join(data, "pellamy.lock"), "w") as lock:
                lock.write("4242\n%s\n" % data)
                lock.flush()
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                for target in (data, os.path.join(tmp, "link"), os.path.join(tmp, "run", "..", "data")):
                    with self.subTest(target):
                        p = subprocess.run([TOOL, "restore", os.path.join(tmp, "none.bak"), target],
                                           capture_output=True, text=True, timeout=60, env=env)
                        self.assertEqual(p.returncode, 1)
                        self.assertIn("Pellamy (process 4242) is running on", p.stderr)
                        self.assertIn("close it before restoring", p.stderr)
                fcntl.lockf(lock, fcntl.LOCK_UN)
            p = subprocess.run([TOOL, "restore", os.path.join(tmp, "none.bak"), data],
                               capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual(p.returncode, 1)
            self.assertIn("Cannot read archive", p.stderr)
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
