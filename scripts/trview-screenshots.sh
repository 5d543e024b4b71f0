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
for tool in "$trview" "$tragen"; do
  [ -x "$tool" ] || { echo "trview-screenshots.sh: $tool is missing; build it first" >&2; exit 1; }
done
for program in Xvfb xdotool import convert; do
  command -v "$program" >/dev/null || { echo "trview-screenshots.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/trview-demo.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 LANG=en_US.UTF-8

Xvfb -displayfd 3 -screen 0 2200x1400x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

"$tragen" --quiet --sets 5000 --signal burst --limit-flag --limit-code 3000 --seed 7 "$work/demo.tra"

window() { # title
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  echo "trview-screenshots.sh: no window '$1'" >&2; return 1
}

shot() { # scale output title trview-args...
  local scale=$1 out=$2 title=$3; shift 3
  QT_SCALE_FACTOR=$scale "$trview" "$work/demo.tra" --size 960x560 "$@" &
  local pid=$!
  pids+=($pid)
  local id
  id=$(window "$title")
  sleep 1.5
  import -window "$id" "$work/shot.png"
  convert "$work/shot.png" -strip "$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for scale in 1 2; do
  pct=$((scale * 100))
  shot "$scale" "docs/trview-signal-$pct.png" "trview" --set 12 --range 200 1000
  shot "$scale" "docs/trview-client-$pct.png" "trview" --set 12 --client
  shot "$scale" "docs/trview-goto-$pct.png" "Go to Set or Index" --set 12 --dialog goto
  shot "$scale" "docs/trview-settings-$pct.png" "TR-Display Settings" --set 12 --client --dialog settings
done
echo "trview-screenshots.sh: pictures written to docs/"
