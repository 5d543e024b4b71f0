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
. scripts/xshot.sh
xshot_begin screenshots.sh "$kelpfeat" "$tragen" "$acqsim"
mkdir -p "$work/measurements"
xshot_display 1024x768

# The stored settings name the file to show, as after an earlier session.
store() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"LastFile"="%s"\n"WindowSamples"=dword:00000400\n"FFTSamples"=dword:00000400\n' \
    "$1" >"$XDG_CONFIG_HOME/Orvane/registry.reg"
}

mkdir -p docs

# Idle: a generated file chosen, nothing running.
"$tragen" --flavour toska --sets 20000 --samples 2048 --seed 7 --quiet "$work/measurements/impact-test.tra"
store "$work/measurements/impact-test.tra"
xshot_run "$kelpfeat"
win=$(xshot_window 'Orvane TR-Kelpfeat')
sleep 0.5
xshot_capture "$win" docs/kelpfeat-idle.png
xshot_stop 1

# Running: the simulated acquisition writes the file; the run follows it until Stop.
live=$work/measurements/live-acquisition.tra
mkfifo "$work/acqsim-in"
# Started as its own background job: opening the pipe waits for the writer below.
"$acqsim" --samples 2048 --script "create $live; waitclients 1 20000; run 100000 150" <"$work/acqsim-in" >"$work/acqsim.log" 2>&1 &
xshot_pids+=($!)
exec 4>"$work/acqsim-in" # keeps the simulator's standard input open
for _ in $(seq 100); do [ -f "$live" ] && break; sleep 0.1; done
store "$live"
xshot_run "$kelpfeat"
win=$(xshot_window 'Orvane TR-Kelpfeat')
sleep 2
xdotool windowfocus --sync "$win" key --window "$win" alt+s
sleep 3
xshot_capture "$win" docs/kelpfeat-running.png
echo quit >&4
exec 4>&-
