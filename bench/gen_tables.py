#!/usr/bin/env python3
"""Writes deterministic table-like files for the archive benchmark.

  gen_tables.py DIR MIB

Fills DIR with six .dat files totalling MIB mebibytes, built from 4096-byte
pages shaped like a database's table pages: a page header, a cell pointer
array, free space of zeros and records of names, streets, cities, numbers
and notes packed at the page's end. The same MIB gives the same bytes.
"""
import os
import random
import struct
import sys

PAGE = 4096
FIRST = ["anna", "john", "maria", "peter", "susan", "thomas", "linda", "michael", "karen", "james"]
LAST = ["smith", "miller", "brown", "walker", "young", "harris", "clark", "lewis", "robinson", "wright"]
STREET = ["main street", "oak avenue", "church road", "station way", "high street", "mill lane"]
CITY = ["springfield", "riverton", "lakeside", "fairview", "greenville", "kingston", "milton"]
NOTE = ["called about the invoice", "birthday in march", "prefers e-mail", "met at the fair",
        "new address since may", "send the catalogue", "owes two books", "ask about the garden"]
# name, share of the total
TABLES = [("contact", 0.55), ("note", 0.25), ("city", 0.06), ("postal", 0.06), ("state", 0.04),
          ("category", 0.04)]


def record(rnd, key):
    fields = [
        b"%08X%04X" % (rnd.getrandbits(32), key & 0xFFFF),
        rnd.choice(FIRST).title().encode(),
        rnd.choice(LAST).title().encode(),
        b"%d %s" % (rnd.randint(1, 999), rnd.choice(STREET).title().encode()),
        rnd.choice(CITY).title().encode(),
        b"%05d" % rnd.randint(10000, 99999),
        b"(%03d) %03d-%04d" % (rnd.randint(200, 999), rnd.randint(100, 999), rnd.randint(0, 9999)),
        rnd.choice(NOTE).encode() if rnd.random() < 0.4 else b"",
    ]
    header = bytes([len(fields)]) + bytes(min(len(f) * 2 + 13, 255) for f in fields)
    body = header + b"".join(fields)
    return bytes([len(body) & 0x7F]) + struct.pack(">H", key & 0xFFFF) + body


def page(rnd, number):
    cells = []
    used = 12  # page header
    slack = rnd.randint(0, 900)
    key = number * 40
    while True:
        r = record(rnd, key)
        if used + 2 + len(r) > PAGE - slack:
            break
        cells.append(r)
        used += 2 + len(r)
        key += 1
    content = b"".join(reversed(cells))
    start = PAGE - len(content)
    ptrs = []
    at = PAGE
    for c in cells:
        at -= len(c)
        ptrs.append(struct.pack(">H", at))
    head = struct.pack(">BHHHBI", 13, 0, len(cells), start, 0, number)
    body = head + b"".join(ptrs)
    return body + b"\x00" * (start - len(body)) + content


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, mib = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(1234)
    # A pool of distinct pages, reused with each page's own number stamped in.
    pool = [page(rnd, n) for n in range(1024)]
    number = 0
    for name, share in TABLES:
        pages = max(1, int(mib * 1024 * 1024 * share) // PAGE)
        with open(os.path.join(out, name + ".dat"), "wb") as f:
            for _ in range(pages):
                p = pool[rnd.randrange(len(pool))]
                f.write(p[:8] + struct.pack(">I", number) + p[12:])
                number += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
