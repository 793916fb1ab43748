#!/usr/bin/env python3
"""A second, independent reader and writer of Pellamy backup archives.

Written from the archive layout alone, with nothing but Python and its zlib
module, so that archives of pellamy-archive can be checked against it and it
can produce archives for pellamy-archive to restore.

Layout (all integers 32-bit signed little-endian, no gaps):
  first volume : title length, title, total size, file count, entries..., 0
  file entry   : name length (>= 1), name, DOS date-time, data section
  continuation : name length 12, "NEXT:DISK" + 3 digits; the interrupted
                 file's data goes on in a new data section at the start of
                 that volume (same path, extension ".NNN")
  data section : b"EC2\\0", then blocks: L > 0 a zlib stream of L bytes
                 inflating to at most 16384 bytes, L < 0 -L stored bytes,
                 L = 0 end of the section
  names, title : Latin-1 bytes when Latin-1 holds the text (and it does not
                 begin with the characters of the marker); otherwise the
                 marker EF BB BF followed by the text in UTF-8

Usage:
  archive_ref.py write [--title T] [--level 1|0|-1|9] [--volume-size N]
                       [--file-list] [--stored] ARCHIVE FILE[::NAME]...
  archive_ref.py read ARCHIVE             (one JSON document on stdout)
  archive_ref.py extract [--full-path] ARCHIVE DIR
"""
import hashlib
import json
import os
import struct
import sys
import tempfile
import time
import zlib

MAGIC = b"EC2\x00"
BLOCK = 16384
RESERVE = 16384 + 100
NEXT = b"NEXT:DISK"
FILE_LIST = b"FILE:LIST"
UTF8_MARK = b"\xef\xbb\xbf"


class FormatError(Exception):
    pass


# --- DOS date-times ----------------------------------------------------------

def dos_from_time(t):
    lt = time.localtime(t)
    year = max(lt.tm_year, 1980)
    v = ((year - 1980) << 25) | (lt.tm_mon << 21) | (lt.tm_mday << 16) \
        | (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return v & 0xFFFFFFFF


def time_from_dos(v):
    v &= 0xFFFFFFFF
    parts = (((v >> 25) & 0x7F) + 1980, (v >> 21) & 0x0F, (v >> 16) & 0x1F,
             (v >> 11) & 0x1F, (v >> 5) & 0x3F, (v & 0x1F) * 2, 0, 0, -1)
    return time.mktime(parts)


# --- names -------------------------------------------------------------------

def encode_name(text):
    try:
        raw = text.encode("latin-1")
        if not raw.startswith(UTF8_MARK):
            return raw
    except UnicodeEncodeError:
        pass
    return UTF8_MARK + text.encode("utf-8")


def decode_name(raw):
    if raw.startswith(UTF8_MARK):
        try:
            return raw[len(UTF8_MARK):].decode("utf-8")
        except UnicodeDecodeError:
            pass
    return raw.decode("latin-1")


def signed32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def volume_path(first, number):
    root, _ext = os.path.splitext(first)
    return "%s.%03d" % (root, number)


# --- writing -----------------------------------------------------------------

class Writer:
    def __init__(self, path, level=1, volume_size=0, stored=False):
        if volume_size and volume_size <= RESERVE + 4:
            raise ValueError("volume size too small for one block")
        self.first = path
        self.level = level
        self.volume_size = volume_size
        self.stored = stored
        self.volume = 1
        self.out = open(path, "wb")

    def i32(self, v):
        self.out.write(struct.pack("<i", v))

    def block(self, data):
        packed = None
        if not self.stored:
            c = zlib.compressobj(self.level, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
            packed = c.compress(data) + c.flush(zlib.Z_FINISH)
            if len(packed) > BLOCK:
                packed = None
        if packed is None:
            self.i32(-len(data))
            self.out.write(data)
        else:
            self.i32(len(packed))
            self.out.write(packed)

    def room(self):
        return self.volume_size == 0 or self.out.tell() < self.volume_size - RESERVE

    def file_entry(self, name, dos, data):
        self.i32(len(name))
        self.out.write(name)
        self.out.write(struct.pack("<I", dos))
        pos = 0
        while True:
            self.out.write(MAGIC)
            while pos < len(data) and self.room():
                self.block(data[pos:pos + BLOCK])
                pos += BLOCK
            self.i32(0)
            if pos >= len(data):
                return
            self.volume += 1
            cont = NEXT + b"%03d" % self.volume
            self.i32(len(cont))
            self.out.write(cont)
            self.out.close()
            self.out = open(volume_path(self.first, self.volume), "wb")

    def close(self):
        self.i32(0)
        self.out.close()


def write_archive(path, files, title=b"", level=1, volume_size=0, file_list=False, stored=False):
    """files: list of (source path, stored name bytes or None)."""
    entries = []
    for src, name in files:
        st = os.stat(src)
        if name is None:
            name = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in os.path.abspath(src))
            name = encode_name(name)
        with open(src, "rb") as f:
            entries.append((name, dos_from_time(st.st_mtime), f.read()))
    total = sum(len(d) for _n, _t, d in entries)
    if file_list:
        text = b"".join(b"%s\t%d=%d\r\n" % (n, signed32(t), len(d)) for n, t, d in entries)
        fd, tmp = tempfile.mkstemp(prefix="FID")
        os.write(fd, text)
        os.close(fd)
        dos = dos_from_time(os.stat(tmp).st_mtime)
        os.unlink(tmp)
        entries.insert(0, (FILE_LIST, dos, text))
        total += len(text)
    w = Writer(path, level, volume_size, stored)
    w.i32(len(title))
    w.out.write(title)
    w.i32(total)
    w.i32(len(entries) - (1 if file_list else 0))
    for name, dos, data in entries:
        w.file_entry(name, dos, data)
    w.close()
    return w.volume


# --- reading -----------------------------------------------------------------

class Reader:
    def __init__(self, path):
        self.first = path
        self.volume = 1
        self.f = open(path, "rb")

    def exact(self, n, what):
        b = self.f.read(n)
        if len(b) != n:
            raise FormatError("truncated %s at offset %d of volume %d" % (what, self.f.tell(), self.volume))
        return b

    def i32(self, what):
        return struct.unpack("<i", self.exact(4, what))[0]

    def section(self):
        """One data section: returns (data, compressed blocks, stored blocks)."""
        if self.exact(4, "magic") != MAGIC:
            raise FormatError("bad data section magic in volume %d" % self.volume)
        out = []
        packed = stored = 0
        while True:
            n = self.i32("block length")
            if n == 0:
                return b"".join(out), packed, stored
            if abs(n) > BLOCK:
                raise FormatError("block length %d out of range" % n)
            raw = self.exact(abs(n), "block")
            if n < 0:
                out.append(raw)
                stored += 1
                continue
            d = zlib.decompressobj(15)
            data = d.decompress(raw, BLOCK)
            if not d.eof or d.unconsumed_tail or d.unused_data or len(data) > BLOCK:
                raise FormatError("block is not one zlib stream of at most %d bytes" % BLOCK)
            out.append(data)
            packed += 1

    def next_volume(self, name):
        digits = name[len(NEXT):]
        if len(name) != 12 or not digits.isdigit():
            raise FormatError("bad continuation entry %r" % name)
        number = int(digits)
        if number != self.volume + 1:
            raise FormatError("continuation to volume %d after volume %d" % (number, self.volume))
        self.f.close()
        self.volume = number
        self.f = open(volume_path(self.first, number), "rb")


def read_archive(path):
    r = Reader(path)
    tlen = r.i32("title length")
    if tlen < 0:
        raise FormatError("negative title length")
    result = {"title": decode_name(r.exact(tlen, "title")),
              "total_size": r.i32("total size"),
              "file_count": r.i32("file count"),
              "entries": []}
    while True:
        n = r.i32("name length")
        if n == 0:
            break
        if n < 0 or n > 4096:
            raise FormatError("name length %d out of range" % n)
        name = r.exact(n, "name")
        if name.startswith(NEXT):
            raise FormatError("continuation entry without an interrupted file")
        dos = struct.unpack("<I", r.exact(4, "date"))[0]
        data, packed, stored = r.section()
        volumes = 1
        while True:
            # A continuation entry may only follow a section; peek at the next name.
            pos = r.f.tell()
            n2 = r.i32("name length")
            if n2 == 12:
                name2 = r.exact(12, "name")
                if name2.startswith(NEXT):
                    r.next_volume(name2)
                    more, p2, s2 = r.section()
                    data += more
                    packed += p2
                    stored += s2
                    volumes += 1
                    continue
            r.f.seek(pos)
            break
        result["entries"].append({"name": decode_name(name), "date": dos,
                                  "size": len(data), "compressed_blocks": packed,
                                  "stored_blocks": stored, "volumes": volumes,
                                  "sha256": hashlib.sha256(data).hexdigest(),
                                  "_data": data})
    if r.f.read(1):
        raise FormatError("data after the end marker")
    r.f.close()
    result["volumes"] = r.volume
    return result


def extract(path, target, full_path=False):
    arc = read_archive(path)
    root = os.path.realpath(target)
    for e in arc["entries"]:
        name = e["name"]
        if name == FILE_LIST.decode():
            continue
        if full_path:
            rel = name[3:] if len(name) > 2 and name[1] == ":" else name.lstrip("/\\")
            parts = [p for p in rel.replace("\\", "/").split("/") if p not in ("", ".")]
            if not parts or ".." in parts:
                raise FormatError("unsafe name %r" % name)
        else:
            base = name.replace("\\", "/").rsplit("/", 1)[-1]
            if base in ("", ".", ".."):
                raise FormatError("unsafe name %r" % name)
            parts = [base]
        dest = os.path.join(root, *parts)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as f:
            f.write(e["_data"])
        t = time_from_dos(e["date"])
        os.utime(dest, (t, t))


# --- command line ------------------------------------------------------------

def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    opts = {"title": b"", "level": 1, "volume-size": 0, "file-list": False,
            "stored": False, "full-path": False}
    rest = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--title", "--level", "--volume-size"):
            v = args[i + 1]
            opts[a[2:]] = encode_name(v) if a == "--title" else int(v)
            i += 2
            continue
        if a in ("--file-list", "--stored", "--full-path"):
            opts[a[2:]] = True
        else:
            rest.append(a)
        i += 1
    try:
        if cmd == "write" and len(rest) >= 1:
            files = []
            for spec in rest[1:]:
                src, sep, name = spec.partition("::")
                files.append((src, encode_name(name) if sep else None))
            write_archive(rest[0], files, opts["title"], opts["level"], opts["volume-size"],
                          opts["file-list"], opts["stored"])
        elif cmd == "read" and len(rest) == 1:
            arc = read_archive(rest[0])
            for e in arc["entries"]:
                del e["_data"]
            json.dump(arc, sys.stdout, indent=1)
            print()
        elif cmd == "extract" and len(rest) == 2:
            extract(rest[0], rest[1], opts["full-path"])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (FormatError, OSError) as e:
        print("archive_ref: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
