#!/usr/bin/env python3
"""The status files with their real readers: promtool, Debian's node exporter
and a Prometheus server, run from the packages unpacked into the build tree
(scripts/prometheus-parts.sh) on free loopback ports, with private storage.
Every server started here stops with the test, also when the test is killed
(each gets SIGTERM when this process dies).

    prometheus_test.py metrics --parts DIR --samples PROGRAM
    prometheus_test.py rules   --parts DIR --docs DOCS --rule-tests FILE
    prometheus_test.py live    --parts DIR --docs DOCS --producer COMMAND
    prometheus_test.py recipe  --parts DIR --docs DOCS --producer COMMAND
    prometheus_test.py apart   --parts DIR --producer COMMAND --sim-producer SIM

DOCS is the documentation's folder (docs/): its alert rules and the recipes'
blocks are followed as written there. COMMAND writes the real module's status files: it takes --status-folder DIR
(or reads the setting status/folder), reads the simulated module's driver
as QUORVIN_SIM says, and writes the stop when it gets SIGTERM. SIM is
quorvin-sim, which writes the simulated module's files. Exit status 77: skipped (the reason is
on the last line)."""

import argparse
import datetime
import email.utils
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
from prometheus_parts import (  # noqa: E402
    LOW, HIGH, SENSOR1, SENSOR2, SET_POINT, STEADY, Processes, Parts, Prometheus, check,
    check_metrics, free_port, http_get, log, producer_env, readable_folder, docs_block,
    samples, scratch, start_exporter, wait_for)

# --- the tests ------------------------------------------------------------

T = "quorvin_temperature_celsius"
SP = "quorvin_set_point_celsius"
LIM = "quorvin_set_point_limit_celsius"
UP = "quorvin_module_up"
LAST = "quorvin_last_reading_timestamp_seconds"
ALARM = "quorvin_alarm_active"
RECORD = "quorvin_record_failing"
UNREADABLE = "quorvin_settings_unreadable_files"
# The alarms of PC b: on, told 10 s after the last reading, no desktop.
ALARM_SETTINGS = "[alarms]\nenabled=true\nlost_after_s=10\nnotify=false\n"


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
            "up-alarms": {sensor(1): 23.4, **settings, (UP, ()): 1, (LAST, ()): later,
                          (ALARM, (("kind", "deviation"), ("sensor", "1"))): 1,
                          (ALARM, (("kind", "lost"), ("sensor", ""))): 1},
            "up-record-failing": {sensor(1): 23.4, **settings, (UP, ()): 1, (LAST, ()): later,
                                  (RECORD, ()): 1},
        }
        for expected in cases.values():
            expected.setdefault((RECORD, ()), 0)
            expected[(UNREADABLE, ())] = 0  # every settings file was read
        record_errors = {"up-record-failing": "The record cannot be written to "
                         "/data/2026-03-01.csv: No space left on device."}
        # The samples' active alarms, as status.json gives them to a script.
        alarms = {"up-alarms": [
            {"kind": "deviation", "sensor": 1, "since": "2026-03-01T11:59:00.000+01:00",
             "acknowledged": False},
            {"kind": "lost", "sensor": None, "since": "2026-03-01T11:59:30.000+01:00",
             "acknowledged": True}]}
        for name, expected in cases.items():
            with open(os.path.join(folder, name, "quorvin.prom")) as f:
                text = f.read()
            check_metrics(parts, text, {key[0] for key in expected})
            check(samples(text) == expected, f"{name}: {samples(text)}, expected {expected}")
            with open(os.path.join(folder, name, "status.json")) as f:
                status = json.load(f)
            module = status["module"]
            word = "not_responding" if name == "not-responding" else name.split("-")[0]
            check(module == word, f"{name}: status.json says {module}")
            check(status["alarms"] == alarms.get(name, []),
                  f"{name}: status.json's alarms {status['alarms']}")
            check(status["record_error"] == record_errors.get(name),
                  f"{name}: status.json's record_error {status['record_error']}")
            log(f"{name}: promtool check metrics passes, {len(expected)} series as expected")
        # The check is a real one: a decimal comma is refused.
        bad = text.replace("120\n", "120,5\n")
        run = subprocess.run([parts.promtool, "check", "metrics"], input=bad.encode(),
                             capture_output=True)
        check(run.returncode != 0, "promtool check metrics accepted a decimal comma")
    finally:
        shutil.rmtree(folder)


def test_rules(args):
    """The alert rules and the documentation's scrape configuration pass
    promtool, and the rules fire as the documentation says on a clock that
    promtool drives."""
    parts = Parts(args.parts)
    root = scratch()
    try:
        etc = os.path.join(root, "etc", "prometheus")
        os.makedirs(etc)
        rules = os.path.join(etc, "quorvin.rules.yml")
        shutil.copy(os.path.join(args.docs, "prometheus", "quorvin.rules.yml"), rules)
        config = os.path.join(etc, "prometheus.yml")
        with open(config, "w") as f:
            f.write(in_root(docs_block(args.docs, "status-recipe: prometheus.yml"), root))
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
    rules = [os.path.join(args.docs, "prometheus", "quorvin.rules.yml"),
             os.path.join(args.docs, "alarms", "quorvin-alarms.rules.yml")]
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
        if name == "b":
            os.makedirs(os.path.join(home, ".config", "quorvin"))
            with open(os.path.join(home, ".config", "quorvin", "quorvin.conf"), "w") as f:
                f.write(ALARM_SETTINGS)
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
    # The program's start-up reads the module, then its limits, then sends
    # the set point: all of them are there once the set point is.
    served = wait_for("the module's values from exporter a",
                      lambda: (lambda s: s if s.get((UP, ())) == 1 and sensor(2) in s and
                               (SP, ()) in s else None)(samples(http_get(a["url"]))), 30)
    with open(os.path.join(a["status"], "quorvin.prom")) as f:
        text = f.read()
    check_metrics(parts, text, {T, SP, LIM, UP, LAST, RECORD, UNREADABLE})
    expected = {sensor(1): SENSOR1, sensor(2): SENSOR2, (SP, ()): SET_POINT, LOW_KEY: LOW,
                HIGH_KEY: HIGH, (UP, ()): 1, (RECORD, ()): 0, (UNREADABLE, ()): 0}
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

    # b, with alarms on, tells its lost module in quorvin.prom and status.json.
    lost_alarm = (ALARM, (("kind", "lost"), ("sensor", "")))
    wait_for("b's lost alarm in quorvin.prom",
             lambda: samples(http_get(b["url"])).get(lost_alarm) == 1, 30)
    with open(os.path.join(b["status"], "status.json")) as f:
        alarms = json.load(f)["alarms"]
    check([(x["kind"], x["sensor"], x["acknowledged"]) for x in alarms] == [("lost", None, False)],
          f"b's status.json alarms: {alarms}")
    log(f"b's lost alarm in its files after {time.monotonic() - started:.0f} s")

    # b stays pulled out and the third PC's exporter is down: both alerts
    # fire after their minute, and b's alarm at once; a, out for 10 s and
    # without alarms, never fires.
    want = {("QuorvinModuleDown", b["instance"]), ("QuorvinExporterDown", dead),
            ("QuorvinAlarm", b["instance"])}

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
    check_metrics(parts, text, {SP, LIM, UP, LAST, RECORD, UNREADABLE})
    check(samples(text)[(UP, ())] == 0, f"after stop: {text}")
    with open(os.path.join(a["status"], "status.json")) as f:
        check(json.load(f)["module"] == "stopped", "status.json after stop")
    wait_for("module_up 0 after stop", lambda: prometheus.value(up_a) == 0, 20)
    log("a stopped: module_up 0, no temperature")


def test_apart(args):
    """The real module's files and the simulated module's in one folder, the
    exporter's: it serves both without an error, every series of the
    simulated module told apart by its label, and neither program writes
    the other's files."""
    parts = Parts(args.parts)
    folder = scratch()
    try:
        with Processes(folder) as processes:
            apart(parts, shlex.split(args.producer), shlex.split(args.sim_producer), folder,
                  processes)
    finally:
        shutil.rmtree(folder)


def apart(parts, producer, sim_producer, folder, processes):
    textfiles = readable_folder(os.path.join(folder, "textfiles"))
    home = os.path.join(folder, "home")
    os.makedirs(home)
    _, url = start_exporter(processes, parts, "exporter", textfiles)
    # One operator's account: the trainee's simulated module beside the real one.
    real = processes.start("quorvin", producer + ["--status-folder", textfiles],
                           env=producer_env(home, STEADY))
    sim = processes.start("quorvin-sim", sim_producer + ["--status-folder", textfiles],
                          env=producer_env(home, "noise=0,temp=30,tau=1000000"))
    simulated = ("simulated", "true")

    def marked(key):
        return (key[0], tuple(sorted(key[1] + (simulated,))))

    def both():
        s = samples(http_get(url), prefix="")
        # The start-up reads, then the limits, then sends the set point.
        return s if s.get((UP, ())) == 1 and s.get(marked((UP, ()))) == 1 and \
            (SP, ()) in s and marked((SP, ())) in s else None

    served = wait_for("both modules from the exporter", both, 30)
    check(served.get(("node_textfile_scrape_error", ())) == 0, "the exporter could not read them")
    ours = {k: v for k, v in served.items() if k[0].startswith("quorvin_") and k[0] != LAST}
    real_series = {k: v for k, v in ours.items() if simulated not in k[1]}
    sim_series = {k: v for k, v in ours.items() if simulated in k[1]}
    check(real_series == {sensor(1): SENSOR1, (SP, ()): SET_POINT, LOW_KEY: LOW, HIGH_KEY: HIGH,
                          (UP, ()): 1, (RECORD, ()): 0, (UNREADABLE, ()): 0},
          f"the real module's series: {real_series}")
    check(sim_series == {marked(k): 30.0 if k == sensor(1) else v
                         for k, v in real_series.items()},
          f"the simulated module's series: {sim_series}")
    # Both list themselves in the one list of running modules.
    check(sorted(os.listdir(textfiles)) ==
          [".modules.lock", "modules.json", "quorvin-sim.prom", "quorvin.prom", "status-sim.json",
           "status.json"],
          f"the folder holds {sorted(os.listdir(textfiles))}")
    with open(os.path.join(textfiles, "modules.json")) as f:
        listed = json.load(f)["modules"]
    check(sorted((m["module"], m["simulated"], m["status"]) for m in listed) ==
          [("default", False, "status.json"), ("default", True, "status-sim.json")],
          f"modules.json lists {listed}")
    with open(os.path.join(textfiles, "status-sim.json")) as f:
        check(json.load(f).get("simulated") is True, "status-sim.json does not say simulated")
    with open(os.path.join(textfiles, "status.json")) as f:
        check("simulated" not in json.load(f), "the real status.json says simulated")
    log(f"the exporter serves both modules apart: {len(real_series)} series each")

    for process in (sim, real):
        check(processes.stop(process) == 0, f"{process.args[0]} did not stop cleanly")
    stopped = samples(http_get(url))
    check(stopped.get((UP, ())) == 0 and stopped.get(marked((UP, ()))) == 0,
          f"after stop: {stopped}")


def test_modules(args):
    """Two named modules of one serial number in two USB ports, one PC, one
    textfile folder: the exporter serves each module's series under its
    label, and a module stopped leaves the other up."""
    parts = Parts(args.parts)
    folder = scratch()
    try:
        with Processes(folder) as processes:
            modules(parts, shlex.split(args.producer), folder, processes)
    finally:
        shutil.rmtree(folder)


def modules(parts, producer, folder, processes):
    textfiles = readable_folder(os.path.join(folder, "textfiles"))
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, ".config", "quorvin"))
    with open(os.path.join(home, ".config", "quorvin", "quorvin.conf"), "w") as f:
        f.write("[module.bath]\nport=1-1.2\n[module.oven]\nport=1-1.3\n")
    _, url = start_exporter(processes, parts, "exporter", textfiles)
    bridges = f"port=1-1.2,{STEADY}; port=1-1.3,noise=0,temp=30,tau=1000000"
    started = {name: processes.start(name, producer + ["--module", name,
                                                       "--status-folder", textfiles],
                                     env=producer_env(home, bridges))
               for name in ("bath", "oven")}

    def up(name):
        return (UP, (("module", name),))

    def both():
        s = samples(http_get(url), prefix="")
        return s if s.get(up("bath")) == 1 and s.get(up("oven")) == 1 else None

    served = wait_for("both modules from the exporter", both, 30)
    check(served.get(("node_textfile_scrape_error", ())) == 0, "the exporter could not read them")
    ours = [k for k in served if k[0].startswith("quorvin_")]
    check(all(dict(k[1]).get("module") in ("bath", "oven") for k in ours),
          f"a series without its module's label: {ours}")
    check(served.get(sensor_of("oven")) == 30.0 and served.get(sensor_of("bath")) == SENSOR1,
          f"each module's own reading: {served}")
    check(processes.stop(started["bath"]) == 0, "bath did not stop cleanly")
    after = wait_for("bath stopped, oven up",
                     lambda: (lambda s: s if s.get(up("bath")) == 0 and s.get(up("oven")) == 1
                              else None)(samples(http_get(url), prefix="")), 15)
    log(f"the exporter serves both modules by their labels: {len(ours)} series; "
        f"bath stopped, oven up ({after.get(up('oven'))})")
    check(processes.stop(started["oven"]) == 0, "oven did not stop cleanly")


def sensor_of(module):
    return ("quorvin_temperature_celsius", (("module", module), ("sensor", "1")))


def test_recipe(args):
    """The documentation's steps for one PC, followed in a scratch root as far as
    they go without systemd and apt: the package's files unpacked there, the
    steps run with their paths under the root, the exporter started as its
    unit says (as nobody under root, in place of Debian's prometheus user);
    the web page's steps with them, in either order, and each one's undo."""
    parts = Parts(args.parts)
    producer = shlex.split(args.producer)
    root = scratch()
    try:
        with Processes(root) as processes:
            recipe(parts, producer, root, args.docs, processes)
    finally:
        shutil.rmtree(root)


class Recipes:
    """The documentation's blocks as shell scripts in a scratch root: their system
    paths under the root, the lines that install, purge or start a service
    left to the test, and the operator's name as this test's. Under root the
    operator is nobody, so that a folder made for the operator but owned by
    root (the user who runs the lines) shows."""

    def __init__(self, root, docs):
        self.root, self.docs = root, docs
        self.home = os.path.join(root, "home", "operator")
        self.operator = "nobody" if os.geteuid() == 0 else pwd.getpwuid(os.getuid()).pw_name
        self.env = dict(os.environ, HOME=self.home)
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.env.pop(key, None)

    def script(self, marker):
        steps = []
        for line in docs_block(self.docs, marker).splitlines():
            command = line.strip()
            if re.match(r"(sudo )?(apt-get|apt) (install|purge|remove)", command) or \
                    re.match(r"(sudo )?systemctl ", command) or \
                    command.startswith("python3 -m http.server"):
                steps.append(f": skipped here: {command}")
            elif re.match(r"operator=", command):
                steps.append(f"operator={self.operator}")
            else:
                steps.append(in_root(line.replace("sudo ", ""), self.root))
        return "\n".join(steps) + "\n"

    def run(self, *markers):
        for marker in markers:
            script = self.script(marker)
            print(f"--- {marker}\n{script}", flush=True)
            run = subprocess.run(["sh", "-eu", "-c", script], env=self.env, capture_output=True,
                                 text=True)
            print(run.stdout + run.stderr, flush=True)
            check(run.returncode == 0, f"the steps of {marker} failed")

    def line(self, marker, start):
        """The block's line that begins with start, its paths under the root."""
        found = [l for l in docs_block(self.docs, marker).splitlines() if l.startswith(start)]
        check(len(found) == 1, f"{marker}: no one line that begins with {start!r}")
        return in_root(found[0], self.root)


PROMETHEUS_STEPS = ("status-recipe: on each PC, as root",
                    "status-recipe: on each PC, as the operator")
PROMETHEUS_UNDO = ("status-recipe: undo, as the operator", "status-recipe: undo, as root")
WEB_STEPS = ("web-recipe",)


# The service's user and group where the package would have made them;
# under root a number no one has, so that a step that chowns shows.
SERVICE_ID = 4242


def service_files(folder):
    """The service's state folder as the package's unit leaves it (docs/service.md):
    the record, the status files, the picture, the set point kept, a program
    and its state; folders 0750, files 0640."""
    files = {
        "record/2026-12-01.csv": "time,kind\n",
        "status.json": "{}\n",
        "quorvin.prom": "quorvin_module_up 1\n",
        "Webpict.jpg": "\xff\xd8",
        "state.conf": "[S9040401]\nset_point=37.0\n",
        "state.program.json": "{}\n",
        "programs/culture.program": "hold 37 for 2h\n",
    }
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o640)
    for at, folders, names in os.walk(folder):
        os.chmod(at, 0o750)
        if os.geteuid() == 0:
            for name in [at] + [os.path.join(at, n) for n in names]:
                os.chown(name, SERVICE_ID, SERVICE_ID)
    return folder


def tree_state(folder):
    """Each file and folder under folder with its mode, owner and content."""
    state = {}
    for at, folders, names in os.walk(folder):
        for name in [at] + [os.path.join(at, n) for n in names]:
            st = os.lstat(name)
            content = None
            if not os.path.isdir(name):
                with open(name, "rb") as f:
                    content = f.read()
            state[os.path.relpath(name, folder)] = (st.st_mode, st.st_uid, st.st_gid, content)
    return state


def fetch(url):
    """The body and the headers of one HTTP GET."""
    with urllib.request.urlopen(url, timeout=5) as reply:
        return reply.read(), reply.headers


def recipe(parts, producer, root, docs, processes):
    # What installing prometheus-node-exporter and quorvin put in place;
    # the exporter's maintainer scripts (its user, starting the service)
    # are what systemd and this test do instead.
    unit = "lib/systemd/system/prometheus-node-exporter.service"
    for path in ("etc/default/prometheus-node-exporter", unit, "usr/bin/prometheus-node-exporter"):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        shutil.copy2(os.path.join(parts.root, path), os.path.join(root, path))
    os.makedirs(os.path.join(root, "usr/share/quorvin"))
    shutil.copy(os.path.join(docs, "webpict.html"),
                os.path.join(root, "usr/share/quorvin/webpict.html"))
    for folder in ("var/lib", "var/lib/prometheus", "var/lib/prometheus/node-exporter"):
        readable_folder(os.path.join(root, folder))
    recipes = Recipes(root, docs)
    home = recipes.home
    os.makedirs(home)
    status_folder = os.path.join(root, "var/lib/quorvin-status")
    web = os.path.join(home, "quorvin-web")
    # The installed package's service, with its files in place: no step
    # and no undo of either recipe may touch them.
    service = service_files(os.path.join(root, "var/lib/quorvin"))
    service_before = tree_state(service)

    def service_untouched(after):
        check(tree_state(service) == service_before,
              f"after {after} the service's files differ:\n{service_before}\n{tree_state(service)}")

    # The web page first, then the Prometheus recipe: the page's status file
    # follows the status folder to where Quorvin will write it.
    recipes.run(*WEB_STEPS, *PROMETHEUS_STEPS)
    service_untouched("the web page's and the Prometheus recipe's steps")
    owner = os.stat(status_folder).st_uid
    check(owner == pwd.getpwnam(recipes.operator).pw_uid,
          f"the status folder is {pwd.getpwuid(owner).pw_name}'s, not the operator's")
    check(os.readlink(os.path.join(web, "status.json")) ==
          os.path.join(status_folder, "status.json"),
          f"the page's status.json is {os.readlink(os.path.join(web, 'status.json'))}")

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
    target = os.readlink(os.path.join(textfiles, "quorvin.prom"))
    log(f"the exporter serves {SENSOR1} from the link to {target}")

    # The documentation's check, against this exporter.
    check_line = in_root(docs_block(docs, "status-recipe: check"), root).replace(
        "localhost:9100", f"127.0.0.1:{port}")
    run = subprocess.run(["sh", "-eu", "-c", check_line], capture_output=True, text=True)
    print(check_line + run.stdout + run.stderr, flush=True)
    check(run.returncode == 0 and f'{T}{{sensor="1"}} {SENSOR1}' in run.stdout,
          "the documentation's check does not show the reading")

    # The web server as the recipe starts it, on a port of this test: the
    # page's status and picture are both the running Quorvin's, and fresh by
    # the server's clock, as the page judges them.
    web_port = free_port()
    server = recipes.line("web-recipe", "python3 -m http.server").replace(" 8000 ", f" {web_port} ")
    processes.start("web", ["sh", "-c", "exec " + server], env=recipes.env)
    page = f"http://127.0.0.1:{web_port}"
    wait_for("the web page", lambda: fetch(page + "/")[0], 20)

    def fresh_status():
        body, _ = fetch(page + "/status.json")
        state = json.loads(body)
        return state if state["sensors"] and state["sensors"][0]["celsius"] == SENSOR1 else None

    state = wait_for("the page's status.json with the reading", fresh_status, 20)
    age = time.time() - datetime.datetime.fromisoformat(state["time"]).timestamp()
    check(state["module"] == "up" and age < 10, f"the page's status is {age:.0f} s old: {state}")
    picture, headers = wait_for("the page's picture", lambda: fetch(page + "/Webpict.jpg"), 20)
    picture_age = (email.utils.parsedate_to_datetime(headers["Date"]) -
                   email.utils.parsedate_to_datetime(headers["Last-Modified"])).total_seconds()
    check(picture.startswith(b"\xff\xd8") and picture_age <= 10,
          f"the page's picture: {len(picture)} bytes, {picture_age} s old")
    log(f"the page serves a status {age:.1f} s old and a picture {picture_age:.0f} s old")

    check(processes.stop(quorvin) == 0, "Quorvin did not stop cleanly")
    stopped = samples(http_get(url))
    check(stopped.get((UP, ())) == 0 and sensor(1) not in stopped, f"after stop: {stopped}")
    body, _ = fetch(page + "/status.json")
    check(json.loads(body)["module"] == "stopped", "the page's status after stop")
    log("after stop the exporter serves module_up 0 and the page's status says stopped")

    # The Prometheus recipe undone: no setting, no folder, no link, and the
    # page back on the data folder's status file.
    recipes.run(*PROMETHEUS_UNDO)
    service_untouched("the Prometheus recipe's undo")
    data_status = os.path.join(home, ".local/share/quorvin/status.json")
    with open(os.path.join(home, ".config/quorvin/quorvin.conf")) as f:
        conf = f.read()
    check("[status]" not in conf and "folder=" not in conf, f"quorvin.conf after undo: {conf!r}")
    check(not os.path.exists(status_folder), "the status folder is still there after undo")
    check(not os.path.lexists(os.path.join(textfiles, "quorvin.prom")), "the exporter's link stays")
    check(os.readlink(os.path.join(web, "status.json")) == data_status,
          f"after undo the page's status.json is {os.readlink(os.path.join(web, 'status.json'))}")

    # The other order: the Prometheus recipe first, then the web page's.
    shutil.rmtree(web)
    recipes.run(*PROMETHEUS_STEPS, *WEB_STEPS)
    check(os.readlink(os.path.join(web, "status.json")) ==
          os.path.join(status_folder, "status.json"),
          f"the page's status.json is {os.readlink(os.path.join(web, 'status.json'))}")
    recipes.run("web-recipe: undo")
    check(not os.path.exists(web), "the web folder stays after its undo")
    recipes.run(*PROMETHEUS_UNDO)
    service_untouched("both recipes and both undos in the other order")
    log("both orders give the page the status Quorvin writes; each undo leaves nothing")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("test", choices=["metrics", "rules", "live", "recipe", "apart", "modules"])
    parser.add_argument("--parts", required=True)
    parser.add_argument("--samples")
    parser.add_argument("--docs")
    parser.add_argument("--rule-tests")
    parser.add_argument("--producer")
    parser.add_argument("--sim-producer")
    args = parser.parse_args()
    # ctest's time-out sends SIGTERM first: end through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    globals()[f"test_{args.test}"](args)
    print(f"{args.test}: passed", flush=True)


if __name__ == "__main__":
    main()
