#!/usr/bin/env python3
"""pellamy-sync against a local Radicale holding COUNT cards (5,000 by
default), beside the bare transfer of the same cards in the same run.

  bench_sync.py BUILD/bin [COUNT]

The server (started here, on 127.0.0.1) gets its cards written straight into
its filesystem storage, and is asked for them and for its sync report once
before anything is timed, so that every timed run finds its caches built.
Timed, whole process runs:

  transfer     curl fetching every card with one addressbook-query REPORT
               (the floor: the server's own work and the bytes on the wire);
  first sync   pellamy-sync into an empty database (pellamy-mkdb); the best
               of 3, each into a database of its own, as the transfer is
               the best of 3;
  no change    pellamy-sync again with nothing changed (median of 5);
  its floor    curl asking the same server the same question: one
               sync-collection REPORT with a current token (median of 5).

Prints the times, the ratio first sync / transfer (goal within 3x), the
no-change time (goal under 100 ms) beside its floor and the tool's own
processor time, and the first sync's peak memory (the largest resident size
of its process; goal under 100 MB).
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from radicale_fixture import PASSWORD, USER, Radicale  # noqa: E402

SYNC = ('<?xml version="1.0" encoding="utf-8"?><d:sync-collection xmlns:d="DAV:"><d:sync-token>%s'
        '</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>')
QUERY = ('<?xml version="1.0" encoding="utf-8"?>'
         '<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">'
         '<d:prop><d:getetag/><c:address-data/></d:prop></c:addressbook-query>')


def sample_card(i):
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-%05d\r\nFN:First%d Last%d\r\nN:Last%d;First%d;;;\r\n"
            "ORG:Company %d\r\nADR;TYPE=WORK:;;%d Main Street;Springfield;IL;627%02d;USA\r\n"
            "TEL;TYPE=WORK:+1 555 %04d\r\nTEL;TYPE=CELL:+1 555 9%03d\r\nEMAIL:person%d@example.org\r\n"
            "URL:https://example.org/~p%d\r\nCATEGORIES:Group %d\r\nNOTE:Met at meeting %d\r\nEND:VCARD\r\n"
            % (i, i, i, i, i, i % 97, i, i % 100, i % 10000, i % 1000, i, i, i % 7, i))


def run_measured(args, env=None):
    """Runs a command; its time, its output, its peak resident size in bytes
    and its processor time."""
    t = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t
    p.stdout.close()
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (os.path.basename(args[0]), err.decode(errors="replace")))
    run_measured.cpu = usage.ru_utime + usage.ru_stime
    return elapsed, out, usage.ru_maxrss * 1024


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bindir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    tool = os.path.join(bindir, "pellamy-sync")
    mkdb = os.path.join(bindir, "pellamy-mkdb")
    with Radicale() as server, tempfile.TemporaryDirectory() as tmp:
        book = server.make_address_book("bench", "Bench")
        folder = server.collection_folder(USER, "bench")
        size = 0
        for i in range(count):
            data = sample_card(i).encode()
            size += len(data)
            with open(os.path.join(folder, "bench-%05d.vcf" % i), "wb") as f:
                f.write(data)
        def curl(body, depth):
            return ["curl", "-sS", "--fail", "-u", "%s:%s" % (USER, PASSWORD), "-X", "REPORT",
                    "-H", "Depth: %d" % depth, "-H", "Content-Type: application/xml; charset=utf-8",
                    "--data", body, book]
        _, out, _ = run_measured(curl(QUERY, 1))  # builds the server's cache; not timed
        cards = out.count(b"BEGIN:VCARD")
        if cards != count:
            sys.exit("the server holds %d cards, not %d" % (cards, count))
        # The server's sync state, built once (not timed), and its token.
        _, out, _ = run_measured(curl(SYNC % "", 0))
        token = re.search(rb"<(?:\w+:)?sync-token>([^<]+)<", out).group(1).decode()
        transfer = min(run_measured(curl(QUERY, 1))[0] for _ in range(3))
        floor = statistics.median(run_measured(curl(SYNC % token, 0))[0] for _ in range(5))

        env = dict(os.environ, PELLAMY_SYNC_PASSWORD=PASSWORD)
        expected = "Received: %d new, 0 changed, 0 deleted" % count
        firsts = []
        for n in range(3):
            data = os.path.join(tmp, "data%d" % n)
            subprocess.run([mkdb, data], check=True, capture_output=True)
            t, out, peak = run_measured([tool, "--url", book, "--user", USER, data], env)
            if expected not in out.decode():
                sys.exit("the first sync printed %r, not %r" % (out.decode(), expected))
            firsts.append((t, run_measured.cpu, peak))
        first, first_cpu, _ = min(firsts)
        peak = max(p for _, _, p in firsts)
        unchanged, unchanged_cpu = [], []
        for _ in range(5):
            t, out, _ = run_measured([tool, data], env)
            if "Received: 0 new, 0 changed, 0 deleted" not in out.decode():
                sys.exit("a sync with nothing changed printed %r" % out.decode())
            unchanged.append(t)
            unchanged_cpu.append(run_measured.cpu)
        no_change = statistics.median(unchanged)

        print("cards %d, %.1f MB of vCards" % (count, size / 1e6))
        print("transfer (curl, one addressbook-query) %.2fs" % transfer)
        print("first sync %.2fs (cpu %.2fs): %.2fx the transfer (goal within 3x)"
              % (first, first_cpu, first / transfer, ))
        print("no-change sync %.0f ms, cpu %.0f ms (median of 5; goal under 100 ms); the server's answer "
              "alone (curl, the same sync report) %.0f ms"
              % (no_change * 1000, statistics.median(unchanged_cpu) * 1000, floor * 1000))
        print("first sync peak memory %.1f MB (goal under 100 MB)" % (peak / 1e6))


if __name__ == "__main__":
    main()
