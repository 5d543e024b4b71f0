#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three ways:
# plain (and its locale-dependent tests again under en_US.UTF-8 and de_DE.UTF-8, then the Python
# package's pytest suite), under AddressSanitizer + UndefinedBehaviorSanitizer (the pytest suite
# too), and the threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export LC_ALL=C.UTF-8
jobs=$(nproc)

# deps.sh has generated the locales the locale tests need; a missing one is a failure here.
export KF_REQUIRE_LOCALES=1

echo "== plain build"
# Tests and benchmarks on explicitly: run.sh may have configured this tree without them.
bash scripts/build.sh build -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")

# Counts with a thousands separator, cut-off edits and error texts once more under real locales
# (a grouping comma, and a decimal comma with a grouping point).
locale_tests='^(locale_test|kelpfeatjob_test|extraction_thread_test|mainformklp_gui_test|extract_test)$'
for locale in en_US.UTF-8 de_DE.UTF-8; do
  echo "== locale $locale"
  (cd build && LC_ALL=$locale ctest --output-on-failure -j "$jobs" -R "$locale_tests")
done

echo "== Python package (pytest)"
bash python/run-tests.sh build

# The Slurm example for real: a one-node Slurm on 127.0.0.1, 300 files in 6 array tasks (about
# two minutes; it stops the daemons it started).
echo "== Slurm example"
bash scripts/slurm-local.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKF_SANITIZE=address,undefined -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=OFF -- all_tests _kelpfeat
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/../cmake/lsan.supp" \
  ctest --output-on-failure -j "$jobs")
# The Python package's module under the sanitizers too (their runtime preloaded into the
# interpreter); the suite takes seconds there as well.
bash python/run-tests.sh build-asan

echo "== ThreadSanitizer (threading tests)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKF_SANITIZE=thread -DKF_BUILD_TESTS=ON -DKF_BUILD_BENCH=OFF -- threading_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../cmake/tsan.supp" \
  ctest --output-on-failure -j "$jobs" -L threading)
