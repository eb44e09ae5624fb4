#!/usr/bin/env python3
"""Many viewers of the web page at once, for a while: VIEWERS WebSocket
watchers of two simulated modules on loopback for SECONDS seconds. The
modules' readings keep their 2 s (no gap between two record rows beyond
2.5 s), every viewer hears every module's news, and quorvin-web's CPU time
and peak memory are printed for docs/performance.md.

    load_test.py BUILD_DIR [--viewers N] [--seconds S]
"""

import argparse
import base64
import datetime
import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402


def open_watch(port, module, token):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /api/modules/%s/watch HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
               "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer %s\r\n\r\n"
               % (module, port, key, token)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise AssertionError("the watch closed during its handshake")
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head[:200]
    s.setblocking(False)
    return s, head.split(b"\r\n\r\n", 1)[1]


def frames(buffer):
    """Whole frames' payloads at the start of `buffer`, and what is left."""
    out = []
    while len(buffer) >= 2:
        length = buffer[1] & 0x7F
        at = 2
        if length == 126:
            if len(buffer) < 4:
                break
            length = int.from_bytes(buffer[2:4], "big")
            at = 4
        elif length == 127:
            if len(buffer) < 10:
                break
            length = int.from_bytes(buffer[2:10], "big")
            at = 10
        if len(buffer) < at + length:
            break
        out.append((buffer[0] & 0x0F, buffer[at:at + length]))
        buffer = buffer[at + length:]
    return out, buffer


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def largest_gap(record_text, since):
    times = []
    for line in record_text.splitlines():
        cells = line.split(",")
        if len(cells) > 3 and cells[1] == "refresh":
            t = datetime.datetime.fromisoformat(cells[0]).timestamp()
            if t >= since:
                times.append(t)
    gaps = [b - a for a, b in zip(times, times[1:])]
    return max(gaps) if gaps else None, len(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--viewers", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    rig = Rig(args.build, web_args=("--max-connections", str(args.viewers + 50)))
    sockets = []
    try:
        token = rig.web_command("token", "add", "load", "--role", "viewer", "--users",
                                rig.users).stdout.strip()
        time.sleep(1.2)
        modules = rig.modules
        rig.wait(lambda: rig.request("GET", "/api/modules", headers={
            "Authorization": "Bearer " + token})[2].get("modules", []).__len__() == len(modules),
            20, "both modules listed")
        web_pid = rig.procs["web"].pid
        selector = selectors.DefaultSelector()
        heard = {}
        for i in range(args.viewers):
            module = modules[i % len(modules)]
            s, rest = open_watch(rig.port, module, token)
            sockets.append(s)
            heard[s] = [module, rest, 0]
            selector.register(s, selectors.EVENT_READ)
        print("%d viewers watching" % len(sockets))
        started_wall = time.time()
        cpu_before = cpu_seconds(web_pid)
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            for key, _ in selector.select(timeout=0.5):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    continue
                if not data:
                    raise AssertionError("a viewer's WebSocket closed")
                got, heard[s][1] = frames(heard[s][1] + data)
                heard[s][2] += sum(1 for opcode, _ in got if opcode == 1)
        cpu = cpu_seconds(web_pid) - cpu_before
        peak = peak_kib(web_pid)
        counts = sorted(h[2] for h in heard.values())
        print("messages a viewer heard: least %d, most %d" % (counts[0], counts[-1]))
        # A reading every 2 s: a minute's viewer hears about 30.
        assert counts[0] >= args.seconds / 2 * 0.7, counts[:10]
        for module in modules:
            gap, rows = largest_gap(rig.record(module), started_wall)
            print("%s: %d refresh rows, largest gap %.2f s" % (module, rows, gap or 0))
            assert gap is not None and gap <= 2.5, (module, gap)
        print("quorvin-web: %.2f s of CPU in %.0f s (%.1f%% of one core), peak memory %.1f MiB"
              % (cpu, args.seconds, 100 * cpu / args.seconds, peak / 1024))
    finally:
        for s in sockets:
            s.close()
        rig.close()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
