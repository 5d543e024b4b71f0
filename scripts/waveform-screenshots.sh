#!/usr/bin/env bash
# Screenshots of the main window with the "Waveform" window open on a generated burst, at 100 % and
# 200 % scale: docs/waveform-open.png and docs/waveform-open-200.png.
# Usage: scripts/waveform-screenshots.sh [BUILD_DIR]   (default: build; needs kelpfeat and tragen).
# Runs on a private X server (Xvfb) with its own settings, cache and runtime folders. Needs xvfb,
# xdotool, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelpfeat=$build/app/window/program/kelpfeat
tragen=$build/tools/tragen/tragen
for tool in "$kelpfeat" "$tragen"; do
  [ -x "$tool" ] || { echo "waveform-screenshots.sh: $tool is missing; build it first" >&2; exit 1; }
done
for program in Xvfb xdotool import convert; do
  command -v "$program" >/dev/null || { echo "waveform-screenshots.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kelpfeat-waveform.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME/Orvane" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 LANG=en_US.UTF-8

sample=$work/burst.tra
"$tragen" --signal burst --sets 20 --samples 2048 --pretrigger 256 --freq 180 --channels 2 --seed 7 --quiet "$sample"

find_window() { # name
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  echo "waveform-screenshots.sh: the window '$1' did not appear" >&2; return 1
}

mkdir -p docs
for scale in 1 2; do
  Xvfb -displayfd 3 -screen 0 $((1600 * scale))x$((900 * scale))x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  rm -f "$work/display.done"
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$work/display")
  : >"$work/display"
  # A window of 512 samples from 40 before the trigger, FFT 1024, cut-off at 10 % of the maximum.
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"WindowSamples"=dword:00000200\n"FFTSamples"=dword:00000400\n"TriggerOffset"=dword:ffffffd8\n"UseCutOffLimits"=dword:00000001\n"CutOffLimitRatio"=hex:9a,99,99,99,99,99,b9,3f\n' \
    >"$XDG_CONFIG_HOME/Orvane/registry.reg"
  QT_SCALE_FACTOR=$scale "$kelpfeat" "$sample" &
  pids+=($!)
  main=$(find_window 'Orvane TR-Kelpfeat')
  sleep 2
  # The trigger-offset edit (Alt+T), then Tab to "Enable display" and check it.
  xdotool windowfocus --sync "$main" key --window "$main" alt+t Tab Tab Tab space
  find_window '^Waveform$' >/dev/null
  sleep 3
  out=docs/waveform-open.png
  [ "$scale" = 2 ] && out=docs/waveform-open-200.png
  import -window root "$work/shot.png"
  convert "$work/shot.png" -strip "$out"
  echo "wrote $out"
  for _ in 1 2; do kill "${pids[-1]}" 2>/dev/null || true; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; done
done
