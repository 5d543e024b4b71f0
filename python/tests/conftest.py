"""Shared pieces of the package's tests. python/run-tests.sh sets the environment: PYTHONPATH to the
build tree's python/ folder, KF_CLI and KF_TRAGEN to the programs of the same build."""
import os
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))

# The bound that only turns a hang into a failure (as testing/waits.h, scaled alike).
HANG_BOUND = 180.0 * float(os.environ.get("KF_TEST_WAIT_SCALE", "1"))


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.fail("%s does not name a program of the build (python/run-tests.sh sets it)" % variable)
    return path


@pytest.fixture(scope="session")
def cli():
    return program("KF_CLI")


@pytest.fixture(scope="session")
def tragen():
    return program("KF_TRAGEN")


@pytest.fixture(autouse=True)
def private_settings(tmp_path, monkeypatch):
    """The programs read and write settings and the acquisition link's folders: keep them private."""
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        folder = tmp_path / ("xdg-" + name.lower())
        folder.mkdir(mode=0o700)
        monkeypatch.setenv(name, str(folder))


def run(args, **kwargs):
    """Runs a program to its end; fails the test with its output when it does not succeed."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=HANG_BOUND, **kwargs)
    assert done.returncode == 0, "%s failed (%d):\n%s%s" % (args, done.returncode, done.stdout, done.stderr)
    return done


def wait_until(condition, what):
    """Waits for an event with the bound that only catches a hang."""
    deadline = time.monotonic() + HANG_BOUND
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail("timed out waiting for " + what)
        time.sleep(0.02)
