"""A Radicale CardDAV server for the Python tests and the benchmark.

    with Radicale() as server:
        book = server.make_address_book("contacts", "My Contacts")
        server.put_card(book + "a.vcf", card("a", "Ann"))

It runs on 127.0.0.1 with a free port, a temporary storage folder and a plain
htpasswd user (alice / secret), and is stopped when the block ends.
"""
import base64
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse
from xml.sax.saxutils import escape

USER = "alice"
PASSWORD = "secret"


def card(uid, name, extra=""):
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nFN:%s\r\nN:%s;;;;\r\n%sEND:VCARD\r\n"
            % (uid, name, name, extra))


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Radicale:
    def __init__(self, users=None):
        self.users = dict(users or {USER: PASSWORD})
        self.dir = tempfile.mkdtemp(prefix="pellamy-radicale-")
        self.storage = os.path.join(self.dir, "storage")
        self.port = None
        self.process = None

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def collection_folder(self, user, name):
        """Where the filesystem storage keeps /user/name/."""
        return os.path.join(self.storage, "collection-root", user, name)

    def start(self):
        self.port = _free_port()
        users = os.path.join(self.dir, "users")
        with open(users, "w") as f:
            for u, p in self.users.items():
                f.write("%s:%s\n" % (u, p))
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("[server]\nhosts = 127.0.0.1:%d\n"
                    "[auth]\ntype = htpasswd\nhtpasswd_filename = %s\nhtpasswd_encryption = plain\ndelay = 0\n"
                    "[rights]\ntype = owner_only\n"
                    "[storage]\nfilesystem_folder = %s\n"
                    "[web]\ntype = none\n"
                    "[logging]\nlevel = error\n" % (self.port, users, self.storage))
        # Radicale comes with the system's Python, whatever python3 is first
        # on the PATH.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
        self.process = subprocess.Popen([python, "-m", "radicale", "--config", config],
                                        stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("Radicale ended at once (is the radicale package installed?)")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("Radicale did not answer on port %d" % self.port)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def request(self, method, url, body=b"", headers=None, user=USER):
        """One request; (status, body, headers)."""
        parts = urllib.parse.urlsplit(urllib.parse.urljoin(self.url, url))
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        h = {"Authorization": "Basic " + base64.b64encode(
            ("%s:%s" % (user, self.users[user])).encode()).decode()}
        if body:
            h["Content-Type"] = "application/xml; charset=utf-8"
        h.update(headers or {})
        conn.request(method, parts.path, body=body if isinstance(body, bytes) else body.encode(), headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, data, dict(r.getheaders())

    def make_address_book(self, name, display_name, user=USER):
        url = "%s%s/%s/" % (self.url, user, name)
        body = ('<?xml version="1.0" encoding="utf-8"?>'
                '<d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop>'
                '<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>'
                '<d:displayname>%s</d:displayname></d:prop></d:set></d:mkcol>' % escape(display_name))
        status, data, _ = self.request("MKCOL", url, body, user=user)
        if status != 201:
            raise RuntimeError("MKCOL %s: %d %r" % (url, status, data[:200]))
        return url

    def put_card(self, url, text):
        status, data, headers = self.request("PUT", url, text, {"Content-Type": "text/vcard; charset=utf-8"})
        if status not in (200, 201, 204):
            raise RuntimeError("PUT %s: %d %r" % (url, status, data[:200]))
        return headers.get("ETag", "")
