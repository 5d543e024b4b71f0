#!/usr/bin/env bash
# Screenshots of the main window for the documentation: docs/kelpfeat-idle.png (a generated file
# chosen) and docs/kelpfeat-running.png (a run following a simulated acquisition).
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; needs kelpfeat, tragen, orvane-acqsim)
# Runs everything on a private X server (Xvfb) with its own settings, cache and runtime folders, so
# the user's settings and a real acquisition are never touched. Needs xvfb, xdotool, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelpfeat=$build/app/window/program/kelpfeat
tragen=$build/tools/tragen/tragen
acqsim=$build/tools/acqsim/orvane-acqsim
for tool in "$kelpfeat" "$tragen" "$acqsim"; do
  [ -x "$tool" ] || { echo "screenshots.sh: $tool is missing; build it first" >&2; exit 1; }
done
for program in Xvfb xdotool import convert; do
  command -v "$program" >/dev/null || { echo "screenshots.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kelpfeat-demo.XXXXXX)
pids=()
cleanup() {
  # Newest first: the programs go before the X server they draw on.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME/Orvane" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/measurements"
chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 LANG=en_US.UTF-8

# A private display; -displayfd tells us which number it took.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# The stored settings name the file to show, as after an earlier session.
store() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"LastFile"="%s"\n"WindowSamples"=dword:00000400\n"FFTSamples"=dword:00000400\n' \
    "$1" >"$XDG_CONFIG_HOME/Orvane/registry.reg"
}

# Waits until the main window is mapped; prints its window id.
main_window() {
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name 'Orvane TR-Kelpfeat' 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  echo "screenshots.sh: the main window did not appear" >&2; return 1
}

shoot() { # window-id output
  import -window "$1" "$work/shot.png"
  convert "$work/shot.png" -strip "$2"
  echo "wrote $2"
}

mkdir -p docs

# Idle: a generated file chosen, nothing running.
"$tragen" --flavour toska --sets 20000 --samples 2048 --seed 7 --quiet "$work/measurements/impact-test.tra"
store "$work/measurements/impact-test.tra"
"$kelpfeat" &
pids+=($!)
win=$(main_window)
sleep 0.5
shoot "$win" docs/kelpfeat-idle.png
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

# Running: the simulated acquisition writes the file; the run follows it until Stop.
live=$work/measurements/live-acquisition.tra
mkfifo "$work/acqsim-in"
"$acqsim" --samples 2048 --script "create $live; waitclients 1 20000; run 100000 150" <"$work/acqsim-in" >"$work/acqsim.log" 2>&1 &
pids+=($!)
exec 4>"$work/acqsim-in" # keeps the simulator's standard input open
for _ in $(seq 100); do [ -f "$live" ] && break; sleep 0.1; done
store "$live"
"$kelpfeat" &
pids+=($!)
win=$(main_window)
sleep 2
xdotool windowfocus --sync "$win" key --window "$win" alt+s
sleep 3
shoot "$win" docs/kelpfeat-running.png
echo quit >&4
exec 4>&-
