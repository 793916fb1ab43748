#!/bin/sh
# Backup and restore throughput of pellamy-archive against gzip -1 / gzip -d
# of the same table-like files (both single-threaded zlib level 1), and the
# peak memory of the tool for small and large inputs.
#
#   sh bench/bench_archive.sh [PELLAMY-ARCHIVE]     (default build/bin/pellamy-archive)
#
# Work files go to $BENCH_DIR (default /tmp/pellamy-bench-archive, about 1 GiB
# at the peak) and are removed at the end. Each timing is the best of
# $ROUNDS runs (default 3). Ratios above 1 mean the tool is faster than gzip.
set -e
cd "$(dirname "$0")/.."
tool="$(realpath "${1:-build/bin/pellamy-archive}")"
gen="$(realpath bench/gen_tables.py)"
work="${BENCH_DIR:-/tmp/pellamy-bench-archive}"
rounds="${ROUNDS:-3}"
[ -x "$tool" ] || { echo "no tool at $tool (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# best_of CMD...: runs CMD $rounds times, prints the shortest wall time in seconds.
best_of() {
    best=""
    i=0
    while [ "$i" -lt "$rounds" ]; do
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

# peak_kib CMD...: the maximum resident set size of CMD in KiB.
peak_kib() {
    /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}

tool_backup() { "$tool" backup "$work/out.bak" "$work/in/*.dat" >/dev/null; }
tool_restore() { rm -rf "$work/restored"; "$tool" restore "$work/out.bak" "$work/restored" >/dev/null; }
gzip_pack() { for f in "$work"/in/*.dat; do gzip -1 -c "$f" >"$work/gz/$(basename "$f").gz"; done; }
gzip_unpack() { for f in "$work"/gz/*.gz; do gzip -d -c "$f" >"$work/gunz/$(basename "$f" .gz)"; done; }

ratio() { printf "%.2f" "$(echo "$1 / $2" | bc -l)"; }

echo "pellamy-archive against gzip, $(nproc) cores, best of $rounds"
for mib in 8 64 256; do
    rm -rf "$work/in" "$work/gz" "$work/gunz" "$work/restored" "$work/out.bak"
    mkdir -p "$work/gz" "$work/gunz"
    python3 "$gen" "$work/in" "$mib"
    bytes=$(cat "$work"/in/*.dat | wc -c)

    tb=$(best_of tool_backup)
    tr=$(best_of tool_restore)
    gb=$(best_of gzip_pack)
    gr=$(best_of gzip_unpack)
    for f in "$work"/in/*.dat; do cmp "$f" "$work/restored/$(basename "$f")"; done
    arc=$(wc -c <"$work/out.bak")
    gz=$(cat "$work"/gz/*.gz | wc -c)

    mb=$(peak_kib "$tool" backup "$work/out.bak" "$work/in/*.dat")
    rm -rf "$work/restored"
    mr=$(peak_kib "$tool" restore "$work/out.bak" "$work/restored")

    echo
    echo "$mib MiB of table files ($bytes bytes): archive $arc bytes, gzip $gz bytes"
    printf '  backup : %6.3f s  gzip -1: %6.3f s  throughput ratio %s x gzip\n' "$tb" "$gb" "$(ratio "$gb" "$tb")"
    printf '  restore: %6.3f s  gzip -d: %6.3f s  throughput ratio %s x gzip\n' "$tr" "$gr" "$(ratio "$gr" "$tr")"
    echo "  peak memory: backup $mb KiB, restore $mr KiB"
done
