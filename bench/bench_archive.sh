#!/bin/sh
# Backup and restore throughput of pellamy-archive against gzip -1 / gzip -d
# of the same table-like files, and the peak memory of the tool for small and
# large inputs. The tool runs with its default threads (one per core) and,
# for comparison, with --threads 1; gzip is single-threaded.
#
#   sh bench/bench_archive.sh [PELLAMY-ARCHIVE]     (default build/bin/pellamy-archive)
#
# Work files go to $BENCH_DIR (default /tmp/pellamy-bench-archive, about 1 GiB
# at the peak) and are removed at the end. Each size runs $ROUNDS rounds
# (default 5); a round runs every command once, one after the other, so a
# busy machine slows all of them alike. Reported: the median wall time, the
# median CPU time (user + system) and the median of the per-round throughput
# ratios (gzip's time / the tool's time: above 1 means the tool is faster).
set -e
# Internal: "sh bench_archive.sh --step WORK TOOL STEP ARGS..." runs one timed step.
if [ "$1" = "--step" ]; then
    work=$2 tool=$3 step=$4
    shift 4
    case $step in
    backup) exec "$tool" backup "$@" "$work/out.bak" "$work/in/*.dat" ;;
    restore) rm -rf "$work/restored"; exec "$tool" restore "$@" "$work/out.bak" "$work/restored" ;;
    gzip) for f in "$work"/in/*.dat; do gzip -1 -c "$f" >"$work/gz/$(basename "$f").gz"; done ;;
    gunzip) for f in "$work"/gz/*.gz; do gzip -d -c "$f" >"$work/gunz/$(basename "$f" .gz)"; done ;;
    esac
    exit 0
fi
self="$(realpath "$0")"
cd "$(dirname "$0")/.."
tool="$(realpath "${1:-build/bin/pellamy-archive}")"
gen="$(realpath bench/gen_tables.py)"
work="${BENCH_DIR:-/tmp/pellamy-bench-archive}"
rounds="${ROUNDS:-5}"
sizes="${SIZES:-8 64 256}"
[ -x "$tool" ] || { echo "no tool at $tool (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# measure NAME STEP ARGS...: runs the step once and appends "NAME wall cpu
# peak-KiB" to the results (cpu: user + system, children included).
measure() {
    name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" sh "$self" --step "$work" "$tool" "$@" >/dev/null
    read -r wall user sys peak <"$work/time.txt"
    echo "$name $wall $(echo "$user + $sys" | bc -l) $peak" >>"$work/results.txt"
}

echo "pellamy-archive against gzip, $(nproc) cores, $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for mib in $sizes; do
    rm -rf "$work/in" "$work/gz" "$work/gunz" "$work/restored" "$work/out.bak" "$work/results.txt"
    mkdir -p "$work/gz" "$work/gunz"
    python3 "$gen" "$work/in" "$mib"
    bytes=$(cat "$work"/in/*.dat | wc -c)

    # One thread and several write the same archive.
    "$tool" backup --threads 1 "$work/one.bak" "$work/in/*.dat" >/dev/null
    "$tool" backup "$work/out.bak" "$work/in/*.dat" >/dev/null
    cmp "$work/one.bak" "$work/out.bak"
    rm -f "$work/one.bak"

    i=0
    while [ "$i" -lt "$rounds" ]; do
        measure backup backup
        measure backup1 backup --threads 1
        measure gzip gzip
        measure restore restore
        measure restore1 restore --threads 1
        measure gunzip gunzip
        i=$((i + 1))
    done
    for f in "$work"/in/*.dat; do cmp "$f" "$work/restored/$(basename "$f")"; done
    arc=$(wc -c <"$work/out.bak")
    gz=$(cat "$work"/gz/*.gz | wc -c)

    echo
    echo "$mib MiB of table files ($bytes bytes): archive $arc bytes, gzip $gz bytes"
    python3 - "$work/results.txt" "$bytes" <<'EOF'
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    name, wall, cpu, peak = line.split()
    runs.setdefault(name, []).append((float(wall), float(cpu), int(peak)))
size = int(sys.argv[2])


def med(name, k):
    return statistics.median(r[k] for r in runs[name])


def ratio(base, name):
    # per round: the baseline's time over the tool's time
    return statistics.median(b[0] / max(t[0], 1e-3) for b, t in zip(runs[base], runs[name]))


rows = [("backup", "gzip", "gzip -1"), ("backup1", "gzip", "gzip -1"),
        ("restore", "gunzip", "gzip -d"), ("restore1", "gunzip", "gzip -d")]
labels = {"backup": "backup", "backup1": "backup, 1 thread", "restore": "restore",
          "restore1": "restore, 1 thread"}
for name, base, base_label in rows:
    wall = med(name, 0)
    print("  %-18s %7.3f s wall %7.3f s cpu %7.1f MiB/s   %s %7.3f s wall %7.3f s cpu   "
          "throughput %.2f x %s" % (labels[name] + ":", wall, med(name, 1), size / 1048576 / max(wall, 1e-3),
                                    base_label + ":", med(base, 0), med(base, 1), ratio(base, name), base_label))
print("  peak memory: backup %d KiB (1 thread %d KiB), restore %d KiB (1 thread %d KiB)"
      % (max(r[2] for r in runs["backup"]), max(r[2] for r in runs["backup1"]),
         max(r[2] for r in runs["restore"]), max(r[2] for r in runs["restore1"])))
EOF
done
