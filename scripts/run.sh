#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. With a display the window opens with a
# generated sample file chosen; without one the same run goes through the command-line tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCH=OFF

sample_dir=${KF_SAMPLE_DIR:-$HOME/kelpfeat-sample}
sample=$sample_dir/sample.tra
mkdir -p "$sample_dir"
if [ ! -f "$sample" ]; then
  echo "Generating $sample (2,000 sets)"
  build/tools/tragen/tragen --flavour toska --sets 2000 --seed 1 --quiet "$sample"
fi
build/cli/kelpfeat-cli info "$sample"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/window/program/kelpfeat ]; then
  exec build/app/window/program/kelpfeat
fi
echo "No display: extracting the features of $sample with kelpfeat-cli"
build/cli/kelpfeat-cli extract "$sample"
build/cli/kelpfeat-cli features "${sample%.tra}.trf"
