#!/usr/bin/env bash
# Pictures of the views for docs/views.md and docs/location.md, at 100 % and 200 %:
# - docs/views-<view>-100.png and -200.png: each view of the Features window as kelpfeat-cli plot
#   draws it (the window's own diagrams) at 96 and 192 dpi;
# - docs/views-window-100.png and -200.png: the Features window with a distribution above a
#   correlation; docs/location-window-100.png and -200.png: the Location window of a plate.
# Usage: scripts/views-screenshots.sh [BUILD_DIR]   (default: build; needs kelpfeat, kelpfeat-cli
# and tragen). Runs on a private X server (Xvfb) with its own settings. Needs xvfb, xdotool,
# imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelpfeat=$build/app/window/program/kelpfeat
cli=$build/cli/kelpfeat-cli
tragen=$build/tools/tragen/tragen
. scripts/xshot.sh
xshot_begin views-screenshots.sh "$kelpfeat" "$cli" "$tragen"
mkdir -p docs

# 20,000 hits whose amplitudes fall with a b-value of 1.2, with every feature; a plate of 1,500
# located sources.
"$tragen" --sets 20000 --signal burst --amplitude-b 1.2 --noise 0 --quiet "$work/hits.tra"
"$cli" extract --features all "$work/hits.tra" >/dev/null
cat >"$work/plate.json" <<'JSON'
{"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 400, "y": 0},
             {"channel": 3, "x": 400, "y": 200}, {"channel": 4, "x": 0, "y": 200}]}
JSON
"$tragen" --layout "$work/plate.json" --sources 1500 --quiet "$work/plate.tra"

for scale in 1 2; do
  size=$((1000 * scale))x$((600 * scale)); dpi=$((96 * scale)); tag=$((100 * scale))
  "$cli" plot "$work/hits.trf" --view time -o "docs/views-time-$tag.png" --size "$size" --dpi "$dpi"
  "$cli" plot "$work/hits.trf" --view correlation --feature energy --against amplitude \
    -o "docs/views-correlation-$tag.png" --size "$size" --dpi "$dpi"
  "$cli" plot "$work/hits.trf" --view distribution --b-range 65:95 -o "docs/views-distribution-$tag.png" \
    --size "$size" --dpi "$dpi"
  "$cli" plot "$work/hits.trf" --view bvalue --b-range 65 --b-hits 500 -o "docs/views-bvalue-$tag.png" \
    --size "$size" --dpi "$dpi"
  "$cli" plot "$work/hits.trf" --view cumulative --quantity energy --per-channel \
    -o "docs/views-cumulative-$tag.png" --size "$size" --dpi "$dpi"
  "$cli" plot "$work/plate.tra" --view location --layout "$work/plate.json" -o "docs/views-location-$tag.png" \
    --size "$size" --dpi "$dpi"
done

xshot_display 2600x1800
for scale in 1 2; do
  tag=$((100 * scale))
  # The Features window: the upper diagram's view is chosen with its label's key, by the first
  # letter of the view; the lower one's feature by its code.
  QT_SCALE_FACTOR=$scale xshot_run "$kelpfeat" --features "$work/hits.trf"
  plot=$(xshot_window '^Features$')
  xdotool windowmove "$plot" 0 0
  xdotool windowfocus --sync "$plot" key --window "$plot" alt+u
  xdotool type --window "$plot" d
  xdotool key --window "$plot" Tab
  xdotool type --window "$plot" 98
  sleep 1
  xdotool windowfocus --sync "$plot" key --window "$plot" alt+l
  xdotool type --window "$plot" c
  xdotool key --window "$plot" Tab
  xdotool type --window "$plot" 99
  sleep 3
  xshot_capture "$plot" "docs/views-window-$tag.png"
  xshot_stop 1
  QT_SCALE_FACTOR=$scale xshot_run "$kelpfeat" --location "$work/plate.tra" --layout "$work/plate.json"
  location=$(xshot_window '^Location$')
  xdotool windowmove "$location" 0 0
  sleep 4
  xshot_capture "$location" "docs/location-window-$tag.png"
  xshot_stop 1
done
echo "views-screenshots.sh: docs/views-*.png and docs/location-window-*.png written"
