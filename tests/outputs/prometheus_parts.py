"""What the status files' tests with the real readers share: Debian's
prometheus parts unpacked in the build tree, processes that stop with the
test (also when it is killed: each gets SIGTERM when its parent dies),
loopback ports, HTTP, the exposition format, and the documentation's blocks."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
NOBODY = 65534  # nobody and nogroup: the exporter's user when run as root

# The simulated module of the live and recipe tests: readings that do not
# move (no noise, a lag of weeks), so that every reader must show exactly
# these. The second sensor reads 0.3 degrees below the first; the program
# sends the set point 20.0 at start; the limits are the module's defaults.
STEADY = "noise=0,temp=23.4,tau=1000000"
SENSOR1, SENSOR2, SET_POINT, LOW, HIGH = 23.4, 23.1, 20.0, -40.0, 120.0


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


# --- the parts and the processes ------------------------------------------


class Parts:
    def __init__(self, folder):
        self.root = folder
        self.bin = os.path.join(folder, "usr", "bin")
        self.promtool = os.path.join(self.bin, "promtool")
        self.prometheus = os.path.join(self.bin, "prometheus")
        self.exporter = os.path.join(self.bin, "prometheus-node-exporter")
        for tool in (self.promtool, self.prometheus, self.exporter):
            if not os.access(tool, os.X_OK):
                skip(f"{tool} is missing: the test status.FetchPrometheusParts fetches Debian's "
                     "prometheus packages (scripts/prometheus-parts.sh)")


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_root():
    return os.geteuid() == 0


class Processes:
    """Starts processes that stop with the test, in the reverse order."""

    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, argv, env=None, nobody=False):
        if nobody:
            # In CI (root) the exporter runs as an ordinary user, so that a
            # file or folder it may not read shows as a fault. The parent's
            # death signal is set again after the change of user, which
            # clears it.
            argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                    "--pdeathsig", "TERM", "--"] + argv
        out = open(os.path.join(self.folder, f"{name}.log"), "wb")
        process = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.started.append((name, process, out))
        return process

    def stop(self, process, timeout=15):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise AssertionError(f"{process.args[0]} did not stop on SIGTERM in {timeout} s")
        return process.returncode

    def log_of(self, name):
        with open(os.path.join(self.folder, f"{name}.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        for name, process, out in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            out.close()
        if kind is not None:
            for name, _, _ in self.started:
                tail = self.log_of(name)[-2000:]
                if tail:
                    print(f"--- {name}.log (end) ---\n{tail}", flush=True)


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as reply:
        return reply.read().decode()


def wait_for(what, probe, timeout, every=0.5):
    """Calls probe() until it returns something true; that is returned."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            got = probe()
            if got:
                return got
            last = None
        except (OSError, ValueError, KeyError) as error:
            last = error
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s" + (f" ({last})" if last else ""))
        time.sleep(every)


def samples(text, prefix="quorvin_"):
    """The samples of an exposition text whose names begin with prefix:
    {(name, ((label, value), ...)): value}."""
    found = {}
    for line in text.splitlines():
        if line.startswith("#") or not line.startswith(prefix):
            continue
        m = re.fullmatch(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)', line)
        check(m, f"not a sample without a timestamp: {line!r}")
        labels = tuple(sorted(re.findall(r'(\w+)="([^"]*)"', m.group(2) or "")))
        found[(m.group(1), labels)] = float(m.group(3))
    return found


def check_metrics(parts, text, expected_names):
    """promtool check metrics accepts the text, and it holds each series
    expected (promtool passes an empty input too)."""
    run = subprocess.run([parts.promtool, "check", "metrics"], input=text.encode(),
                         capture_output=True)
    check(run.returncode == 0,
          f"promtool check metrics: {run.stdout.decode()}{run.stderr.decode()}\n{text}")
    names = {name for name, _ in samples(text)}
    check(names == set(expected_names),
          f"series {sorted(names)}, expected {sorted(expected_names)}\n{text}")


# The page of docs/ that holds each kind of marked block.
PAGES = {"status-recipe": "status-and-prometheus.md", "web-recipe": "web-page.md"}


def docs_block(docs, marker):
    """The fenced block after the line '<!-- marker -->' of the page of the
    docs folder that holds the marker's kind (the word before its colon)."""
    page = os.path.join(docs, PAGES[marker.split(":")[0]])
    with open(page, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- " + re.escape(marker) + r" -->\s*\n```[a-z]*\n(.*?)\n```", text, re.S)
    check(m, f"{page}: no fenced block after <!-- {marker} -->")
    return m.group(1) + "\n"


def prometheus_config(path, targets, rules):
    # JSON is YAML too: no YAML writer is needed.
    config = {
        "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
        "rule_files": rules,
        "scrape_configs": [{"job_name": "quorvin",
                            "static_configs": [{"targets": targets}]}],
    }
    with open(path, "w") as f:
        json.dump(config, f, indent=1)


class Prometheus:
    def __init__(self, processes, parts, folder, targets, rules):
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        prometheus_config(config, targets, rules)
        processes.start("prometheus", [
            parts.prometheus, f"--config.file={config}",
            f"--storage.tsdb.path={os.path.join(folder, 'tsdb')}",
            f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"])
        wait_for("Prometheus ready", lambda: http_get(self.url("/-/ready")), 30)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def query(self, expr):
        reply = json.loads(http_get(self.url("/api/v1/query?" +
                                             urllib.parse.urlencode({"query": expr}))))
        check(reply["status"] == "success", f"query {expr}: {reply}")
        return reply["data"]["result"]

    def value(self, expr):
        """The single value of expr, or None while it has none."""
        result = self.query(expr)
        check(len(result) <= 1, f"{expr}: more than one series: {result}")
        return float(result[0]["value"][1]) if result else None


def start_exporter(processes, parts, name, folder, extra_args=()):
    """A node exporter with only the textfile collector, on a loopback port;
    as nobody when run as root."""
    port = free_port()
    binary = parts.exporter
    if as_root():
        # nobody may not reach the build tree (a private home, say): a copy
        # beside the test's files, which nobody can read.
        binary = os.path.join(processes.folder, "prometheus-node-exporter")
        if not os.path.exists(binary):
            shutil.copy(parts.exporter, binary)
    argv = [binary, *extra_args, f"--web.listen-address=127.0.0.1:{port}"]
    if not extra_args:
        argv[1:1] = ["--collector.disable-defaults", "--collector.textfile",
                     f"--collector.textfile.directory={folder}"]
    processes.start(name, argv, nobody=as_root())
    url = f"http://127.0.0.1:{port}/metrics"
    wait_for(f"{name} serving", lambda: http_get(url), 20)
    return port, url


def producer_env(home, sim):
    env = dict(os.environ)
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR",
                "XDG_STATE_HOME", "QUORVIN_SIMULATED"):
        env.pop(key, None)
    # Each home stands for a PC of its own, with its own modules' locks (its
    # /run/lock).
    env.update({"HOME": home, "QUORVIN_SIM": sim, "QT_QPA_PLATFORM": "offscreen",
                "XDG_CONFIG_DIRS": os.path.join(home, "no-system-settings"),
                "QUORVIN_LOCK_DIR": os.path.join(home, "locks")})
    return env


def scratch():
    folder = tempfile.mkdtemp(prefix="quorvin-status-")
    # The exporter (nobody, under root) must reach the files below.
    os.chmod(folder, 0o755)
    return folder


def readable_folder(path):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o755)
    return path
