#!/usr/bin/env python3
"""The status files with their real readers: promtool, Debian's node exporter
and a Prometheus server, run from the packages unpacked into the build tree
(scripts/prometheus-parts.sh) on free loopback ports, with private storage.
Every server started here stops with the test, also when the test is killed
(each gets SIGTERM when this process dies).

    prometheus_test.py metrics --parts DIR --samples PROGRAM
    prometheus_test.py rules   --parts DIR --readme FILE --rule-tests FILE
    prometheus_test.py live    --parts DIR --readme FILE --producer COMMAND
    prometheus_test.py recipe  --parts DIR --readme FILE --producer COMMAND

COMMAND writes the status files: it takes --status-folder DIR (or reads the
setting status/folder), reads the simulated module as QUORVIN_SIM says, and
writes the stop when it gets SIGTERM. Exit status 77: skipped (the reason is
on the last line)."""

import argparse
import ctypes
import json
import os
import re
import shlex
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
                skip(f"{tool} is missing: the test status.PrometheusParts fetches Debian's "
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


def readme_block(readme, marker):
    """The fenced block after the line '<!-- marker -->' of the README."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- " + re.escape(marker) + r" -->\s*\n```[a-z]*\n(.*?)\n```", text, re.S)
    check(m, f"{readme}: no fenced block after <!-- {marker} -->")
    return m.group(1) + "\n"


def prometheus_config(path, targets, rules):
    # JSON is YAML too: no YAML writer is needed.
    config = {
        "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
        "rule_files": [rules],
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
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"):
        env.pop(key, None)
    env.update({"HOME": home, "QUORVIN_SIM": sim, "QT_QPA_PLATFORM": "offscreen",
                "XDG_CONFIG_DIRS": os.path.join(home, "no-system-settings")})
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


# --- the tests ------------------------------------------------------------

T = "quorvin_temperature_celsius"
SP = "quorvin_set_point_celsius"
LIM = "quorvin_set_point_limit_celsius"
UP = "quorvin_module_up"
LAST = "quorvin_last_reading_timestamp_seconds"


def sensor(n):
    return (T, (("sensor", str(n)),))


LOW_KEY, HIGH_KEY = (LIM, (("limit", "low"),)), (LIM, (("limit", "high"),))


def test_metrics(args):
    """Each state's file, as the program writes it, passes promtool and says
    what the state is."""
    parts = Parts(args.parts)
    folder = scratch()
    try:
        subprocess.run([args.samples, folder], check=True)
        first, later = 1772362800.0, 1772362802.0  # the samples' two readings
        settings = {(SP, ()): 20.0, LOW_KEY: -40.0, HIGH_KEY: 120.0}
        cases = {
            "up": {sensor(1): 23.4, **settings, (UP, ()): 1, (LAST, ()): later},
            "up-dual": {sensor(1): -5.5, sensor(2): 21.0, **settings, (UP, ()): 1,
                        (LAST, ()): later},
            "up-held": {sensor(1): 23.4, **settings, (UP, ()): 1, (LAST, ()): first},
            "up-open": {**settings, (UP, ()): 1, (LAST, ()): first},
            "lost": {**settings, (UP, ()): 0, (LAST, ()): first},
            "demo": {(UP, ()): 0},
            "not-responding": {(UP, ()): 0},
            "stopped": {**settings, (UP, ()): 0, (LAST, ()): later},
        }
        for name, expected in cases.items():
            with open(os.path.join(folder, name, "quorvin.prom")) as f:
                text = f.read()
            check_metrics(parts, text, {key[0] for key in expected})
            check(samples(text) == expected, f"{name}: {samples(text)}, expected {expected}")
            with open(os.path.join(folder, name, "status.json")) as f:
                module = json.load(f)["module"]
            word = "not_responding" if name == "not-responding" else name.split("-")[0]
            check(module == word, f"{name}: status.json says {module}")
            log(f"{name}: promtool check metrics passes, {len(expected)} series as expected")
        # The check is a real one: a decimal comma is refused.
        bad = text.replace("120\n", "120,5\n")
        run = subprocess.run([parts.promtool, "check", "metrics"], input=bad.encode(),
                             capture_output=True)
        check(run.returncode != 0, "promtool check metrics accepted a decimal comma")
    finally:
        shutil.rmtree(folder)


def test_rules(args):
    """The README's alert rules and scrape configuration pass promtool, and
    the rules fire as the README says on a clock that promtool drives."""
    parts = Parts(args.parts)
    root = scratch()
    try:
        etc = os.path.join(root, "etc", "prometheus")
        os.makedirs(etc)
        rules = os.path.join(etc, "quorvin.rules.yml")
        with open(rules, "w") as f:
            f.write(readme_block(args.readme, "status-recipe: quorvin.rules.yml"))
        config = os.path.join(etc, "prometheus.yml")
        with open(config, "w") as f:
            f.write(in_root(readme_block(args.readme, "status-recipe: prometheus.yml"), root))
        shutil.copy(args.rule_tests, os.path.join(etc, "quorvin.rules.test.yml"))
        for argv in (["check", "rules", rules], ["check", "config", config],
                     ["test", "rules", "quorvin.rules.test.yml"]):
            run = subprocess.run([parts.promtool, *argv], cwd=etc, capture_output=True, text=True)
            print(run.stdout + run.stderr, flush=True)
            check(run.returncode == 0, f"promtool {' '.join(argv)} failed")
    finally:
        shutil.rmtree(root)


def in_root(text, root):
    """Absolute paths of the system (/etc, /var, /usr, /lib) put under root."""
    return re.sub(r"(?<![\w./~$-])/(etc|var|usr|lib)/", root + r"/\1/", text)


def test_live(args):
    """Two PCs and one whose exporter is down, scraped every second: the
    values, the bridge pulled out and plugged in, an alert that fires."""
    parts = Parts(args.parts)
    producer = shlex.split(args.producer)
    folder = scratch()
    rules = os.path.join(folder, "quorvin.rules.yml")
    with open(rules, "w") as f:
        f.write(readme_block(args.readme, "status-recipe: quorvin.rules.yml"))
    try:
        with Processes(folder) as processes:
            live(parts, producer, folder, rules, processes)
    finally:
        shutil.rmtree(folder)


def live(parts, producer, folder, rules, processes):
    pcs = {}
    # a: two sensors, its bridge out from 15 s to 25 s; b: out for good from 4 s.
    for name, sim in (("a", f"{STEADY},dual,unplug=15,replug=10"), ("b", f"{STEADY},unplug=4")):
        pc = {"status": readable_folder(os.path.join(folder, name, "status"))}
        home = os.path.join(folder, name, "home")
        os.makedirs(home)
        pc["port"], pc["url"] = start_exporter(processes, parts, f"exporter-{name}", pc["status"])
        pc["instance"] = f"127.0.0.1:{pc['port']}"
        pc["process"] = processes.start(f"quorvin-{name}",
                                        producer + ["--status-folder", pc["status"]],
                                        env=producer_env(home, sim))
        pcs[name] = pc
    a, b = pcs["a"], pcs["b"]
    dead = f"127.0.0.1:{free_port()}"  # a PC whose exporter is down
    prometheus = Prometheus(processes, parts, folder, [a["instance"], b["instance"], dead], rules)
    started = time.monotonic()

    # The exporter serves the file's values, which are the module's.
    served = wait_for("the module's values from exporter a",
                      lambda: (lambda s: s if s.get((UP, ())) == 1 and sensor(2) in s else None)(
                          samples(http_get(a["url"]))), 30)
    with open(os.path.join(a["status"], "quorvin.prom")) as f:
        text = f.read()
    check_metrics(parts, text, {T, SP, LIM, UP, LAST})
    expected = {sensor(1): SENSOR1, sensor(2): SENSOR2, (SP, ()): SET_POINT, LOW_KEY: LOW,
                HIGH_KEY: HIGH, (UP, ()): 1}
    check({k: v for k, v in served.items() if k[0] != LAST} == expected,
          f"exporter a serves {served}, expected {expected}")
    check({k for k in samples(text)} == set(served), f"file {samples(text)}, served {served}")
    check(abs(time.time() - served[(LAST, ())]) < 10, f"last reading at {served[(LAST, ())]}")
    with open(os.path.join(a["status"], "status.json")) as f:
        state = json.load(f)
    check(state["module"] == "up" and [s["celsius"] for s in state["sensors"]] == [SENSOR1, SENSOR2]
          and state["set_point_celsius"] == SET_POINT, f"status.json: {state}")
    log(f"exporter a serves {SENSOR1} and {SENSOR2}, set point {SET_POINT}, limits {LOW} {HIGH}")

    # Prometheus answers with the module's readings.
    def readings():
        result = prometheus.query(f'{T}{{instance="{a["instance"]}"}}')
        got = {r["metric"]["sensor"]: float(r["value"][1]) for r in result}
        return got if len(got) == 2 else None

    got = wait_for("the readings from Prometheus", readings, 20)
    check(got == {"1": SENSOR1, "2": SENSOR2}, f"Prometheus answers {got}")
    log(f"Prometheus answers {got}")

    # a's bridge pulled out, then plugged in again.
    up_a = f'{UP}{{instance="{a["instance"]}"}}'
    wait_for("module_up 0 for a pulled out", lambda: prometheus.value(up_a) == 0, 40)
    lost = samples(http_get(a["url"]))
    check(lost.get((UP, ())) == 0 and sensor(1) not in lost,
          f"exporter a while pulled out: {lost}")
    log(f"a pulled out: module_up 0 after {time.monotonic() - started:.0f} s, no temperature")
    wait_for("module_up 1 for a plugged in", lambda: prometheus.value(up_a) == 1, 40)
    wait_for("the readings again", readings, 20)
    log(f"a plugged in: module_up 1 after {time.monotonic() - started:.0f} s")

    # b stays pulled out and the third PC's exporter is down: both alerts
    # fire after their minute; a, out for 10 s, never fires.
    want = {("QuorvinModuleDown", b["instance"]), ("QuorvinExporterDown", dead)}

    def firing():
        result = prometheus.query('ALERTS{alertstate="firing"}')
        fired = {(r["metric"]["alertname"], r["metric"]["instance"]) for r in result}
        return fired if want <= fired else None

    fired = wait_for("the alerts firing", firing, 120, every=1)
    check(not any(instance == a["instance"] for _, instance in fired), f"fired for a: {fired}")
    log(f"firing after {time.monotonic() - started:.0f} s: {sorted(fired)}")
    for pc in (a, b):
        error = prometheus.value(f'node_textfile_scrape_error{{instance="{pc["instance"]}"}}')
        check(error == 0, f"the exporter could not read {pc['status']}: scrape error {error}")

    # a stops: its file and Prometheus say so.
    check(processes.stop(a["process"]) == 0, "the producer did not stop cleanly")
    with open(os.path.join(a["status"], "quorvin.prom")) as f:
        text = f.read()
    check_metrics(parts, text, {SP, LIM, UP, LAST})
    check(samples(text)[(UP, ())] == 0, f"after stop: {text}")
    with open(os.path.join(a["status"], "status.json")) as f:
        check(json.load(f)["module"] == "stopped", "status.json after stop")
    wait_for("module_up 0 after stop", lambda: prometheus.value(up_a) == 0, 20)
    log("a stopped: module_up 0, no temperature")


def test_recipe(args):
    """The README's steps for one PC, followed in a scratch root as far as
    they go without systemd: the package's files unpacked there, the steps
    run with their paths under the root, the exporter started as its unit
    says (as nobody under root, in place of Debian's prometheus user)."""
    parts = Parts(args.parts)
    producer = shlex.split(args.producer)
    root = scratch()
    try:
        with Processes(root) as processes:
            recipe(parts, producer, root, args.readme, processes)
    finally:
        shutil.rmtree(root)


def recipe(parts, producer, root, readme, processes):
    # What installing prometheus-node-exporter puts in place; its maintainer
    # scripts (its user, starting the service) are what systemd and this
    # test do instead.
    unit = "lib/systemd/system/prometheus-node-exporter.service"
    for path in ("etc/default/prometheus-node-exporter", unit, "usr/bin/prometheus-node-exporter"):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        shutil.copy2(os.path.join(parts.root, path), os.path.join(root, path))
    for folder in ("var/lib", "var/lib/prometheus", "var/lib/prometheus/node-exporter"):
        readable_folder(os.path.join(root, folder))
    home = os.path.join(root, "home", "operator")
    os.makedirs(home)

    steps = []
    for line in readme_block(readme, "status-recipe: on each PC").splitlines():
        command = line.strip()
        if re.match(r"(sudo )?(apt-get|apt) install", command) or \
                re.match(r"(sudo )?systemctl ", command):
            steps.append(f": skipped here: {command}")
            continue
        steps.append(in_root(line.replace("sudo ", ""), root))
    script = "\n".join(steps) + "\n"
    print(script, flush=True)
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    run = subprocess.run(["sh", "-eu", "-c", script], env=env, capture_output=True, text=True)
    print(run.stdout + run.stderr, flush=True)
    check(run.returncode == 0, "the steps failed")

    # The exporter as its unit starts it: the command of ExecStart with the
    # arguments of the EnvironmentFile, on a loopback port of its own.
    with open(os.path.join(root, unit)) as f:
        text = f.read()
    exec_start = re.search(r"^ExecStart=(\S+) \$ARGS$", text, re.M)
    environment = re.search(r"^EnvironmentFile=-?(\S+)$", text, re.M)
    check(exec_start and environment, f"the unit is not as expected:\n{text}")
    args = subprocess.run(["sh", "-c", '. "$1" && printf %s "$ARGS"', "sh",
                           in_root(environment.group(1), root)],
                          capture_output=True, text=True, check=True).stdout
    argv = [a for a in shlex.split(args) if not a.startswith("--web.listen-address")]
    textfiles = os.path.join(root, "var/lib/prometheus/node-exporter")
    check(f"--collector.textfile.directory={textfiles}" in argv,
          f"the exporter's arguments do not name its textfile folder: {args}")
    port, url = start_exporter(processes, parts, "exporter", textfiles, argv)

    # Quorvin, started by the operator with no option: the setting says
    # where the status files go.
    quorvin = processes.start("quorvin", producer, env=producer_env(home, STEADY))
    served = wait_for("Quorvin's values from the exporter",
                      lambda: (lambda s: s if s.get((UP, ())) == 1 else None)(
                          samples(http_get(url), prefix="")), 30)
    check(served.get(sensor(1)) == SENSOR1, f"the exporter serves {served}")
    check(served.get(("node_textfile_scrape_error", ())) == 0, "the exporter could not read it")
    log(f"the exporter serves {SENSOR1} from the link to {os.readlink(os.path.join(textfiles, 'quorvin.prom'))}")

    # The README's check, against this exporter.
    check_line = in_root(readme_block(readme, "status-recipe: check"), root).replace(
        "localhost:9100", f"127.0.0.1:{port}")
    run = subprocess.run(["sh", "-eu", "-c", check_line], capture_output=True, text=True)
    print(check_line + run.stdout + run.stderr, flush=True)
    check(run.returncode == 0 and f'{T}{{sensor="1"}} {SENSOR1}' in run.stdout,
          "the README's check does not show the reading")

    check(processes.stop(quorvin) == 0, "Quorvin did not stop cleanly")
    stopped = samples(http_get(url))
    check(stopped.get((UP, ())) == 0 and sensor(1) not in stopped, f"after stop: {stopped}")
    log("after stop the exporter serves module_up 0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("test", choices=["metrics", "rules", "live", "recipe"])
    parser.add_argument("--parts", required=True)
    parser.add_argument("--samples")
    parser.add_argument("--readme")
    parser.add_argument("--rule-tests")
    parser.add_argument("--producer")
    args = parser.parse_args()
    # ctest's time-out sends SIGTERM first: end through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    globals()[f"test_{args.test}"](args)
    print(f"{args.test}: passed", flush=True)


if __name__ == "__main__":
    main()
