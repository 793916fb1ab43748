#!/usr/bin/env python3
"""pellamy-contacts against independent readers.

  test_contacts_tool.py PELLAMY-CONTACTS PELLAMY-MKDB

Imports vCard and CSV files written here, exports them again and reads the
exports with Python's csv module and, where it is installed, vobject.
"""
import csv
import io
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

TOOL = MKDB = None
# The tools run as on a machine without a display or a platform plugin.
for _name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
    os.environ.pop(_name, None)


def run(*args):
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, timeout=600)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


VCARDS = (
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada Lovelace\r\n"
    "ORG:Analytical\\, Engines;R&D\r\nADR;TYPE=WORK:;Suite 5;12 Engine Row\\nBack door;London;;W1 2AB;UK\r\n"
    "TEL;TYPE=CELL:+44 7700 1\r\nTEL;TYPE=WORK,FAX:020 1\r\nEMAIL:ada@example.org\r\n"
    "URL:https://example.org/a\r\nCATEGORIES:Science,Friends\r\nNOTE:First line\\nsecond\\; with semicolon\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Grace Brewster Hopper\r\nEMAIL;PREF=2:g2@example.org\r\n"
    "EMAIL;PREF=1:g1@example.org\r\nTEL;VALUE=uri;TYPE=home:tel:+1-555-0100\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nthis line has no colon\r\nEND:VCARD\r\n"
)


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "data")
        subprocess.run([MKDB, self.dir], check=True, capture_output=True)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def export(self, fmt):
        rc, out, err = run("export", "--format", fmt, self.dir)
        self.assertEqual(rc, 0, err)
        self.assertIn("Exported", err)
        return out

    def csv_rows(self):
        data = self.export("csv")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        self.assertIn(b"\r\n", data)
        return list(csv.DictReader(io.StringIO(data.decode("utf-8-sig"), newline="")))

    def test_vcard_import_summary_and_csv_export(self):
        rc, out, err = run("import", self.dir, self.write("a.vcf", VCARDS.encode()))
        self.assertEqual(rc, 0, err)
        text = out.decode()
        self.assertIn("Imported: 2", text)
        self.assertIn("Skipped as unreadable: 1", text)
        self.assertIn("line 21", text)
        rows = {r["Last Name"]: r for r in self.csv_rows()}
        ada = rows["Lovelace"]
        self.assertEqual(ada["Business Name"], "Analytical, Engines")
        self.assertEqual(ada["Address 1"], "12 Engine Row")
        self.assertEqual(ada["Address 2"], "Back door, Suite 5")
        self.assertEqual((ada["City"], ada["Postal Code"], ada["Category"]), ("London", "W1 2AB", "Science"))
        self.assertEqual((ada["Cell"], ada["Fax"], ada["Home"]), ("+44 7700 1", "020 1", ""))
        grace = rows["Hopper"]
        self.assertEqual(grace["First Name"], "Grace Brewster")
        self.assertEqual(grace["Email"], "g1@example.org")
        self.assertEqual(grace["Home"], "+1-555-0100")
        # Imported again: every contact is a duplicate, and named.
        rc, out, err = run("import", self.dir, self.write("a.vcf", VCARDS.encode()))
        self.assertEqual(rc, 0, err)
        self.assertIn("Skipped as duplicates: 2", out.decode())
        self.assertIn("duplicate at line 1: Lovelace, Ada", out.decode())
        self.assertIn("duplicate at line 14: Hopper, Grace Brewster", out.decode())
        self.assertEqual(len(self.csv_rows()), 2)

    def test_notes_stored_without_a_display(self):
        # No platform plugin and no display (see the top): the note codec
        # still turns every kind of line end, separator and control
        # character into the program's rich text, and says nothing on the way.
        note = "one\\ntwo\u2028three\u2029four\x01five\rsix"
        src = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Note;Ada;;;\r\nNOTE:%s\r\nEND:VCARD\r\n" % note
        rc, out, err = run("import", self.dir, self.write("n.vcf", src.encode()))
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        self.assertIn("Imported: 1", out.decode())
        db = sqlite3.connect(os.path.join(self.dir, "note.dat"))
        try:
            (stored,), = db.execute("SELECT Note FROM Note").fetchall()
        finally:
            db.close()
        self.assertTrue(stored.startswith("{\\rtf1"), stored)
        self.assertEqual(stored.count("\\pard "), 4, stored)
        self.assertIn("two\\line three", stored)
        rc, card, err = run("export", "--format", "vcard3", self.dir)
        self.assertEqual(rc, 0, err)
        self.assertIn(b"\r\nNOTE:one\\ntwo\\nthree\\nfourfive\\nsix\r\n", card)

    def test_formula_cells_and_round_trip_through_csv(self):
        src = ("First Name,Last Name,Company,E-mail Address,Notes\r\n"
               "=cmd,\"Smith, \"\"Jr\"\"\",@SUM(A1),x@example.org,\"two\r\nlines\"\r\n")
        rc, out, err = run("import", self.dir, self.write("o.csv", src.encode("cp1252")))
        self.assertEqual(rc, 0, err)
        rows = self.csv_rows()
        self.assertEqual(rows[0]["First Name"], "'=cmd")
        self.assertEqual(rows[0]["Business Name"], "'@SUM(A1)")
        self.assertEqual(rows[0]["Last Name"], 'Smith, "Jr"')
        # Our own CSV, read back into a fresh database, gives the same rows.
        data = self.export("csv")
        other = os.path.join(self.tmp.name, "other")
        subprocess.run([MKDB, other], check=True, capture_output=True)
        rc, out, err = run("import", other, self.write("back.csv", data))
        self.assertEqual(rc, 0, err)
        rc2, again, _ = run("export", "--format", "csv", other)
        self.assertEqual(again, data)

    def test_vcard_exports_read_by_vobject(self):
        rc, out, err = run("import", self.dir, self.write("a.vcf", VCARDS.encode()))
        self.assertEqual(rc, 0, err)
        long_note = "Ünïcödé " * 40
        src = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Long;Note;;;\r\nNOTE:%s\r\nEND:VCARD\r\n" % long_note
        self.assertEqual(run("import", self.dir, self.write("b.vcf", src.encode()))[0], 0)
        for fmt in ("vcard3", "vcard4"):
            data = self.export(fmt)
            for line in data.split(b"\r\n"):
                self.assertLessEqual(len(line), 75)
            self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
            script = ("import sys, vobject\n"
                      "for c in vobject.readComponents(sys.stdin.read()):\n"
                      "    notes = [n.value for n in c.contents.get('note', [])]\n"
                      "    print(repr((c.n.value.family, c.n.value.given, notes)))\n")
            python = vobject_python()
            if python is None:
                print("vobject is not installed: exported vCards are not read by it", file=sys.stderr)
                continue
            p = subprocess.run([python, "-c", script], input=data, capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            got = p.stdout.decode()
            self.assertIn(repr(("Lovelace", "Ada", ["First line\nsecond; with semicolon"])), got)
            self.assertIn(repr(("Long", "Note", [long_note.strip()])), got)

    def test_sample_book_comes_back_whole(self):
        # A sample book (notes, shared names and addresses) exported and
        # imported into an empty one: every contact comes back, and the
        # second export holds the first one's cards.
        n = 100000
        sample = os.path.join(self.tmp.name, "sample")
        subprocess.run([MKDB, sample, "--sample", str(n)], check=True, capture_output=True, timeout=600)
        rc, first, err = run("export", "--format", "vcard3", sample)
        self.assertEqual(rc, 0, err)
        self.assertIn("Exported %d contacts" % n, err)
        rc, out, err = run("import", self.dir, self.write("sample.vcf", first))
        self.assertEqual(rc, 0, err)
        self.assertIn("Imported: %d\n" % n, out.decode())
        self.assertIn("Skipped as duplicates: 0", out.decode())
        rc, second, err = run("export", "--format", "vcard3", self.dir)
        self.assertEqual(rc, 0, err)
        # Contacts of the same name may come in another order (their new keys
        # decide it): the same cards, field for field.
        cards = lambda data: sorted(data.split(b"BEGIN:VCARD\r\n"))
        self.assertEqual(cards(second), cards(first))

    def test_devices_and_large_files_are_refused(self):
        for path in ("/dev/zero", self.tmp.name):
            rc, out, err = run("import", self.dir, path)
            self.assertEqual(rc, 1)
            self.assertIn("is not a file", err)
        big = os.path.join(self.tmp.name, "big.vcf")
        with open(big, "wb") as f:
            f.truncate(256 * 1024 * 1024 + 1)  # sparse: takes no room
        rc, out, err = run("import", self.dir, big)
        self.assertEqual(rc, 1)
        self.assertIn("too large", err)
        self.assertEqual(self.csv_rows(), [])

    def test_web_addresses_read_whole_by_vobject(self):
        src = ("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Web;Wes;;;\r\n"
               "URL:https://example.org/map?q=1,2;z=3\r\nEND:VCARD\r\n")
        self.assertEqual(run("import", self.dir, self.write("w.vcf", src.encode()))[0], 0)
        python = vobject_python()
        if python is None:
            print("vobject is not installed: exported vCards are not read by it", file=sys.stderr)
            return
        for fmt in ("vcard3", "vcard4"):
            data = self.export(fmt)
            script = ("import sys, urllib.parse, vobject\n"
                      "c = vobject.readOne(sys.stdin.read())\n"
                      "print(urllib.parse.unquote(c.url.value))\n")
            p = subprocess.run([python, "-c", script], input=data, capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.assertEqual(p.stdout.decode().strip(), "https://example.org/map?q=1,2;z=3")
            # and ours reads it back as it was
            other = os.path.join(self.tmp.name, "other" + fmt)
            subprocess.run([MKDB, other], check=True, capture_output=True)
            self.assertEqual(run("import", other, self.write("back.vcf", data))[0], 0)
            rc, back, err = run("export", "--format", "csv", other)
            self.assertIn("https://example.org/map?q=1,2;z=3", back.decode("utf-8-sig"))

    def test_failures_and_usage(self):
        # A quote left open: nothing is imported, the line is named.
        bad = "Last Name,First Name\r\nA,B\r\n\"C,D\r\n"
        rc, out, err = run("import", self.dir, self.write("bad.csv", bad.encode()))
        self.assertEqual(rc, 1)
        self.assertIn("line 3", err)
        self.assertEqual(self.csv_rows(), [])
        self.assertEqual(run("import", self.dir, os.path.join(self.tmp.name, "missing.vcf"))[0], 1)
        self.assertEqual(run("export", os.path.join(self.tmp.name, "nowhere"))[0], 1)
        self.assertEqual(run("import", self.dir)[0], 2)
        self.assertEqual(run("export", "--format", "xml", self.dir)[0], 2)
        self.assertEqual(run("import", "--encoding", "no-such-codec", self.dir, "x")[0], 2)
        self.assertEqual(run("frobnicate")[0], 2)

    def test_ldif_export_read_by_python_ldif(self):
        rc, out, err = run("import", self.dir, self.write("a.vcf", VCARDS.encode()))
        self.assertEqual(rc, 0, err)
        data = self.export("ldif")
        for line in data.split(b"\r\n"):
            self.assertLessEqual(len(line), 76)
        script = ("import sys, ldif, json\n"
                  "r = ldif.LDIFRecordList(sys.stdin.buffer)\n"
                  "r.parse()\n"
                  "print(json.dumps([(dn, {k: [v.decode() for v in vs] for k, vs in e.items()})"
                  " for dn, e in r.all_records]))\n")
        python = ldif_python()
        if python is None:
            print("python3-ldap is not installed: the LDIF export is not read by it", file=sys.stderr)
            return
        p = subprocess.run([python, "-c", script], input=data, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        import json
        entries = {e["sn"][0]: (dn, e) for dn, e in json.loads(p.stdout) if "sn" in e}
        dn, ada = entries["Lovelace"]
        self.assertEqual(dn, "cn=Ada Lovelace,mail=ada@example.org")
        self.assertEqual(ada["givenName"], ["Ada"])
        self.assertEqual(ada["o"], ["Analytical, Engines"])
        self.assertEqual(ada["street"], ["12 Engine Row"])
        self.assertEqual(ada["mozillaWorkStreet2"], ["Back door, Suite 5"])
        self.assertEqual((ada["l"], ada["postalCode"]), (["London"], ["W1 2AB"]))
        self.assertEqual((ada["mobile"], ada["facsimileTelephoneNumber"]), (["+44 7700 1"], ["020 1"]))
        self.assertEqual(ada["workurl"], ["https://example.org/a"])
        self.assertEqual(ada["description"], ["First line\nsecond; with semicolon"])
        self.assertIn("inetOrgPerson", ada["objectclass"])
        self.assertEqual(entries["Hopper"][1]["homePhone"], ["+1-555-0100"])
        # Read back into a fresh database: the same contacts.
        other = os.path.join(self.tmp.name, "other")
        subprocess.run([MKDB, other], check=True, capture_output=True)
        rc, out, err = run("import", other, self.write("back.ldif", data))
        self.assertEqual(rc, 0, err)
        self.assertIn("Imported: 2", out.decode())
        self.assertEqual(run("export", "--format", "ldif", other)[1], data)

    def test_mail_client_ldif_import(self):
        src = ("version: 1\n\n"
               "dn: cn=Lena Sommer,mail=lena@example.de\nobjectclass: top\nobjectclass: person\n"
               "objectclass: mozillaAbPersonAlpha\ngivenName: Lena\nsn: Sommer\ncn: Lena Sommer\n"
               "mail: lena@example.de\nhomePhone: 030 1\nmobile: 0171 2\nmozillaHomeStreet:: "
               + base64("Gartenstraße 3") + "\nmozillaHomeLocalityName: Berlin\nmozillaHomePostalCode: 10115\n"
               "description:: " + base64("Kennt sich aus\nmit Rosen") + "\n\n"
               "dn: cn=Team\nobjectclass: groupOfNames\ncn: Team\nmember: cn=Lena Sommer,mail=lena@example.de\n")
        rc, out, err = run("import", self.dir, self.write("tb.ldif", src.encode()))
        self.assertEqual(rc, 0, err)
        self.assertIn("Imported: 1", out.decode())
        self.assertIn("mailing list", out.decode())
        lena = self.csv_rows()[0]
        self.assertEqual((lena["Last Name"], lena["First Name"], lena["Address 1"], lena["City"]),
                         ("Sommer", "Lena", "Gartenstraße 3", "Berlin"))
        self.assertEqual((lena["Home"], lena["Cell"], lena["Postal Code"]), ("030 1", "0171 2", "10115"))

    def test_csv_column_map(self):
        src = "Spitzname;Rufnummer;Wohnort\r\nBo;0301;Berlin\r\nAl;0302;Bonn\r\n"
        path = self.write("k.csv", src.encode())
        # No column names a field: nothing is imported, the columns are listed.
        rc, out, err = run("import", self.dir, path)
        self.assertEqual(rc, 1)
        self.assertIn('"Spitzname", "Rufnummer", "Wohnort"', err)
        self.assertIn("--map", err)
        self.assertIn("LastName", err)
        self.assertEqual(self.csv_rows(), [])
        # A header the file does not have, or a field that is none.
        rc, out, err = run("import", "--map", "Nickname=LastName", self.dir, path)
        self.assertEqual(rc, 1)
        self.assertIn('no column "Nickname"', err)
        self.assertIn('"Spitzname"', err)
        rc, out, err = run("import", "--map", "Spitzname=Nick", self.dir, path)
        self.assertEqual(rc, 1)
        self.assertIn('"Nick" is not a field', err)
        # Named: imported.
        rc, out, err = run("import", "--map", "Spitzname=LastName;Rufnummer=Cell;Wohnort=City", self.dir, path)
        self.assertEqual(rc, 0, err)
        self.assertIn("Imported: 2", out.decode())
        rows = {r["Last Name"]: r for r in self.csv_rows()}
        self.assertEqual((rows["Bo"]["Cell"], rows["Bo"]["City"]), ("0301", "Berlin"))
        # A column the titles map can be skipped; --map is for CSV files only.
        rc, out, err = run("import", "--map", "E-Mail=", self.dir,
                           self.write("e.csv", "Nachname,E-Mail\r\nZed,z@x.org\r\n".encode()))
        self.assertEqual(rc, 0, err)
        self.assertEqual({r["Last Name"]: r["Email"] for r in self.csv_rows()}["Zed"], "")
        self.assertEqual(run("import", "--map", "A=City", self.dir, self.write("a.vcf", VCARDS.encode()))[0], 2)


    def test_writes_refused_beside_running_pellamy(self):
        # Pellamy holds the lock in its data folder, whatever environment the
        # tools run in: an import and a new database there are refused, an
        # export still reads.
        import fcntl
        env = dict(os.environ, XDG_RUNTIME_DIR=self.tmp.name, TMPDIR=self.tmp.name)
        vcf = self.write("one.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nEND:VCARD\r\n")
        fresh = os.path.join(self.tmp.name, "fresh")
        os.mkdir(fresh)
        for folder in (self.dir, fresh):
            with open(os.path.join(folder, "pellamy.lock"), "w") as lock:
                lock.write("%d\n%s\n" % (os.getpid(), folder))
                lock.flush()
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if folder == self.dir:
                    p = subprocess.run([TOOL, "import", self.dir, vcf], capture_output=True, env=env, timeout=120)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn("Pellamy (process %d) is running on" % os.getpid(), p.stderr.decode())
                    self.assertEqual(self.csv_rows(), [])
                else:
                    p = subprocess.run([MKDB, fresh, "--sample", "3"], capture_output=True, env=env, timeout=120)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn("is running on", p.stderr.decode())
                    self.assertEqual(sorted(os.listdir(fresh)), ["pellamy.lock"])
        # Nobody holds it now: the import goes through.
        rc, out, err = run("import", self.dir, vcf)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["Last Name"] for r in self.csv_rows()], ["Doe"])

    def test_import_refused_without_main_file(self):
        # A database of something else in place of the connection's main
        # file stays; an import over several tables is then refused whole.
        import shutil
        shutil.copyfile(os.path.join(self.dir, "city.dat"), os.path.join(self.dir, "pellamy.db"))
        rc, out, err = run("import", self.dir, self.write("cards.vcf", VCARDS.encode()))
        self.assertEqual(rc, 1)
        self.assertIn("pellamy.db", err)
        self.assertIn("several tables", err)
        self.assertEqual(self.csv_rows(), [])
        # Moved out of the way, the file is made anew and the import goes through.
        os.rename(os.path.join(self.dir, "pellamy.db"), os.path.join(self.tmp.name, "kept.db"))
        rc, out, err = run("import", self.dir, self.write("cards.vcf", VCARDS.encode()))
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(self.csv_rows()), 2)


def base64(text):
    import base64 as b64
    return b64.b64encode(text.encode()).decode()


def ldif_python():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import ldif"],
                                                     capture_output=True).returncode == 0:
            return python
    return None


def vobject_python():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import vobject"],
                                                     capture_output=True).returncode == 0:
            return python
    return None


if __name__ == "__main__":
    TOOL, MKDB = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
