#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three ways:
# plain, under AddressSanitizer + UndefinedBehaviorSanitizer, and the threading tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export LC_ALL=C.UTF-8
jobs=$(nproc)

echo "== plain build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKF_SANITIZE=address,undefined -DKF_BUILD_BENCH=OFF -- all_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/../cmake/lsan.supp" \
  ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer (threading tests)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKF_SANITIZE=thread -DKF_BUILD_BENCH=OFF -- threading_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../cmake/tsan.supp" \
  ctest --output-on-failure -j "$jobs" -L threading)
