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

export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
export KF_CLI="$build/cli/kelpfeat-cli" KF_TRAGEN="$build/tools/tragen/tragen"
export MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1
status=0
"$python" -m pytest -p no:cacheprovider -q "$source/python/tests" "$@" || status=$?
# Exit status 5 is pytest's "no tests collected": tests that vanished must not pass as a success.
[ "$status" -ne 5 ] || fail "pytest collected no tests in $source/python/tests"
exit "$status"
