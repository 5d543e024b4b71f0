#!/usr/bin/env bash
# Location: accuracy against the generator's truth and speed against extract.
#   bench/locate_bench.sh [BUILD_DIR] [HITS] [SOURCES]
# Accuracy: for a plate (4 sensors on 400 x 200 mm), a bar (2 sensors) and a block (6 sensors),
# SOURCES sources (default 2000) at 10 MHz and 5000 m/s; for each pick (trigger, threshold at
# 1.5 mV, about the generator's trigger threshold, and aic)
# the share of the events that reached enough sensors and were located, the share of those
# within 5 mm of the true source, and the median and mean error.
# Speed: kelpfeat-cli locate and kelpfeat-cli extract on the same file of HITS hits (default
# 1,000,000; 4 channels, 2,048 samples a set) from the page cache, in interleaved rounds
# (KF_BENCH_ROUNDS, default 3; the fastest counts), with each one's peak memory. A second file of
# a tenth of the hits shows whether locate's memory grows with the hits.
# Needs kelpfeat-cli and tragen in BUILD_DIR (default build) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hits=${2:-1000000}
sources=${3:-2000}
rounds=${KF_BENCH_ROUNDS:-3}
cli=$build/cli/kelpfeat-cli
tragen=$build/tools/tragen/tragen
for program in "$cli" "$tragen"; do
  [ -x "$program" ] || { echo "missing $program (build kelpfeat-cli and tragen)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kf-locate-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work

cat > "$work/plate.json" <<'EOF'
{"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
             {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]}
EOF
cat > "$work/bar.json" <<'EOF'
{"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0}, {"channel": 2, "x": 400}]}
EOF
cat > "$work/block.json" <<'EOF'
{"type": "3d", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0}, {"channel": 2, "x": 400, "y": 0, "z": 0},
             {"channel": 3, "x": 0, "y": 200, "z": 0}, {"channel": 4, "x": 400, "y": 200, "z": 200},
             {"channel": 5, "x": 0, "y": 0, "z": 200}, {"channel": 6, "x": 400, "y": 200, "z": 0}]}
EOF

echo "== accuracy: $sources sources per layout, 10 MHz, 5000 m/s (no dispersion in the generator)"
printf '%-7s %-10s %8s %9s %10s %9s %9s\n' layout pick reached located within5mm median mean
for layout in plate bar block; do
  "$tragen" --quiet --layout "$work/$layout.json" --sources "$sources" --truth "$work/$layout-truth.csv" --seed 17 "$work/$layout.tra"
  for pick in trigger threshold aic; do
    extra=()
    [ "$pick" = threshold ] && extra=(--threshold 1.5)
    "$cli" locate "$work/$layout.tra" --layout "$work/$layout.json" --pick "$pick" "${extra[@]}" --csv > "$work/$layout-$pick.csv"
    python3 "$here/locate_accuracy.py" "$work/$layout.json" "$work/$layout-truth.csv" "$work/$layout-$pick.csv" "$layout" "$pick"
  done
done

echo
echo "== speed: $hits hits, 4 channels, 2048 samples a set"
"$tragen" --quiet --layout "$work/plate.json" --sources $((hits / 4)) --samples 2048 --seed 3 "$work/speed.tra"
"$tragen" --quiet --layout "$work/plate.json" --sources $((hits / 40)) --samples 2048 --seed 4 "$work/small.tra"
ls -l "$work/speed.tra" | awk '{printf "file: %.0f MB\n", $5 / 1048576}'
echo "machine load: $(uptime | sed 's/.*load average/load average/') on $(nproc) cores"
measure() { # name, command...: prints seconds and peak RSS in MB
  local name=$1; shift
  cat "$work/speed.tra" "$work/small.tra" > /dev/null
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r seconds kb < "$work/time"
  echo "$name $seconds $((kb / 1024))" >> "$work/rounds"
}
: > "$work/rounds"
for ((r = 0; r < rounds; r++)); do
  measure extract "$cli" extract "$work/speed.tra"
  measure locate "$cli" locate "$work/speed.tra" --layout "$work/plate.json" --csv
  measure locate-small "$cli" locate "$work/small.tra" --layout "$work/plate.json" --csv
done
python3 - "$work/rounds" "$hits" <<'EOF'
import sys
best = {}
for line in open(sys.argv[1]):
    name, seconds, mb = line.split()
    s, m = best.get(name, (1e9, 0))
    best[name] = (min(s, float(seconds)), max(m, int(mb)))
hits = int(sys.argv[2])
e, l, small = best["extract"], best["locate"], best["locate-small"]
print(f"{'run':<28} {'seconds':>8} {'hits/s':>12} {'peak MB':>8}")
print(f"{'extract (reference)':<28} {e[0]:8.2f} {hits / e[0]:12,.0f} {e[1]:8d}")
print(f"{'locate (aic)':<28} {l[0]:8.2f} {hits / l[0]:12,.0f} {l[1]:8d}")
print(f"{'locate, a tenth of the hits':<28} {small[0]:8.2f} {hits / 10 / small[0]:12,.0f} {small[1]:8d}")
print(f"locate / extract: {l[0] / e[0]:.2f} (goal: at most 1.0); memory {l[1]} MB for {hits:,} hits, "
      f"{small[1]} MB for {hits // 10:,}")
EOF
