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
. scripts/xshot.sh
xshot_begin featureplot-screenshots.sh "$kelpfeat" "$acqsim"
mkdir -p "$work/measurements"
xshot_display 2600x1800

mkdir -p docs
for scale in 1 2; do
  live=$work/measurements/impact-test-$scale.tra
  rm -f "$work/acqsim-in"; mkfifo "$work/acqsim-in"
  # A file with some sets already, then 400 sets per second while the run follows it.
  # Started as its own background job: opening the pipe waits for the writer below.
  "$acqsim" --samples 1024 --seed 5 --script "create $live; waitclients 1 20000; run 2500 0; run 100000 400" \
    <"$work/acqsim-in" >"$work/acqsim.log" 2>&1 &
  xshot_pids+=($!)
  exec 4>"$work/acqsim-in"
  for _ in $(seq 100); do [ -f "$live" ] && break; sleep 0.1; done
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"LastFile"="%s"\n"WindowSamples"=dword:00000100\n"FFTSamples"=dword:00000100\n' \
    "$live" >"$XDG_CONFIG_HOME/Orvane/registry.reg"
  QT_SCALE_FACTOR=$scale xshot_run "$kelpfeat"
  main=$(xshot_window 'Orvane TR-Kelpfeat')
  sleep 2
  xdotool windowfocus --sync "$main" key --window "$main" alt+s
  sleep 1
  xdotool windowfocus --sync "$main" key --window "$main" alt+p
  plot=$(xshot_window '^Features$')
  xdotool windowmove "$plot" 0 0
  sleep 5
  out=docs/featureplot-running.png
  [ "$scale" = 2 ] && out=docs/featureplot-running-200.png
  xshot_capture "$plot" "$out"
  exec 4>&-
  # The program, then the simulator (still inside its script's run).
  xshot_stop 2
done
