#!/usr/bin/env bash
# Screenshots of the waveform view for the documentation, at 100 % and 200 % scale:
#   docs/trview-signal-{100,200}.png    a set with limit and trigger lines
#   docs/trview-client-{100,200}.png    the client spectrum and the marker on the master
#   docs/trview-goto-{100,200}.png      the go-to-set dialog
#   docs/trview-settings-{100,200}.png  the display settings dialog (master and client)
# Usage: scripts/trview-screenshots.sh [BUILD_DIR]   (default: build; needs trview and tragen)
# Runs on a private X server (Xvfb) with its own runtime folders. Needs xvfb, xdotool, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
trview=$build/tools/trview/trview
tragen=$build/tools/tragen/tragen
. scripts/xshot.sh
xshot_begin trview-screenshots.sh "$trview" "$tragen"
xshot_display 2200x1400

"$tragen" --quiet --sets 5000 --signal burst --limit-flag --limit-code 3000 --seed 7 "$work/demo.tra"

shot() { # scale output title trview-args...
  local scale=$1 out=$2 title=$3; shift 3
  QT_SCALE_FACTOR=$scale xshot_run "$trview" "$work/demo.tra" --size 960x560 "$@"
  local id
  id=$(xshot_window "$title")
  sleep 1.5
  xshot_capture "$id" "$out"
  xshot_stop 1
}

for scale in 1 2; do
  pct=$((scale * 100))
  shot "$scale" "docs/trview-signal-$pct.png" "trview" --set 12 --range 200 1000
  shot "$scale" "docs/trview-client-$pct.png" "trview" --set 12 --client
  shot "$scale" "docs/trview-goto-$pct.png" "Go to Set or Index" --set 12 --dialog goto
  shot "$scale" "docs/trview-settings-$pct.png" "TR-Display Settings" --set 12 --client --dialog settings
done
echo "trview-screenshots.sh: pictures written to docs/"
