"""Session fixtures of the end-to-end tests: one Wine prefix in the build
folder and one Xvfb screen for the whole run, and `stub`, which starts a
program under the driver and cleans up after the test."""
import sys
from pathlib import Path

import pytest

# The harness and the fixtures are shared with the benchmarks and scripts.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))

from harness import HarnessError, Run, WineSession


@pytest.fixture(scope="session")
def wine_session():
    session = WineSession()
    try:
        session.start()
        yield session
    finally:
        session.stop()


@pytest.fixture
def stub(wine_session, tmp_path):
    """stub(exe, command_tail="", cwd=None, env=None, win_env=None, program=None) -> Run.

    Starts exe with the command line '"<Windows path of exe>"' + command_tail,
    exactly. env adds host environment variables for Wine (LC_ALL, TZ...);
    win_env sets (or with None removes) Windows environment variables of the
    program, which Wine would otherwise fill from its registry (TMP, TEMP).
    program is a Windows path to start instead, under which the same file is
    found (A:\\SETUP.EXE on a drive that maps to exe's folder)."""
    runs = []

    def start(exe, command_tail="", cwd=None, env=None, win_env=None, program=None):
        run = Run(wine_session, exe, command_tail, cwd=cwd, env=env, win_env=win_env,
                  log_dir=tmp_path, program=program)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.close()
