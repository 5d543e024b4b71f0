#!/usr/bin/env bash
# Extraction speed: kelpfeat-cli extract against a numpy script that computes the same two
# features, the read floor (every set header and window read from the cached file) and the
# physical floor (`cat FILE > /dev/null`: the whole file copied out of the page cache once).
# A second table sets the default features (90, 91) beside the spectral ones and all fourteen.
#   bench/extract_bench.sh [BUILD_DIR] [SETS]
# Every program runs KF_BENCH_ROUNDS times (default 3) in interleaved rounds; the fastest counts.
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
for size in 256 1024; do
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
