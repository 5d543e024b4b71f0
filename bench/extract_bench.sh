#!/usr/bin/env bash
# Extraction speed: kelpfeat-cli extract against a numpy script that computes the same two
# features, the read floor (every set header and window read from the cached file) and the
# physical floor (`cat FILE > /dev/null`: the whole file copied out of the page cache once).
# A second table sets the default features (90, 91) beside the spectral ones and all fourteen.
#   bench/extract_bench.sh [BUILD_DIR] [SETS]
# Every program runs KF_BENCH_ROUNDS times (default 3) in interleaved rounds; the fastest counts.
# The goals of the reading (warm and cold against cat, pages fetched from the device) follow the
# table; with KF_BENCH_BASE=OTHER_BUILD_DIR (for example a build of an earlier commit) they are
# measured for its kelpfeat-cli too, in the same rounds. KF_BENCH_GOALS=0 leaves them out,
# KF_BENCH_TABLE=0 the table.
# KF_FFT_PATH=avx2 (or sse2) makes the programs take that path of the transform instead of the
# widest this processor has: what a processor without AVX-512 does, measured here. numpy's speed
# does not depend on it.
# Needs the targets kelpfeat-cli, tragen and extract_readfloor in BUILD_DIR (default build) and
# Debian's python3-numpy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
sets=${2:-200000}
cli=$build/cli/kelpfeat-cli
tragen=$build/tools/tragen/tragen
floor=$build/extract_readfloor
[ -x "$floor" ] || floor=$build/bench/extract_readfloor
for program in "$cli" "$tragen" "$floor"; do
  [ -x "$program" ] || { echo "missing $program (build kelpfeat-cli, tragen, extract_readfloor)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kf-extract-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private settings store: only the options given here count.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work
tra=$work/bench.tra
small=$work/small.tra
echo "generating $sets sets of 2048 samples (Toska) ..."
"$tragen" --quiet --sets "$sets" --samples 2048 --pretrigger 512 "$tra"
"$tragen" --quiet --sets $((sets / 10)) --samples 2048 --pretrigger 512 "$small"
ls -l "$tra" | awk '{printf "file: %.0f MB\n", $5 / 1048576}'
cat "$tra" "$small" > /dev/null # both runs read from the page cache
echo "machine load: $(uptime | sed 's/.*load average/load average/') on $(nproc) cores"
avx512=no
grep -qw avx512f /proc/cpuinfo && avx512=yes
echo "transform path: ${KF_FFT_PATH:-the widest this processor has} (processor with AVX-512: $avx512)"

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
# Microseconds from bash's own clock: `$(date ...)` forks a subshell and a process, and a few
# milliseconds of that would land inside the measured interval.
now_us() { now=${EPOCHREALTIME/[^0-9]/}; }
seconds_since() { awk -v a="$1" -v b="$now" 'BEGIN { print (b - a) / 1e6 }'; }

printf '\n%-10s %12s %12s %12s %12s %12s %7s %10s %8s  %-26s %s\n' window/fft "cli sets/s" "1 thread" "numpy sets/s" \
  "floor sets/s" "cat sets/s" "cli/np" "cli/floor" "cat/cli" "equal to numpy (peak, median)" "cli peak RSS"
# The machine is shared: each program runs $rounds times, the rounds interleaved so that all see
# the same conditions, and each keeps its fastest time.
rounds=${KF_BENCH_ROUNDS:-3}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
sizes="256 1024"
[ "${KF_BENCH_TABLE:-1}" = 0 ] && sizes=
for size in $sizes; do
  offset=-$((size / 4))
  floor_seconds= cat_seconds= cli_seconds= one_seconds= numpy_seconds=
  for ((round = 1; round <= rounds; round++)); do
    read -r n seconds _ < <("$floor" "$tra" "$offset" "$size")
    floor_seconds=$(faster "$floor_seconds" "$seconds")
    now_us; start=$now
    cat "$tra" > /dev/null
    now_us
    cat_seconds=$(faster "$cat_seconds" "$(seconds_since "$start")")
    # Every timed run writes a new feature file, as the first run over a file does. (Emptying an
    # existing one costs more on a file system that discards freed blocks at once.)
    rm -f "${tra%.tra}.trf"
    now_us; start=$now
    "$cli" extract "$tra" --offset "$offset" --window "$size" --fft "$size" --no-cutoff
    now_us
    cli_seconds=$(faster "$cli_seconds" "$(seconds_since "$start")")
    cp "${tra%.tra}.trf" "$work/all-threads.trf"
    rm -f "${tra%.tra}.trf"
    now_us; start=$now
    "$cli" extract "$tra" --offset "$offset" --window "$size" --fft "$size" --no-cutoff --threads 1
    now_us
    one_seconds=$(faster "$one_seconds" "$(seconds_since "$start")")
    cmp -s "${tra%.tra}.trf" "$work/all-threads.trf" || { echo "feature files of 1 and $(nproc) threads differ" >&2; exit 1; }
    read -r _ seconds peaks medians records < <(cd "$work" && /usr/bin/python3 -I "$here/extract_numpy.py" \
      "$tra" "$offset" "$size" "$size" "${tra%.tra}.trf")
    numpy_seconds=$(faster "$numpy_seconds" "$seconds")
  done
  # Peak memory from runs of their own, so that the timed runs carry no measuring process.
  /usr/bin/time -f "%M" -o "$work/rss" "$cli" extract "$tra" --offset "$offset" --window "$size" --fft "$size" --no-cutoff
  rss=$(cat "$work/rss")
  /usr/bin/time -f "%M" -o "$work/rss-small" "$cli" extract "$small" --offset "$offset" --window "$size" --fft "$size" --no-cutoff
  rss_small=$(cat "$work/rss-small")
  cli_rate=$(rate "$n" "$cli_seconds")
  one_rate=$(rate "$n" "$one_seconds")
  numpy_rate=$(rate "$n" "$numpy_seconds")
  floor_rate=$(rate "$n" "$floor_seconds")
  cat_rate=$(rate "$n" "$cat_seconds")
  printf '%-10s %12s %12s %12s %12s %12s %7.2f %10.2f %8.2f  %-26s %s KB (%s KB with %d sets)\n' "$size/$size" \
    "$cli_rate" "$one_rate" "$numpy_rate" "$floor_rate" "$cat_rate" "$(awk -v a="$cli_rate" -v b="$numpy_rate" 'BEGIN { print a / b }')" \
    "$(awk -v a="$cli_rate" -v b="$floor_rate" 'BEGIN { print a / b }')" \
    "$(awk -v a="$cat_rate" -v b="$cli_rate" 'BEGIN { print a / b }')" "$peaks, $medians of $records" \
    "$rss" "$rss_small" $((sets / 10))
done
echo
echo "Each figure is the fastest of $rounds interleaved rounds (KF_BENCH_ROUNDS)."
echo "cli: one thread per core ($(nproc)); 1 thread: --threads 1 (its feature file is compared byte for byte)."
echo "cli/np: times numpy's speed; cli/floor: share of the read floor's speed (1.00 = as fast as reading);"
echo "cat/cli: how many times faster cat copies the whole file out of the page cache than cli extracts it."
echo "equal to numpy: records whose peak/median equal numpy's (numpy sums in double precision)."

if [ "${KF_BENCH_TABLE:-1}" != 0 ]; then
# The chosen features (docs/features.md): the default set (90, 91) beside the spectral features
# and the RMS of the window (90-97, 103), which need nothing but the spectrum and the window, and
# all fourteen, whose 98-102 read every set whole. Same file, same rounds.
printf '\n%-10s %16s %18s %16s %12s\n' window/fft "90,91 sets/s" "spectral sets/s" "all 14 sets/s" "all/90,91"
for size in 256 1024; do
  offset=-$((size / 4))
  declare -A best=()
  for ((round = 1; round <= rounds; round++)); do
    for set in default spectral all; do
      case $set in
        default) list=90,91 ;;
        spectral) list=median,peak,centroid,wpf,pp1-4,rms ;;
        all) list=all ;;
      esac
      rm -f "${tra%.tra}.trf"
      now_us; start=$now
      "$cli" extract "$tra" --offset "$offset" --window "$size" --fft "$size" --no-cutoff --features "$list"
      now_us
      best[$set]=$(faster "${best[$set]:-}" "$(seconds_since "$start")")
    done
  done
  default_rate=$(rate "$n" "${best[default]}")
  spectral_rate=$(rate "$n" "${best[spectral]}")
  all_rate=$(rate "$n" "${best[all]}")
  printf '%-10s %16s %18s %16s %12.2f\n' "$size/$size" "$default_rate" "$spectral_rate" "$all_rate" \
    "$(awk -v a="$all_rate" -v b="$default_rate" 'BEGIN { print a / b }')"
done
echo "all/90,91: the share of the default set's speed that a run of all fourteen features keeps."
fi

[ "${KF_BENCH_GOALS:-1}" = 0 ] && exit 0

# --- Goals of the reading: warm and cold runs against cat, pages fetched, compute ------------
# Cold: the file's pages are evicted before each run (fsync, then posix_fadvise DONTNEED, which
# needs no privileges), and fincore must show nothing of it resident.
evict() {
  /usr/bin/python3 -I -c 'import os, sys
for f in sys.argv[1:]:
    fd = os.open(f, os.O_RDWR); os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' "$@"
  local resident
  resident=$(fincore --bytes --noheadings --output RES "$@" | awk '{ s += $1 } END { print s + 0 }')
  [ "$resident" = 0 ] || { echo "eviction left $resident bytes of $* resident" >&2; exit 1; }
}
resident_pages() { fincore --noheadings --output PAGES "$1" | awk '{ print $1 + 0 }'; }
# Reads that bypass the page cache leave nothing for fincore to see: what the device delivered is
# counted from its statistics instead (in 4 KiB pages; the counter is the whole device's, so other
# readers on it add to the figure, never take from it). fincore where the device is unknown.
device_stat() {
  local source
  source=$(df --output=source "$1" 2>/dev/null | tail -n 1)
  source=/sys/class/block/$(basename "$source")/stat
  [ -r "$source" ] && echo "$source"
}
device_sectors() { awk '{ print $3 }' "$1"; }
fetched_pages() { # FILE SECTORS_BEFORE
  if [ -n "$stat" ]; then
    awk -v a="$2" -v b="$(device_sectors "$stat")" 'BEGIN { printf "%.0f", (b - a) / 8 }'
  else
    resident_pages "$1"
  fi
}
# Pages that hold a set header or a window: the Toska layout read from the file header, every set
# with the pretrigger of the first.
needed_pages() {
  /usr/bin/python3 -I -c 'import struct, sys
path, offset, window = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    head = f.read(1024)
    hsize, extra, shsize = struct.unpack_from("<HHxxxxH", head, 322)
    count, samples = struct.unpack_from("<ii", head, 332)
    page = struct.unpack_from("<i", head, 364)[0]
    first = hsize + extra
    f.seek(first + 20)
    pre = struct.unpack("<i", f.read(4))[0]
distance = shsize + page
span = shsize + (pre + offset + window) * 2
pages = set()
for n in range(count):
    a = first + n * distance
    pages.update(range(a // 4096, (a + span - 1) // 4096 + 1))
print(len(pages))' "$@"
}
clis=("$cli")
names=(now)
if [ -n "${KF_BENCH_BASE:-}" ]; then
  base_cli=$(cd "$KF_BENCH_BASE" && pwd)/cli/kelpfeat-cli
  [ -x "$base_cli" ] || { echo "missing $base_cli" >&2; exit 1; }
  clis+=("$base_cli")
  names+=(base)
fi
long=$work/long.tra
longest=$work/longest.tra
echo
echo "generating $((sets / 8)) sets of 16384 and $((sets / 50)) sets of 100000 samples (Toska) ..."
"$tragen" --quiet --sets $((sets / 8)) --samples 16384 --pretrigger 512 "$long"
"$tragen" --quiet --sets $((sets / 50)) --samples 100000 --pretrigger 512 "$longest"
ls -l "$long" "$longest" | awk '{printf "file: %.0f MB\n", $5 / 1048576}'
stat=$(device_stat "$long" || true)
echo "pages fetched: ${stat:-fincore (device statistics not found)}"
# One timed run of a program: seconds (bash's clock) into $took.
timed() { now_us; local start=$now; "$@"; now_us; took=$(seconds_since "$start"); }
cat_file() { cat "$1" > /dev/null; }
extract() { rm -f "${2%.tra}.trf"; "$1" extract "$2" --offset "$3" --window "$4" --fft "$4" --no-cutoff; }
declare -A best
keep() { best[$1]=$(faster "${best[$1]:-}" "$2"); }
for ((round = 1; round <= rounds; round++)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  cat "$tra" > /dev/null
  timed cat_file "$tra"; keep warm-cat "$took"
  for i in "${!clis[@]}"; do
    timed extract "${clis[$i]}" "$tra" -64 256; keep "warm-${names[$i]}" "$took"
  done
  evict "$tra"; timed cat_file "$tra"; keep cold-cat "$took"
  for i in "${!clis[@]}"; do
    evict "$tra"; timed extract "${clis[$i]}" "$tra" -64 256; keep "cold-${names[$i]}" "$took"
  done
  evict "$long"; timed cat_file "$long"; keep long-cat "$took"
  for i in "${!clis[@]}"; do
    evict "$long"; sectors=$([ -n "$stat" ] && device_sectors "$stat")
    timed extract "${clis[$i]}" "$long" -256 1024; keep "long-${names[$i]}" "$took"
    best[pages-${names[$i]}]=$(fetched_pages "$long" "$sectors")
  done
  evict "$longest"; timed cat_file "$longest"; keep longest-cat "$took"
  for i in "${!clis[@]}"; do
    evict "$longest"; sectors=$([ -n "$stat" ] && device_sectors "$stat")
    timed extract "${clis[$i]}" "$longest" -256 1024; keep "longest-${names[$i]}" "$took"
    best[longest-pages-${names[$i]}]=$(fetched_pages "$longest" "$sectors")
  done
  echo "round $round: load $load at its start, $(cut -d' ' -f1 /proc/loadavg) at its end"
done
needed=$(needed_pages "$long" -256 1024)
needed_longest=$(needed_pages "$longest" -256 1024)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '\n%-6s %-34s %10s %10s %8s %s\n' build goal "run s" "cat s" "run/cat" "goal"
for name in "${names[@]}"; do
  printf '%-6s %-34s %10.3f %10.3f %8s %s\n' "$name" "warm, 2048 samples, 256/256" "${best[warm-$name]}" \
    "${best[warm-cat]}" "$(ratio "${best[warm-$name]}" "${best[warm-cat]}")" "<= 1.3"
  printf '%-6s %-34s %10.3f %10.3f %8s %s\n' "$name" "cold, 2048 samples, 256/256" "${best[cold-$name]}" \
    "${best[cold-cat]}" "$(ratio "${best[cold-$name]}" "${best[cold-cat]}")" "<= 1"
  printf '%-6s %-34s %10.3f %10.3f %8s %s\n' "$name" "cold, 16384 samples, 1024/1024" "${best[long-$name]}" \
    "${best[long-cat]}" "$(ratio "${best[long-$name]}" "${best[long-cat]}")" "<= 0.3"
  printf '%-6s %-34s %s pages fetched, %s pages hold headers and windows: %s x (goal <= 2)\n' "$name" \
    "  device reads of that run" "${best[pages-$name]}" "$needed" "$(ratio "${best[pages-$name]}" "$needed")"
  printf '%-6s %-34s %10.3f %10.3f %8s %s\n' "$name" "cold, 100000 samples, 1024/1024" "${best[longest-$name]}" \
    "${best[longest-cat]}" "$(ratio "${best[longest-$name]}" "${best[longest-cat]}")" "(no goal)"
  printf '%-6s %-34s %s pages fetched, %s pages hold headers and windows: %s x\n' "$name" \
    "  device reads of that run" "${best[longest-pages-$name]}" "$needed_longest" \
    "$(ratio "${best[longest-pages-$name]}" "$needed_longest")"
done
echo "Each time is the fastest of $rounds rounds; cold runs start with none of the file resident (fincore)."
echo "Pages fetched: bytes the device delivered during the run / 4096 (the last round's)."
