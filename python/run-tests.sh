#!/usr/bin/env bash
# Runs the tests of the Python package (pytest) against a built tree: the module and the programs
# of that build. Usage: python/run-tests.sh BUILD_DIR [pytest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
source=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

python=$(sed -n 's/^KF_PYTHON_EXECUTABLE:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
modules=("$build"/python/kelpfeat/_kelpfeat*.so)
[ -n "$python" ] && [ -f "${modules[0]}" ] \
  || fail "the Python package was not built in $build (needs python3-dev and pybind11-dev, KF_BUILD_PYTHON on)"

# A sanitizer build's module needs its runtime loaded before the interpreter starts; the
# interpreter's own allocations live until the process ends, so leaks are not looked for here
# (the C++ suites look for them).
sanitize=$(sed -n 's/^KF_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$sanitize" ]; then
  runtimes=()
  case $sanitize in *address*) runtimes+=("$(gcc -print-file-name=libasan.so)") ;; esac
  case $sanitize in *undefined*) runtimes+=("$(gcc -print-file-name=libubsan.so)") ;; esac
  case $sanitize in *thread*) fail "the Python package is not tested under ThreadSanitizer" ;; esac
  export LD_PRELOAD="${runtimes[*]}"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
export KF_CLI="$build/cli/kelpfeat-cli" KF_TRAGEN="$build/tools/tragen/tragen"
export MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1
status=0
"$python" -m pytest -p no:cacheprovider -q "$source/python/tests" "$@" || status=$?
# Exit status 5 is pytest's "no tests collected": tests that vanished must not pass as a success.
[ "$status" -ne 5 ] || fail "pytest collected no tests in $source/python/tests"
exit "$status"
