#!/usr/bin/env python3
"""Importing and exporting 100,000 contacts with pellamy-contacts, against
Python's csv module reading and writing the same rows (the bare cost of the
text work), in the same script.

  bench_contacts.py BUILD/bin [COUNT]

Prints each time and the ratios import/csv-read and export/csv-write.
"""
import csv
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
        print("contacts %d: import %.2fs, export %.2fs; csv read %.2fs, csv write %.2fs" % (n, imp, exp, read, write))
        print("import / csv read = %.1fx, export / csv write = %.1fx" % (imp / read, exp / write))


if __name__ == "__main__":
    main()
