#!/usr/bin/env python3
"""Runs quorvin-sim (offscreen, folders of its own) and measures what many
clients waiting on its control socket cost the module's readings: the
program's CPU per wall time and the readings' period, first for SECONDS
with one watcher alone, then for SECONDS with WAITS waits running besides
(the Python client's Module.wait, each on its connection, held longer than
the run). Prints one line a phase.

    scripts/measure-waits.py [SECONDS (default 60)] [WAITS (default 20)]

Needs build/quorvin-sim (or QUORVIN_BUILD's), built by scripts/build.sh."""

import datetime
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time

top = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(top / "python"))
import quorvin  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def phase(pid, seconds, label):
    """Watches for `seconds`: the readings' times and the program's CPU."""
    times = []
    stop = time.monotonic() + seconds
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    for status in quorvin.Module().watch():
        stamp = status.get("last_reading_time")
        if stamp and (not times or times[-1] != stamp):
            times.append(stamp)
        if time.monotonic() >= stop:
            break
    cpu = cpu_seconds(pid) - cpu0
    wall = time.monotonic() - wall0
    instants = [datetime.datetime.fromisoformat(t) for t in times]
    periods = [(b - a).total_seconds() * 1000 for a, b in zip(instants, instants[1:])]
    print(f"{label}: CPU {100 * cpu / wall:.2f} % of one core over {wall:.0f} s; "
          f"period mean {sum(periods) / len(periods):.1f} ms "
          f"({min(periods):.0f}-{max(periods):.0f}) over {len(periods)} periods")


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    waits = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    build = pathlib.Path(os.environ.get("QUORVIN_BUILD", top / "build"))
    with tempfile.TemporaryDirectory() as folder:
        runtime = pathlib.Path(folder, "runtime")
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), XDG_DATA_HOME=f"{folder}/data",
                   XDG_STATE_HOME=f"{folder}/state", XDG_CONFIG_HOME=f"{folder}/config",
                   QT_QPA_PLATFORM="offscreen", QUORVIN_SIM="temp=30,tau=5,noise=0.05")
        os.environ["XDG_RUNTIME_DIR"] = str(runtime)
        program = subprocess.Popen([str(build / "quorvin-sim")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            module = quorvin.Module()
            for _ in range(150):
                try:
                    if module.status().get("last_reading_time"):
                        break
                except quorvin.QuorvinError:
                    pass
                time.sleep(0.2)
            module.set(30.0)
            # The program is read by `ps` as quorvin (the launcher executes it).
            pid = program.pid
            phase(pid, seconds, "a watcher alone")
            def waiting():
                try:
                    module.wait(within=0.5, hold="1h", timeout="2h")
                except quorvin.QuorvinError:
                    pass  # the program has ended

            threads = [threading.Thread(target=waiting, daemon=True) for _ in range(waits)]
            for thread in threads:
                thread.start()
            time.sleep(1)
            phase(pid, seconds, f"a watcher and {waits} waits")
        finally:
            program.send_signal(signal.SIGTERM)
            program.wait(15)


if __name__ == "__main__":
    main()
