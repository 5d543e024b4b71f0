#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. With a display the window opens with a
# generated sample file chosen; without one the same run goes through the command-line tool.
# Prints one line per step; the build log is shown only when the build fails (it is kept in
# build/run-build.log either way).
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '%s\n' "$*"; }

step "Checking the required packages"
bash scripts/deps.sh

step "Building (log: build/run-build.log)"
mkdir -p build
if ! bash scripts/build.sh build -DKF_BUILD_TESTS=OFF -DKF_BUILD_BENCH=OFF >build/run-build.log 2>&1; then
  cat build/run-build.log >&2
  echo "run.sh: the build failed; the log is above and in build/run-build.log" >&2
  exit 1
fi

sample_dir=${KF_SAMPLE_DIR:-$HOME/kelpfeat-sample}
sample=$sample_dir/sample.tra
mkdir -p "$sample_dir"
if [ ! -f "$sample" ]; then
  step "Generating $sample (2,000 sets)"
  build/tools/tragen/tragen --flavour toska --sets 2000 --seed 1 --quiet "$sample"
fi
step "Sample file:"
build/cli/kelpfeat-cli info "$sample"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/window/program/kelpfeat ]; then
  step "Starting the window"
  exec build/app/window/program/kelpfeat
fi
step "No display: extracting the features of $sample with kelpfeat-cli"
build/cli/kelpfeat-cli extract "$sample"
build/cli/kelpfeat-cli features "${sample%.tra}.trf"
