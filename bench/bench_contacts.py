#!/usr/bin/env python3
"""Exporting and importing sample contacts (with their notes) through
pellamy-contacts, against the floor of the same work done by Python in the
same run.

  bench_contacts.py BUILD/bin [COUNT]

A sample database of COUNT contacts (100,000 by default) is made with
pellamy-mkdb --sample. Timed, whole tool runs from start to exit:

  export  pellamy-contacts export (vCard 3.0) of the sample database;
  import  pellamy-contacts import of that file into an empty database.

The floors, timed in this script:

  export floor  Python's sqlite3 reading the contact join and the notes, and
                csv writing the same rows with their notes' plain text (known
                beforehand: turning rich text into plain text is our work);
  import floor  Python's csv reading those rows and sqlite3 inserting them,
                their lookup entries and their notes as plain text into an
                empty database in one transaction.

Prints the times, the ratios tool / floor, and the import's peak memory
(the largest resident size of the tool's process) against the file's size.
"""
import csv
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

JOIN = ("SELECT * FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID "
        "LEFT OUTER JOIN State ON Contact.StateID = State.StateID "
        "LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID "
        "LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID "
        "ORDER BY Contact.LastName COLLATE NOCASE, Contact.FirstName COLLATE NOCASE, "
        "Contact.BusinessName COLLATE NOCASE, Contact.ContactID")
FIELDS = ("BusinessName", "LastName", "FirstName", "Address1", "Address2", "City", "State", "PostalCode",
          "Email", "Web", "Home", "Work", "Cell", "Fax", "Pager", "Category")
TABLES = ("contact", "city", "state", "postal", "category", "note")


def connect(data):
    db = sqlite3.connect(os.path.join(data, "pellamy.db"), isolation_level=None)
    for t in TABLES:
        db.execute("ATTACH ? AS %s" % t, (os.path.join(data, t + ".dat"),))
    return db


def rtf_plain(s):
    """The plain text of the sample's simple rich text (not timed)."""
    s = re.sub(r"\{\\fonttbl(\{[^}]*\})*\}", "", s)
    s = re.sub(r"\\par\s*", "\n", s)
    s = re.sub(r"\\[a-z]+-?\d* ?", "", s)
    return s.replace("{", "").replace("}", "").replace("\r", "").strip()


def run_measured(args):
    """Runs a command; its time, its processor time and its peak resident
    size in bytes."""
    t = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (args[1], err))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def timed(work, *args):
    """Runs work(*args) here; its time and its processor time."""
    t, c = time.perf_counter(), time.process_time()
    work(*args)
    return time.perf_counter() - t, time.process_time() - c


def export_floor(data, plain, out):
    db = connect(data)
    notes = {}
    for note_id, contact_id, date, _body in db.execute("SELECT NoteID, ContactID, NoteDate, Note FROM Note"):
        notes.setdefault(contact_id, []).append((date, plain[note_id]))
    cur = db.execute(JOIN)
    names = [d[0] for d in cur.description]
    cols = [names.index(f) for f in FIELDS]
    idc = names.index("ContactID")
    with open(out, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f)
        w.writerow(FIELDS + ("Notes",))
        for row in cur:
            texts = [n for _, n in sorted(notes.get(row[idc], []))]
            w.writerow([row[c] or "" for c in cols] + ["\n\n".join(texts)])
    db.close()


def import_floor(data, rows_csv):
    db = connect(data)
    lookups = [{}, {}, {}, {}]
    contacts, notes = [], []
    with open(rows_csv, encoding="utf-8", newline="") as f:
        r = csv.reader(f)
        next(r)
        for i, row in enumerate(r):
            keys = []
            for k, v in zip(lookups, (row[5], row[6], row[7], row[15])):
                keys.append(k.setdefault(v.casefold(), ("%08d" % len(k), v))[0] if v else None)
            cid = "C%07d" % i
            contacts.append((cid, row[0], row[1], row[2], row[3], row[4], row[8], row[9], row[10], row[11],
                             row[12], row[13], row[14], *keys))
            for j, n in enumerate(row[16].split("\n\n") if row[16] else []):
                notes.append(("N%05d%02d" % (i, j), cid, "2026-01-01", "Imported note", n))
    db.execute("BEGIN")
    db.executemany("INSERT INTO contact.Contact (ContactID, BusinessName, LastName, FirstName, Address1, Address2, "
                   "Email, Web, Home, Work, Cell, Fax, Pager, CityID, StateID, PostalID, CategoryID) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", contacts)
    for (table, key, text), k in zip((("City", "CityID", "City"), ("State", "StateID", "State"),
                                      ("Postal", "PostalID", "PostalCode"), ("Category", "CategoryID", "Category")),
                                     lookups):
        db.executemany("INSERT INTO %s (%s, %s) VALUES (?, ?)" % (table, key, text), k.values())
    db.executemany("INSERT INTO note.Note (NoteID, ContactID, NoteDate, Description, Note) VALUES (?,?,?,?,?)", notes)
    db.execute("COMMIT")
    db.close()


def main():
    bindir = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    tool, mkdb = os.path.join(bindir, "pellamy-contacts"), os.path.join(bindir, "pellamy-mkdb")
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "src"), os.path.join(tmp, "dst")
        subprocess.run([mkdb, src, "--sample", str(n)], check=True, capture_output=True)
        subprocess.run([mkdb, dst], check=True, capture_output=True)
        db = connect(src)
        plain = {i: rtf_plain(b) for i, b in db.execute("SELECT NoteID, Note FROM Note")}
        db.close()

        vcf = os.path.join(tmp, "out.vcf")
        exp, exp_cpu, _ = run_measured([tool, "export", "--out", vcf, src])
        imp, imp_cpu, peak = run_measured([tool, "import", dst, vcf])
        rows_csv = os.path.join(tmp, "floor.csv")
        exp_floor, exp_floor_cpu = timed(export_floor, src, plain, rows_csv)
        floor_db = os.path.join(tmp, "floor")
        subprocess.run([mkdb, floor_db], check=True, capture_output=True)
        imp_floor, imp_floor_cpu = timed(import_floor, floor_db, rows_csv)
        size = os.path.getsize(vcf)
        print("contacts %d, notes %d, file %.1f MB" % (n, len(plain), size / 1e6))
        # The processor times are the steadier figures on a busy machine.
        print("export %.2fs (cpu %.2fs), floor %.2fs (cpu %.2fs): %.2fx, cpu %.2fx (target 1.5x)"
              % (exp, exp_cpu, exp_floor, exp_floor_cpu, exp / exp_floor, exp_cpu / exp_floor_cpu))
        print("import %.2fs (cpu %.2fs), floor %.2fs (cpu %.2fs): %.2fx, cpu %.2fx (target 1.3x)"
              % (imp, imp_cpu, imp_floor, imp_floor_cpu, imp / imp_floor, imp_cpu / imp_floor_cpu))
        print("import peak memory %.1f MB (%.1fx the file; target under 100 MB)" % (peak / 1e6, peak / size))


if __name__ == "__main__":
    main()
