#!/usr/bin/env python3
"""Importing and exporting 100,000 contacts with pellamy-contacts, against
Python's csv module reading and writing the same rows (the bare cost of the
text work), in the same script.

  bench_contacts.py BUILD/bin [COUNT]

Prints each time and the ratios import/csv-read and export/csv-write. For
scale it also times the floor of the database work alone: Python's sqlite3
inserting the same rows (contacts and their lookup entries) into an empty
database in one transaction, and reading them back through the contact join.
"""
import csv
import sqlite3
import os
import subprocess
import sys
import tempfile
import time


def rows(n):
    for i in range(n):
        yield ["Business %d, Ltd" % (i % 977), "Last%06d" % i, "First%d" % (i % 313), "%d Main Street" % i,
               "Suite %d" % (i % 50), "City%d" % (i % 500), "State%d" % (i % 50), "%05d" % (i % 99991),
               "person%d@example.org" % i, "https://example.org/%d" % i, "555-%04d" % (i % 10000),
               "556-%04d" % (i % 10000), "557-%04d" % (i % 10000), "", "", "Cat%d" % (i % 20)]


def vcard(r):
    esc = lambda s: s.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;")
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s %s\r\nN:%s;%s;;;\r\nORG:%s\r\nADR:;;%s\\n%s;%s;%s;%s;\r\n"
            "TEL;TYPE=HOME:%s\r\nTEL;TYPE=WORK:%s\r\nTEL;TYPE=CELL:%s\r\nEMAIL;TYPE=INTERNET:%s\r\nURL:%s\r\n"
            "CATEGORIES:%s\r\nEND:VCARD\r\n" % (esc(r[2]), esc(r[1]), esc(r[1]), esc(r[2]), esc(r[0]), esc(r[3]),
                                               esc(r[4]), esc(r[5]), esc(r[6]), esc(r[7]), r[10], r[11], r[12],
                                               r[8], r[9], esc(r[15])))


def sqlite_floor(bindir, tmp, n):
    data = os.path.join(tmp, "floor")
    subprocess.run([os.path.join(bindir, "pellamy-mkdb"), data], check=True, capture_output=True)
    db = sqlite3.connect(os.path.join(data, "pellamy.db"), isolation_level=None)
    for t in ("contact", "city", "state", "postal", "category"):
        db.execute("ATTACH ? AS %s" % t, (os.path.join(data, t + ".dat"),))
    lookups = [{}, {}, {}, {}]
    contacts = []
    for i, r in enumerate(rows(n)):
        keys = []
        for k, v in zip(lookups, (r[5], r[6], r[7], r[15])):
            keys.append(k.setdefault(v.casefold(), ("%08d" % len(k), v))[0] if v else None)
        contacts.append(("C%07d" % i, r[0], r[1], r[2], r[3], r[4], r[8], r[9], r[10], r[11], r[12], *keys))
    t = time.perf_counter()
    db.execute("BEGIN")
    db.executemany("INSERT INTO contact.Contact (ContactID, BusinessName, LastName, FirstName, Address1, Address2, "
                   "Email, Web, Home, Work, Cell, CityID, StateID, PostalID, CategoryID) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", contacts)
    for (table, key, text), k in zip((("City", "CityID", "City"), ("State", "StateID", "State"),
                                      ("Postal", "PostalID", "PostalCode"), ("Category", "CategoryID", "Category")),
                                     lookups):
        db.executemany("INSERT INTO %s (%s, %s) VALUES (?, ?)" % (table, key, text), k.values())
    db.execute("COMMIT")
    ins = time.perf_counter() - t
    t = time.perf_counter()
    db.execute("SELECT * FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID "
               "LEFT OUTER JOIN State ON Contact.StateID = State.StateID "
               "LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID "
               "LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID "
               "ORDER BY Contact.LastName COLLATE NOCASE, Contact.FirstName COLLATE NOCASE, "
               "Contact.BusinessName COLLATE NOCASE, Contact.ContactID").fetchall()
    sel = time.perf_counter() - t
    db.close()
    return ins, sel


def main():
    bindir = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    tool, mkdb = os.path.join(bindir, "pellamy-contacts"), os.path.join(bindir, "pellamy-mkdb")
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        subprocess.run([mkdb, data], check=True, capture_output=True)
        vcf = os.path.join(tmp, "in.vcf")
        with open(vcf, "w", encoding="utf-8", newline="") as f:
            for r in rows(n):
                f.write(vcard(r))

        t = time.perf_counter()
        subprocess.run([tool, "import", data, vcf], check=True, capture_output=True)
        imp = time.perf_counter() - t
        out = os.path.join(tmp, "out.vcf")
        t = time.perf_counter()
        subprocess.run([tool, "export", "--out", out, data], check=True, capture_output=True)
        exp = time.perf_counter() - t

        plain = os.path.join(tmp, "plain.csv")
        t = time.perf_counter()
        with open(plain, "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f)
            for r in rows(n):
                w.writerow(r)
        write = time.perf_counter() - t
        t = time.perf_counter()
        with open(plain, encoding="utf-8", newline="") as f:
            read = sum(1 for _ in csv.reader(f))
        read = time.perf_counter() - t
        ins, sel = sqlite_floor(bindir, tmp, n)
        print("contacts %d: import %.2fs, export %.2fs; csv read %.2fs, csv write %.2fs" % (n, imp, exp, read, write))
        print("import / csv read = %.1fx, export / csv write = %.1fx" % (imp / read, exp / write))
        print("sqlite alone: insert %.2fs, join read %.2fs; import / (csv read + insert) = %.1fx, "
              "export / (csv write + join read) = %.1fx" % (ins, sel, imp / (read + ins), exp / (write + sel)))


if __name__ == "__main__":
    main()
