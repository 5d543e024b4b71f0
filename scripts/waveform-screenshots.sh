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
. scripts/xshot.sh
xshot_begin waveform-screenshots.sh "$kelpfeat" "$tragen"

sample=$work/burst.tra
"$tragen" --signal burst --sets 20 --samples 2048 --pretrigger 256 --freq 180 --channels 2 --seed 7 --quiet "$sample"

mkdir -p docs
for scale in 1 2; do
  xshot_display $((1600 * scale))x$((900 * scale))
  # A window of 512 samples from 40 before the trigger, FFT 1024, cut-off at 10 % of the maximum.
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]\n"WindowSamples"=dword:00000200\n"FFTSamples"=dword:00000400\n"TriggerOffset"=dword:ffffffd8\n"UseCutOffLimits"=dword:00000001\n"CutOffLimitRatio"=hex:9a,99,99,99,99,99,b9,3f\n' \
    >"$XDG_CONFIG_HOME/Orvane/registry.reg"
  QT_SCALE_FACTOR=$scale xshot_run "$kelpfeat" "$sample"
  main=$(xshot_window 'Orvane TR-Kelpfeat')
  sleep 2
  # The trigger-offset edit (Alt+T), then Tab to "Enable display" and check it.
  xdotool windowfocus --sync "$main" key --window "$main" alt+t Tab Tab Tab space
  xshot_window '^Waveform$' >/dev/null
  sleep 3
  out=docs/waveform-open.png
  [ "$scale" = 2 ] && out=docs/waveform-open-200.png
  xshot_capture root "$out"
  # The program, then its X server.
  xshot_stop 2
done
