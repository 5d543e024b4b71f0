#!/usr/bin/env bash
# Screenshots of the "Features" window during a run, at 100 % and 200 % scale:
# docs/featureplot-running.png and docs/featureplot-running-200.png. A simulated acquisition
# writes a Toska file; the main window runs the extraction on it and shows the feature plot.
# Usage: scripts/featureplot-screenshots.sh [BUILD_DIR]   (default: build; needs kelpfeat and
# orvane-acqsim). Runs on a private X server (Xvfb) with its own settings, cache and runtime
# folders. Needs xvfb, xdotool, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelpfeat=$build/app/window/program/kelpfeat
acqsim=$build/tools/acqsim/orvane-acqsim
for tool in "$kelpfeat" "$acqsim"; do
  [ -x "$tool" ] || { echo "featureplot-screenshots.sh: $tool is missing; build it first" >&2; exit 1; }
done
for program in Xvfb xdotool import convert; do
  command -v "$program" >/dev/null || { echo "featureplot-screenshots.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kelpfeat-featureplot.XXXXXX)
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

Xvfb -displayfd 3 -screen 0 2600x1800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

find_window() { # name
  for _ in $(seq 100); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; then
      echo "$id"; return 0
    fi
    sleep 0.1
  done
  echo "featureplot-screenshots.sh: the window '$1' did not appear" >&2; return 1
}

mkdir -p docs
for scale in 1 2; do
  live=$work/measurements/impact-test-$scale.tra
  rm -f "$work/acqsim-in"; mkfifo "$work/acqsim-in"
  # A file with some sets already, then 400 sets per second while the run follows it.
  "$acqsim" --samples 1024 --seed 5 --script "create $live; waitclients 1 20000; run 2500 0; run 100000 400" \
    <"$work/acqsim-in" >"$work/acqsim.log" 2>&1 &
  pids+=($!)
  exec 4>"$work/acqsim-in"
  for _ in $(seq 100); do [ -f "$live" ] && break; sleep 0.1; done
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"LastFile"="%s"\n"WindowSamples"=dword:00000100\n"FFTSamples"=dword:00000100\n' \
    "$live" >"$XDG_CONFIG_HOME/Orvane/registry.reg"
  QT_SCALE_FACTOR=$scale "$kelpfeat" &
  pids+=($!)
  main=$(find_window 'Orvane TR-Kelpfeat')
  sleep 2
  xdotool windowfocus --sync "$main" key --window "$main" alt+s
  sleep 1
  xdotool windowfocus --sync "$main" key --window "$main" alt+p
  plot=$(find_window '^Features$')
  xdotool windowmove "$plot" 0 0
  sleep 5
  out=docs/featureplot-running.png
  [ "$scale" = 2 ] && out=docs/featureplot-running-200.png
  import -window "$plot" "$work/shot.png"
  convert "$work/shot.png" -strip "$out"
  echo "wrote $out"
  exec 4>&-
  # The program, then the simulator (still inside its script's run).
  for _ in 1 2; do kill "${pids[-1]}" 2>/dev/null || true; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; done
done
