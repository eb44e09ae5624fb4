"""quorvin-sim started for the client's tests, with folders of its own, and
stopped with them. QUORVIN_SIM_PROGRAM names the built quorvin-sim (ctest
gives it); QUORVINCTL the built quorvinctl."""

import os
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import quorvin  # noqa: E402


def _program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{variable} names no built program (run through ctest)")
    return path


@pytest.fixture(scope="session")
def sim(tmp_path_factory):
    """A running quorvin-sim on a fast plant at 29.0 °C; yields its folder."""
    program = _program("QUORVIN_SIM_PROGRAM")
    folder = tmp_path_factory.mktemp("sim")
    runtime = folder / "runtime"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ)
    env.update({
        "XDG_RUNTIME_DIR": str(runtime),
        "XDG_DATA_HOME": str(folder / "data"),
        "XDG_STATE_HOME": str(folder / "state"),
        "XDG_CONFIG_HOME": str(folder / "config"),
        "XDG_CONFIG_DIRS": str(folder / "etc"),
        "QT_QPA_PLATFORM": "offscreen",
        "QUORVIN_SIM": "temp=29,tau=1,noise=0.05",
    })
    log = open(folder / "program.log", "wb")
    process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    saved = os.environ.get("XDG_RUNTIME_DIR")
    os.environ["XDG_RUNTIME_DIR"] = str(runtime)
    try:
        module = quorvin.Module()
        deadline = time.monotonic() + 30
        while True:
            if process.poll() is not None:
                pytest.fail("quorvin-sim ended at start: " + (folder / "program.log").read_text())
            try:
                if module.status().get("last_reading_time"):
                    break
            except quorvin.QuorvinError:
                pass
            if time.monotonic() > deadline:
                pytest.fail("quorvin-sim gave no reading in 30 s")
            time.sleep(0.2)
        yield folder
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        if saved is None:
            os.environ.pop("XDG_RUNTIME_DIR", None)
        else:
            os.environ["XDG_RUNTIME_DIR"] = saved


@pytest.fixture
def quorvinctl():
    return _program("QUORVINCTL")
