#!/usr/bin/env python3
"""pellamy-sync against a Radicale server started here.

  test_sync_tool.py PELLAMY-SYNC PELLAMY-MKDB PELLAMY-CONTACTS

One server for the whole script; each test makes its own address books.
"""
import fcntl
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from radicale_fixture import PASSWORD, USER, Radicale, card  # noqa: E402

TOOL = MKDB = CONTACTS = None
SERVER = None


def run(*args, password=PASSWORD, stdin=None, env=None):
    e = dict(env or os.environ)
    e.pop("PELLAMY_SYNC_PASSWORD", None)
    if password is not None:
        e["PELLAMY_SYNC_PASSWORD"] = password
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, timeout=300, env=e,
                       input=(stdin or "").encode())
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class SyncToolTest(unittest.TestCase):
    counter = 0

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "data")
        subprocess.run([MKDB, self.dir], check=True, capture_output=True)

    def tearDown(self):
        self.tmp.cleanup()

    def book(self, cards=(), name=None):
        SyncToolTest.counter += 1
        n = SyncToolTest.counter
        url = SERVER.make_address_book(name or "book%d" % n, "Book %d" % n)
        for uid, fn in cards:
            SERVER.put_card(url + uid + ".vcf", card(uid, fn))
        return url

    def test_usage_errors(self):
        for args in ([], ["--list"], ["--list", "--url", SERVER.url, self.dir],
                     ["--url", SERVER.url], ["--bogus", self.dir], [self.dir, self.dir],
                     ["--url", SERVER.url, "--url", SERVER.url, self.dir],
                     ["--password", "secret", self.dir],
                     ["--url", "http://example.com/", self.dir],
                     ["--url", "ftp://127.0.0.1/", "--list"],
                     ["--list", "--url", SERVER.url, "--address-book", "x"]):
            rc, out, err = run(*args)
            self.assertEqual(rc, 2, (args, err))
            self.assertEqual(out, "")
            self.assertTrue(err.strip(), args)
        # The first run needs a server.
        rc, out, err = run(self.dir)
        self.assertEqual(rc, 2)
        self.assertIn("--url", err)
        rc, out, err = run("--help")
        self.assertEqual(rc, 0)
        self.assertIn("usage: pellamy-sync", out)

    def test_list(self):
        a = self.book(name="listed-a")
        b = self.book(name="listed-b")
        rc, out, err = run("--list", "--url", SERVER.url, "--user", USER)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertIn("%s\t%s" % (a, "Book %d" % (SyncToolTest.counter - 1)), lines)
        self.assertIn("%s\t%s" % (b, "Book %d" % SyncToolTest.counter), lines)
        for line in lines:
            url, name = line.split("\t")
            self.assertTrue(url.startswith(SERVER.url), line)
        # An address book's own address lists it alone.
        rc, out, err = run("--list", "--url", a, "--user", USER)
        self.assertEqual((rc, out), (0, "%s\tBook %d\n" % (a, SyncToolTest.counter - 1)), err)

    def test_password_from_stdin_only(self):
        self.book()
        # From the first line of standard input; the environment is not read then.
        rc, out, err = run("--list", "--url", SERVER.url, "--user", USER, "--password-stdin",
                           password="wrong", stdin=PASSWORD + "\nsecond line\n")
        self.assertEqual(rc, 0, err)
        self.assertTrue(out)
        rc, out, err = run("--list", "--url", SERVER.url, "--user", USER, "--password-stdin",
                           password=PASSWORD, stdin="wrong\n")
        self.assertEqual(rc, 1)

    def test_wrong_password(self):
        rc, out, err = run("--list", "--url", SERVER.url, "--user", USER, password="wrong")
        self.assertEqual(rc, 1)
        self.assertEqual(out, "")
        self.assertIn("user name or password was refused", err)
        self.assertNotIn("wrong", err)
        rc, out, err = run("--url", SERVER.url, "--user", USER, self.dir, password="wrong")
        self.assertEqual(rc, 1)
        self.assertIn("user name or password was refused", err)

    def test_server_down(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        for args in (["--list", "--url", "http://127.0.0.1:%d/" % port],
                     ["--url", "http://127.0.0.1:%d/" % port, self.dir]):
            rc, out, err = run(*args)
            self.assertEqual(rc, 1, err)
            self.assertIn("127.0.0.1:%d" % port, err)

    def test_refuses_a_running_pellamys_folder(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.tmp.name, TMPDIR=self.tmp.name)
        with open(os.path.join(self.dir, "pellamy.lock"), "w") as lock:
            lock.write("%d\n%s\n" % (os.getpid(), self.dir))
            lock.flush()
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            before = sorted(os.listdir(self.dir))
            rc, out, err = run("--url", SERVER.url, "--user", USER, self.dir, env=env)
            self.assertEqual(rc, 1)
            self.assertIn("Pellamy (process %d) is running on" % os.getpid(), err)
            self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_several_address_books_need_a_choice(self):
        user = "bob%d" % os.getpid()
        SERVER.users[user] = "pw"
        with open(os.path.join(SERVER.dir, "users"), "a") as f:
            f.write("%s:pw\n" % user)
        one = SERVER.make_address_book("one", "One", user=user)
        SERVER.make_address_book("two", "Two", user=user)
        rc, out, err = run("--url", SERVER.url, "--user", user, self.dir, password="pw")
        self.assertEqual(rc, 1)
        self.assertIn("--address-book", err)
        self.assertIn(one, err)
        rc, out, err = run("--url", SERVER.url, "--user", user, "--address-book", "Three", self.dir, password="pw")
        self.assertEqual(rc, 1)
        self.assertIn("Three", err)


if __name__ == "__main__":
    TOOL, MKDB, CONTACTS = sys.argv[1], sys.argv[2], sys.argv[3]
    with Radicale() as SERVER:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
