"""The Python client against quorvin-sim on a fast plant, in real time:
each request, a set that settles, a timeout, an interruption named, a
wait killed, and the watch."""

import base64
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
import zipfile

import pytest

import quorvin


def test_status_note_alarms_and_errors(sim):
    bath = quorvin.Module()
    status = bath.status()
    assert status["module"] == "up"
    assert status["sensors"][0]["state"] == "reading"
    assert bath.note("sample in") == "sample in"
    assert bath.alarms() == []
    with pytest.raises(quorvin.Refused):
        bath.ack()
    with pytest.raises(quorvin.Refused, match="No \"Press Set\" notice"):
        bath.dismiss()
    with pytest.raises(quorvin.Refused):
        bath.set("thirty")
    with pytest.raises(quorvin.BadRequest):
        bath.ack("lid")
    assert bath.program_status() is None
    with pytest.raises(quorvin.NoSuchModule, match="no Quorvin runs module nosuch"):
        quorvin.Module("nosuch").status()


def test_a_set_that_settles_then_a_timeout(sim):
    bath = quorvin.Module()
    started = time.monotonic()
    answer = bath.set(30.0, within=0.5, hold="4s", timeout="1min")
    took = time.monotonic() - started
    assert answer["set_point_c"] == 30.0
    assert 4 <= answer["settled_s"] <= took
    assert abs(answer["last_reading_c"] - 30.0) <= 0.5
    # A hold as long as the timeout cannot be seen whole in it (the count
    # starts at a reading after the request): the timeout comes in its
    # time, with the last reading.
    started = time.monotonic()
    with pytest.raises(quorvin.Timeout) as raised:
        bath.wait(within=0.5, hold="6s", timeout="6s")
    assert 5.9 <= time.monotonic() - started <= 12
    assert abs(raised.value.last_reading_c - 30.0) <= 0.5
    assert "Not settled at 30 °C" in raised.value.why


def test_another_set_interrupts_a_wait_and_is_named(sim):
    bath = quorvin.Module()
    bath.set(30.0)
    caught = []

    def waiting():
        try:
            bath.wait(within=0.5, hold="10min", timeout="20min")
        except quorvin.QuorvinError as error:
            caught.append(error)

    thread = threading.Thread(target=waiting)
    thread.start()
    time.sleep(1)
    bath.set("30.5")
    thread.join(15)
    assert not thread.is_alive()
    assert len(caught) == 1 and isinstance(caught[0], quorvin.Interrupted)
    assert caught[0].by.startswith("quorvinctl:")
    assert caught[0].new_set_point_c == 30.5


def test_a_wait_killed_leaves_the_program_unharmed(sim, quorvinctl):
    quorvin.Module().set(30.0)
    env = dict(os.environ)
    wait = subprocess.Popen(
        [quorvinctl, "wait", "--within", "0.5", "--for", "10min"], env=env,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.5)
    assert wait.poll() is None, wait.stderr.read()
    wait.send_signal(signal.SIGKILL)
    wait.wait()
    bath = quorvin.Module()
    watch = bath.watch()
    first = next(watch)
    following = next(watch)
    watch.close()
    assert following["last_reading_time"] > first["last_reading_time"]
    assert following["module"] == "up"


def test_watch_gives_the_status_then_each_reading(sim):
    watch = quorvin.Module().watch()
    times = []
    started = time.monotonic()
    for status in watch:
        times.append(status["last_reading_time"])
        if len(times) == 3:
            break
    watch.close()
    assert len(set(times)) == 3
    assert time.monotonic() - started < 10


def test_durations_as_the_program_files_write_them():
    cases = {"90s": 90, "5min": 300, "1h30min": 5400, "2d": 172800, "0": 0, 12.5: 12.5}
    for text, seconds in cases.items():
        assert quorvin.parse_duration(text) == seconds
    for bad in ("", "5m", "30min1h", "1.5h", "-5s", "0s", -1, True, None, "1e3s"):
        with pytest.raises(ValueError):
            quorvin.parse_duration(bad)


def test_the_wheel_installs_and_imports_apart_from_the_tree(tmp_path):
    here = os.path.join(os.path.dirname(__file__), "..")
    built = subprocess.run([sys.executable, os.path.join(here, "build_wheel.py"), str(tmp_path)],
                           check=True, capture_output=True, text=True).stdout.strip()
    # Quorvin's version (ctest gives it): the client's is the same.
    version = os.environ.get("QUORVIN_VERSION", quorvin.__version__)
    assert os.path.basename(built) == f"quorvin-{version}-py3-none-any.whl"
    # Unpacked as an installer does, its RECORD checked, and imported from
    # there alone.
    site = tmp_path / "site"
    with zipfile.ZipFile(built) as wheel:
        wheel.extractall(site)
        record = wheel.read(f"quorvin-{version}.dist-info/RECORD").decode().splitlines()
    for row in record:
        path, digest, size = row.split(",")
        if not digest:
            continue
        data = (site / path).read_bytes()
        assert int(size) == len(data)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert digest == "sha256=" + expected, path
    assert any(row.startswith("quorvin/client.py,") for row in record)
    out = subprocess.run(
        [sys.executable, "-c", "import quorvin; print(quorvin.__file__, quorvin.__version__)"],
        cwd=site, env={"PATH": os.environ.get("PATH", "")}, check=True, capture_output=True,
        text=True).stdout
    assert out == f"{site}/quorvin/__init__.py {version}\n"
