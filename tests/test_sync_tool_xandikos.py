#!/usr/bin/env python3
"""pellamy-sync against a Xandikos server started here, with a phone's changes.

  test_sync_tool_xandikos.py PELLAMY-SYNC PELLAMY-MKDB PELLAMY-CONTACTS

Xandikos has no authentication: it listens on 127.0.0.1 only, for this script.
Exits 77 (skipped) where xandikos is not installed.
"""
import csv
import http.client
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = MKDB = CONTACTS = None
PORT = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, path, body=b"", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r.status, data, dict(r.getheaders())


def run(*args):
    env = dict(os.environ)
    env.pop("PELLAMY_SYNC_PASSWORD", None)
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, timeout=300, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def summary(rn, rc, rd, sn, sc, sd):
    return ("Received: %d new, %d changed, %d deleted\nSent: %d new, %d changed, %d deleted\n"
            "Conflicts: 0\nSkipped: 0\n" % (rn, rc, rd, sn, sc, sd))


class XandikosToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "data")
        subprocess.run([MKDB, self.dir], check=True, capture_output=True)

    def tearDown(self):
        self.tmp.cleanup()

    def contacts(self):
        p = subprocess.run([CONTACTS, "export", "--format", "csv", self.dir], capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return sorted((r["Last Name"], r["Email"]) for r in csv.DictReader(io.StringIO(p.stdout.decode("utf-8-sig"))))

    def test_list_and_sync_without_a_password(self):
        base = "http://127.0.0.1:%d/" % PORT
        rc, out, err = run("--list", "--url", base)
        self.assertEqual(rc, 0, err)
        self.assertIn(base + "user/contacts/addressbook/\taddressbook\n", out)

        book = "/user/contacts/tool/"
        status, _, _ = request("MKCOL", book, b'<d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">'
                               b'<d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>'
                               b'</d:prop></d:set></d:mkcol>', {"Content-Type": "application/xml"})
        self.assertEqual(status, 201)
        card = (b"BEGIN:VCARD\r\nVERSION:4.0\r\nUID:p1\r\nFN:Pia Berg\r\nN:Berg;Pia;;;\r\n"
                b"EMAIL:pia@example.org\r\nX-PHONE:kept\r\nEND:VCARD\r\n")
        path = book + "pia%40phone.vcf"
        status, _, headers = request("PUT", path, card, {"Content-Type": "text/vcard", "If-None-Match": "*"})
        self.assertEqual(status, 201)
        rc, out, err = run("--url", base + book.lstrip("/"), self.dir)
        self.assertEqual((rc, out), (0, summary(1, 0, 0, 0, 0, 0)), err)
        rc, out, err = run(self.dir)
        self.assertEqual((rc, out), (0, summary(0, 0, 0, 0, 0, 0)), err)

        # The phone changes the card, then a contact is added here.
        status, _, headers = request("PUT", path, card.replace(b"pia@example.org", b"pia@new.example"),
                                     {"Content-Type": "text/vcard", "If-Match": headers["ETag"]})
        self.assertEqual(status, 204)
        vcf = os.path.join(self.tmp.name, "new.vcf")
        with open(vcf, "wb") as f:
            f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Dahl;Ola;;;\r\nFN:Ola Dahl\r\nEND:VCARD\r\n")
        p = subprocess.run([CONTACTS, "import", self.dir, vcf], capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        rc, out, err = run(self.dir)
        self.assertEqual((rc, out), (0, summary(0, 1, 0, 1, 0, 0)), err)
        self.assertEqual(self.contacts(), [("Berg", "pia@new.example"), ("Dahl", "")])
        status, data, headers = request("GET", path)
        self.assertEqual(status, 200)
        self.assertIn(b"X-PHONE:kept\r\n", data)

        # The phone deletes it.
        status, _, _ = request("DELETE", path, b"", {"If-Match": headers["ETag"]})
        self.assertEqual(status, 204)
        rc, out, err = run(self.dir)
        self.assertEqual((rc, out), (0, summary(0, 0, 1, 0, 0, 0)), err)
        self.assertEqual(self.contacts(), [("Dahl", "")])


def main():
    global TOOL, MKDB, CONTACTS, PORT
    TOOL, MKDB, CONTACTS = sys.argv[1], sys.argv[2], sys.argv[3]
    xandikos = shutil.which("xandikos")
    if not xandikos:
        print("xandikos is not installed: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="pellamy-xandikos-")
    PORT = free_port()
    server = subprocess.Popen([xandikos, "--defaults", "-d", os.path.join(folder, "data"),
                               "-l", "127.0.0.1", "-p", str(PORT)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            if server.poll() is not None:
                raise RuntimeError("Xandikos ended at once")
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=0.2):
                    break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("Xandikos did not answer on port %d" % PORT)
                time.sleep(0.05)
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(5)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
