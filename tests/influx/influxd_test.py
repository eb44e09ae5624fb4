#!/usr/bin/env python3
"""Quorvin and quorvin-history with Debian's InfluxDB 1.x server (influxd),
started by each test on free loopback ports with a data folder of its own,
and stopped with it (also when the test is killed: it gets SIGTERM when this
process dies). Exit status 77: skipped (the reason is on the last line).

    influxd_test.py arrive      --sim QUORVIN_SIM --ctl QUORVINCTL
    influxd_test.py outage      --sim QUORVIN_SIM     (a 60-s outage)
    influxd_test.py hung        --sim QUORVIN_SIM
    influxd_test.py credentials --sim QUORVIN_SIM
    influxd_test.py cap         --sim QUORVIN_SIM
    influxd_test.py backfill    --history QUORVIN_HISTORY --docs DOCS
    influxd_test.py dashboards  --history QUORVIN_HISTORY --docs DOCS

QUORVIN_SIM is build/quorvin-sim, the program on the simulated module;
DOCS the documentation's folder, whose recipes and dashboards are followed
as written there."""

import argparse
import csv
import datetime
import glob
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outputs"))
from prometheus_parts import (  # noqa: E402
    Processes, check, free_port, http_get, log, producer_env, skip, wait_for)

INFLUXD = shutil.which("influxd") or "/usr/bin/influxd"
# The simulated module's readings: steady, without noise.
STEADY = "noise=0,temp=23.4,tau=1000000"


# --- the server -------------------------------------------------------------


class Influxd:
    """influxd on a free loopback port, its files in `folder`."""

    def __init__(self, processes, folder, auth=False):
        if not os.access(INFLUXD, os.X_OK):
            skip("influxd is missing (Debian: apt-get install influxdb)")
        self.processes, self.folder, self.auth = processes, folder, auth
        self.port = free_port()
        self.config = os.path.join(folder, "influxd.conf")
        with open(self.config, "w") as f:
            f.write(f"""reporting-disabled = true
bind-address = "127.0.0.1:{free_port()}"
[meta]
  dir = "{folder}/meta"
[data]
  dir = "{folder}/data"
  wal-dir = "{folder}/wal"
  query-log-enabled = false
[http]
  bind-address = "127.0.0.1:{self.port}"
  auth-enabled = {"true" if auth else "false"}
  log-enabled = false
[monitor]
  store-enabled = false
[continuous_queries]
  enabled = false
[logging]
  level = "warn"
""")
        self.process = None
        self.user = None
        self.start()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def start(self):
        self.process = self.processes.start("influxd", [INFLUXD, "run", "-config", self.config])
        wait_for("influxd answering", lambda: self.ping(), 30, every=0.2)

    def stop(self):
        self.processes.stop(self.process)

    def ping(self):
        try:
            with urllib.request.urlopen(self.url("/ping"), timeout=2) as reply:
                return reply.status == 204
        except OSError:
            return False

    def query(self, q, db="quorvin", method="GET"):
        params = {"q": q, "epoch": "ms"}
        if db:
            params["db"] = db
        auth = {}
        if self.user:
            auth["u"], auth["p"] = self.user
        data = None
        url = self.url("/query")
        if method == "POST":
            data = urllib.parse.urlencode(params).encode()
            params = auth
        else:
            params.update(auth)
        url += "?" + urllib.parse.urlencode(params)
        with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=30) as r:
            reply = json.loads(r.read())
        result = reply["results"][0]
        check("error" not in result, f"{q}: {result}")
        return result.get("series", [])

    def rows(self, q, db="quorvin"):
        """The query's rows as dicts, with the series' tags in them."""
        out = []
        for series in self.query(q, db):
            for values in series["values"]:
                row = dict(zip(series["columns"], values))
                row.update(series.get("tags", {}))
                out.append(row)
        return out


# --- the program ------------------------------------------------------------


class Quorvin:
    """quorvin-sim in a home of its own, with [influxdb] settings."""

    def __init__(self, processes, folder, sim, settings, name="quorvin"):
        self.home = os.path.join(folder, "home")
        os.makedirs(os.path.join(self.home, ".config", "quorvin"), exist_ok=True)
        with open(os.path.join(self.home, ".config", "quorvin", "quorvin.conf"), "w") as f:
            f.write(settings)
        self.name = name
        env = producer_env(self.home, STEADY)
        # Its control socket in a folder of the test's own.
        self.runtime = os.path.join(folder, "run")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.process = processes.start(name, [sim], env=env)
        self.processes = processes

    def status(self):
        for folder, _, names in os.walk(os.path.join(self.home, ".local", "share", "quorvin")):
            for name in names:
                if name.startswith("status") and name.endswith(".json"):
                    with open(os.path.join(folder, name)) as f:
                        return json.load(f)
        raise ValueError("no status file yet")

    def stop(self):
        check(self.processes.stop(self.process, timeout=30) == 0, f"{self.name} did not end well")

    def log(self):
        return self.processes.log_of(self.name)

    def record(self):
        return record_rows(self.home)

    def spool(self):
        return os.path.join(self.home, ".local", "state", "quorvin", "sim", "influx", "sim")


def settings(url, *lines):
    return "[influxdb]\nenabled=true\nurl=%s\ndatabase=quorvin\n%s\n" % (url, "\n".join(lines))


def record_rows(root):
    """Every row of the day files under root, in file order."""
    rows = []
    paths = [os.path.join(folder, name) for folder, _, names in os.walk(root) for name in names
             if re.fullmatch(r"\d{4}-\d\d-\d\d(\.\d+)?\.csv", name)]
    for path in sorted(paths):
        with open(path, newline="", encoding="utf-8") as f:
            rows += list(csv.DictReader(f))
    return rows


def ms_of(text):
    return round(datetime.datetime.fromisoformat(text).timestamp() * 1000)


def readings(rows, sensor="1"):
    """(ms, state, celsius) of each of the sensor's readings in the rows."""
    out = []
    for r in rows:
        state = r[f"sensor{sensor}_state"]
        if state:
            value = r[f"sensor{sensor}_c"]
            out.append((ms_of(r["time"]), state, float(value) if value else None))
    return out


def db_readings(server, sensor="1", where=""):
    return [(r["time"], r["state"], r["celsius"]) for r in server.rows(
        f"SELECT \"state\", \"celsius\" FROM \"quorvin\" WHERE \"sensor\" = '{sensor}' {where}")]


def row_count(server):
    series = server.query("SELECT count(\"kind\") FROM \"quorvin\"")
    return series[0]["values"][0][1] if series else 0


def create_database(server):
    server.query("CREATE DATABASE quorvin", db=None, method="POST")


def scratch():
    import tempfile
    return tempfile.mkdtemp(prefix="quorvin-influx-")


# --- the tests --------------------------------------------------------------


def test_arrive(args):
    """The rows of a simulated run arrive with the record's values and
    timestamps, tagged as the simulated module's; status.json says so."""
    folder = scratch()
    try:
        with Processes(folder) as processes:
            server = Influxd(processes, folder)
            create_database(server)
            quorvin = Quorvin(processes, folder, args.sim, settings(server.url(), "tag_room=B 12"))
            # The first batch goes after its interval (10 s).
            status = wait_for("a batch written, in status.json", lambda: (
                lambda s: s if s.get("influxdb", {}).get("last_written") else None)(
                quorvin.status()), 30)
            check(status["influxdb"]["state"] == "writing" and
                  status["influxdb"]["last_error"] is None, f"status.json: {status['influxdb']}")
            # quorvinctl status says it too.
            socket_path = glob.glob(os.path.join(quorvin.runtime, "quorvin", "*.sock"))
            check(len(socket_path) == 1, f"control sockets {socket_path}")
            shown = subprocess.run([args.ctl, "--socket", socket_path[0], "status"],
                                   capture_output=True, text=True)
            check(shown.returncode == 0, f"quorvinctl status: {shown.stderr}")
            check(json.loads(shown.stdout).get("influxdb", {}).get("state") == "writing",
                  f"quorvinctl status shows {shown.stdout}")
            quorvin.stop()
            rows = quorvin.record()
            check(len(rows) >= 5, f"only {len(rows)} rows recorded")
            # The stop's row too: the clean stop sent what had not gone yet.
            check(row_count(server) == len(rows), f"{row_count(server)} rows in the database, "
                  f"{len(rows)} in the record")
            expected = readings(rows)
            got = db_readings(server)
            check(got == expected, f"sensor 1 in the database {got}\nin the record {expected}")
            kinds = [r["kind"] for r in server.rows("SELECT \"kind\" FROM \"quorvin\" "
                                                    "WHERE \"sensor\" = ''")]
            check(kinds == [r["kind"] for r in rows], f"kinds {kinds}")
            tags = server.query("SHOW TAG KEYS FROM \"quorvin\"")[0]["values"]
            check(sorted(v[0] for v in tags) == ["host", "module", "room", "sensor", "simulated"],
                  f"tag keys {tags}")
            sim = server.rows("SELECT last(\"kind\") FROM \"quorvin\" WHERE \"simulated\" = 'true'"
                              " AND \"module\" = 'sim' AND \"room\" = 'B 12'")
            check(sim, "no point tagged simulated=true, module=sim, room=B 12")
            log(f"{len(rows)} rows arrived with the record's values and times")
    finally:
        shutil.rmtree(folder)


def test_outage(args):
    """The server stopped for 60 s and started again: every row of that
    minute arrives, in order, none twice, with the record's timestamps."""
    folder = scratch()
    try:
        with Processes(folder) as processes:
            server = Influxd(processes, folder)
            create_database(server)
            quorvin = Quorvin(processes, folder, args.sim, settings(server.url()))
            wait_for("a first batch", lambda: row_count(server) > 0, 30)
            server.stop()
            down = time.monotonic()
            wait_for("the failure in status.json",
                     lambda: quorvin.status()["influxdb"]["state"] == "failing", 30)
            time.sleep(max(0.0, 60 - (time.monotonic() - down)))
            server.start()
            log("the server is back after 60 s")
            wait_for("the spool sent", lambda: (lambda d: d["state"] == "writing" and
                     d["spool_lines"] == 0)(quorvin.status()["influxdb"]), 90)
            quorvin.stop()
            rows = quorvin.record()
            check(row_count(server) == len(rows), f"{row_count(server)} rows in the database, "
                  f"{len(rows)} in the record")
            check(db_readings(server) == readings(rows), "the readings differ from the record's")
            log(f"{len(rows)} rows, a minute of them sent after the outage, all there once")
            said = quorvin.log().count("influxdb: cannot reach")
            check(said == 1, f"the outage was said {said} times:\n{quorvin.log()}")
    finally:
        shutil.rmtree(folder)


def test_hung(args):
    """A server that takes the connection and never answers: the readings
    go on every 2 s, the requests are cut by the timeout, said once."""
    folder = scratch()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []
    stop = threading.Event()

    def take():
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(listener.accept()[0])  # read nothing, answer nothing
            except OSError:
                pass
    thread = threading.Thread(target=take, daemon=True)
    thread.start()
    try:
        with Processes(folder) as processes:
            url = f"http://127.0.0.1:{listener.getsockname()[1]}"
            quorvin = Quorvin(processes, folder, args.sim, settings(url, "timeout_s=2"))
            wait_for("the timeout in status.json", lambda: "did not answer within 2 s" in (
                quorvin.status().get("influxdb", {}).get("last_error") or ""), 40)
            time.sleep(8)
            quorvin.stop()
            times = [ms_of(r["time"]) for r in quorvin.record() if r["kind"] == "refresh"]
            check(len(times) >= 8, f"only {len(times)} readings")
            gaps = [b - a for a, b in zip(times, times[1:])]
            check(max(gaps) <= 2500, f"a gap of {max(gaps)} ms between readings")
            said = quorvin.log().count("did not answer within 2 s")
            check(said == 1, f"said {said} times:\n{quorvin.log()}")
            check(held, "the program never connected")
            log(f"{len(times)} readings, the longest gap {max(gaps)} ms")
    finally:
        stop.set()
        thread.join()
        for s in held:
            s.close()
        listener.close()
        shutil.rmtree(folder)


def test_credentials(args):
    """Wrong credentials are said once, however often the writer tries, and
    the rows wait in the spool."""
    folder = scratch()
    try:
        with Processes(folder) as processes:
            server = Influxd(processes, folder, auth=True)
            server.query("CREATE USER admin WITH PASSWORD 'right' WITH ALL PRIVILEGES", db=None,
                         method="POST")
            server.user = ("admin", "right")
            create_database(server)
            secret = os.path.join(folder, "password")
            with open(secret, "w") as f:
                f.write("wrong\n")
            os.chmod(secret, 0o600)
            quorvin = Quorvin(processes, folder, args.sim, settings(
                server.url(), "username=admin", f"password_file={secret}"))
            wait_for("the refusal in status.json", lambda: "refused the credentials" in (
                quorvin.status().get("influxdb", {}).get("last_error") or ""), 30)
            time.sleep(8)  # tries at 1, 2 and 4 s more
            status = quorvin.status()["influxdb"]
            quorvin.stop()
            said = quorvin.log().count("refused the credentials")
            check(said == 1, f"said {said} times:\n{quorvin.log()}")
            check(status["spool_lines"] > 0, f"status.json: {status}")
            check(row_count(server) == 0, "rows written with wrong credentials")
            # A password file others may read is refused before anything is sent.
            os.chmod(secret, 0o644)
            other = Quorvin(processes, os.path.join(folder, "b"), args.sim, settings(
                server.url(), "username=admin", f"password_file={secret}"), name="quorvin-b")
            wait_for("the refusal", lambda: "may be read or changed by other users" in other.log(),
                     20)
            other.stop()
            log("the refusal said once; a password file others may read refused")
    finally:
        shutil.rmtree(folder)


def test_cap(args):
    """A spool at its cap drops its oldest lines and says how many in a row
    of the record."""
    folder = scratch()
    try:
        with Processes(folder) as processes:
            url = f"http://127.0.0.1:{free_port()}"  # nobody listens
            # The simulated module's state folder, its spool named by its label.
            home_spool = os.path.join(folder, "home", ".local", "state", "quorvin", "sim", "influx",
                                      "sim")
            os.makedirs(home_spool)
            # What an earlier run left: 1.2 MB, past a cap of 1 MB once a
            # batch more comes.
            old = "".join(f"quorvin,module=sim kind=\"refresh\",pad=\"{'x' * 80}\" {i}\n"
                          for i in range(12000))
            with open(os.path.join(home_spool, "0000000000000001.lp"), "w") as f:
                f.write(old)
            quorvin = Quorvin(processes, folder, args.sim, settings(url, "spool_mb=1"))
            dropped = wait_for("the row of lines dropped", lambda: [
                r for r in quorvin.record() if r["kind"] == "influx"], 40)
            quorvin.stop()
            check(len(dropped) == 1 and dropped[0]["event"] == "spool_dropped",
                  f"rows {dropped}")
            check(dropped[0]["note"].startswith("12000 lines waiting for InfluxDB were dropped"),
                  dropped[0]["note"])
            check(not os.path.exists(os.path.join(home_spool, "0000000000000001.lp")),
                  "the oldest batch is still there")
            size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(home_spool, "*.lp")))
            check(0 < size <= 1024 * 1024, f"the spool holds {size} bytes")
            log(f"dropped: {dropped[0]['note']}")
    finally:
        shutil.rmtree(folder)


# --- a generated record -------------------------------------------------------

HEADER = ("time,kind,sensor1_c,sensor1_state,sensor2_c,sensor2_state,set_point_c,low_limit_c,"
          "high_limit_c,event,alarm_kind,alarm_sensor,source,note,program,program_step")


def generate(folder, days, step_s, end_day):
    """A record of `days` days up to the end of end_day (UTC, offset +00:00),
    a reading every step_s; a held reading each hour, an alarm and a note a
    day. Returns {date: [sensor 1's whole readings]}."""
    os.makedirs(folder, exist_ok=True)
    values = {}
    for d in range(days):
        day = end_day - datetime.timedelta(days=days - 1 - d)
        start = datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
        lines, whole = [HEADER], []
        for i in range(86400 // step_s):
            at = start + datetime.timedelta(seconds=i * step_s)
            stamp = at.strftime("%Y-%m-%dT%H:%M:%S.") + f"{at.microsecond // 1000:03d}+00:00"
            set_point = 20 + d % 5
            if i % 60 == 30:
                lines.append(f"{stamp},refresh,,held,,,{set_point},-40,120,,,,,,,")
                continue
            c = round(set_point + 2 * math.sin(i / 40.0) + 0.01 * d, 2)
            whole.append(c)
            lines.append(f"{stamp},refresh,{c},reading,,,{set_point},-40,120,,,,,,,")
            if i == 100:
                lines.append(f"{stamp},alarm,,,,,{set_point},-40,120,alarm_raise,deviation,1,,,,")
            if i == 200:
                lines.append(f"{stamp},note,,,,,{set_point},-40,120,,,,window,\"lid, opened\",,")
        with open(os.path.join(folder, f"{day.isoformat()}.csv"), "w") as f:
            f.write("\n".join(lines) + "\n")
        values[day] = whole
    return values


def docs_block(docs, page, marker):
    with open(os.path.join(docs, page), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- " + re.escape(marker) + r" -->\s*\n```[a-z]*\n(.*?)\n```", text, re.S)
    check(m, f"{page}: no fenced block after <!-- {marker} -->")
    return m.group(1) + "\n"


def load(args, server, record, folder, recipe="curl"):
    """The record exported and loaded by one of the docs' recipes."""
    export = os.path.join(folder, "quorvin.lp")
    run = subprocess.run([args.history, "--export-line-protocol", export,
                          "--influx-tag", "host=lab1", record], capture_output=True, text=True)
    check(run.returncode == 0, f"the export failed: {run.stderr}")
    script = docs_block(args.docs, "influxdb.md", f"influx-recipe: {recipe}")
    env = dict(os.environ, INFLUX_URL=server.url(), FILE=export, INFLUX_HOST="127.0.0.1",
               INFLUX_PORT=str(server.port))
    run = subprocess.run(["sh", "-ec", script], cwd=folder, env=env, capture_output=True,
                         text=True)
    check(run.returncode == 0, f"the recipe failed: {run.stdout}{run.stderr}")
    return export


def test_backfill(args):
    """A generated 90-day record, exported and loaded as the docs say: one
    day's mean in the database is the record's own."""
    folder = scratch()
    try:
        with Processes(folder) as processes:
            server = Influxd(processes, folder)
            create_database(server)
            end = datetime.date.today() - datetime.timedelta(days=2)
            values = generate(os.path.join(folder, "record"), 90, 60, end)
            started = time.monotonic()
            export = load(args, server, os.path.join(folder, "record"), folder)
            lines = sum(1 for _ in open(export))
            log(f"{lines} lines exported and loaded in {time.monotonic() - started:.1f} s")
            for day in (min(values), end - datetime.timedelta(days=45), max(values)):
                nxt = day + datetime.timedelta(days=1)
                got = server.query(f"SELECT mean(\"celsius\"), count(\"celsius\") FROM \"quorvin\""
                                   f" WHERE \"sensor\" = '1' AND \"host\" = 'lab1' AND "
                                   f"time >= '{day}T00:00:00Z' AND time < '{nxt}T00:00:00Z'")
                mean, count = got[0]["values"][0][1:3]
                want = sum(values[day]) / len(values[day])
                check(count == len(values[day]) and abs(mean - want) < 1e-9,
                      f"{day}: mean {mean} of {count}, the record's {want} of {len(values[day])}")
            total = row_count(server)
            check(total == 90 * (1440 + 2), f"{total} rows in the database")
            # Loaded twice, by the client's import the second time: the same
            # points, not twice as many.
            if not shutil.which("influx"):
                skip("influx is missing (Debian: apt-get install influxdb-client)")
            load(args, server, os.path.join(folder, "record"), folder, "import")
            check(row_count(server) == total, "a second load doubled the rows")
            log(f"90 days: {total} rows, each day's mean the record's")
    finally:
        shutil.rmtree(folder)


def test_dashboards(args):
    """The InfluxDB dashboard's structure, and its queries run against the
    real server on a record loaded into it."""
    folder = scratch()
    try:
        board = check_structure(os.path.join(args.docs, "grafana", "quorvin-influxdb.json"),
                                "influxdb")
        with Processes(folder) as processes:
            server = Influxd(processes, folder)
            create_database(server)
            end = datetime.date.today() - datetime.timedelta(days=1)
            values = generate(os.path.join(folder, "record"), 2, 60, end)
            load(args, server, os.path.join(folder, "record"), folder)
            fill = {"$timeFilter": f"time >= '{end - datetime.timedelta(days=1)}T00:00:00Z' AND "
                                   f"time < '{end + datetime.timedelta(days=1)}T00:00:00Z'",
                    "$__interval": "1h", "$host": "lab1", "$module": "default"}

            def run(query):
                for key, value in fill.items():
                    query = query.replace(key, value)
                return server.rows(query)
            for variable in board["templating"]["list"]:
                got = [r["value"] for r in run(variable["query"])]
                check(got, f"the variable {variable['name']} finds nothing")
            panel = board["panels"][0]
            results = {t["refId"]: run(t["query"]) for t in panel["targets"]}
            readings = results["A"]
            check(len(readings) == 48, f"{len(readings)} hours of readings")
            check(all(r["sensor"] == "1" for r in readings), "a reading without its sensor")
            first_hour = values[min(values)][:59]  # an hour of minutes, less its held one
            check(abs(readings[0]["mean"] - sum(first_hour) / len(first_hour)) < 1e-9,
                  f"the first hour's mean {readings[0]['mean']}")
            check([r["last"] for r in results["B"]][:2] == [20 + 0, 20 + 0], "the set point")
            notes = {a["name"]: run(a["query"]) for a in board["annotations"]["list"]
                     if "query" in a}
            check(len(notes["Alarms"]) == 2 and notes["Alarms"][0]["alarm_kind"] == "deviation",
                  f"alarms {notes['Alarms']}")
            check([n["note"] for n in notes["Notes"]] == ["lid, opened"] * 2, f"{notes['Notes']}")
            log("the InfluxDB dashboard's queries give the record's readings, set point, "
                "alarms and notes")
    finally:
        shutil.rmtree(folder)


def test_prometheus_dashboard(args):
    """The Prometheus dashboard's structure, and its queries run against a
    Prometheus server scraping the node exporter that serves the program's
    quorvin.prom."""
    import shlex
    from prometheus_parts import Parts, Prometheus, readable_folder, start_exporter
    board = check_structure(os.path.join(args.docs, "grafana", "quorvin-prometheus.json"),
                            "prometheus")
    parts = Parts(args.parts)
    folder = scratch()
    os.chmod(folder, 0o755)  # the exporter runs as nobody under root
    try:
        with Processes(folder) as processes:
            status = readable_folder(os.path.join(folder, "status"))
            home = os.path.join(folder, "home")
            os.makedirs(home)
            port, _ = start_exporter(processes, parts, "exporter", status)
            processes.start("quorvin", shlex.split(args.producer) + ["--status-folder", status],
                            env=producer_env(home, STEADY))
            prometheus = Prometheus(processes, parts, folder, [f"127.0.0.1:{port}"], [])
            # Grafana's label_values(METRIC, LABEL): the label's values of the metric.
            variable = board["templating"]["list"][0]
            m = re.fullmatch(r"label_values\((\w+), (\w+)\)", variable["definition"])
            check(m, f"the variable's query {variable['definition']}")
            instances = wait_for("the PCs of the variable", lambda: sorted(
                r["metric"][m.group(2)] for r in prometheus.query(m.group(1))), 30)
            check(instances == [f"127.0.0.1:{port}"], f"instances {instances}")

            def run(expr):
                return prometheus.query(expr.replace("$instance", "|".join(instances)))
            targets = {t["refId"]: t["expr"] for t in board["panels"][0]["targets"]}
            readings = wait_for("readings", lambda: run(targets["A"]), 30)
            check([float(r["value"][1]) for r in readings] == [23.4], f"readings {readings}")
            set_point = wait_for("the set point", lambda: run(targets["B"]), 30)
            check([float(r["value"][1]) for r in set_point] == [20.0], f"set point {set_point}")
            for annotation in board["annotations"]["list"]:
                if "expr" in annotation:
                    check(run(annotation["expr"]) == [], f"{annotation['name']} while all is well")
            log("the Prometheus dashboard's queries give the module's readings and set point")
    finally:
        shutil.rmtree(folder)


def check_structure(path, datasource):
    """What Grafana needs to import the file: its schema, a data source
    input, one panel repeated per module with set point and readings, and
    annotations from the data source."""
    with open(path) as f:
        board = json.load(f)
    check(isinstance(board.get("schemaVersion"), int) and board.get("title"), "no schema/title")
    inputs = board.get("__inputs", [])
    check(len(inputs) == 1 and inputs[0]["type"] == "datasource" and
          inputs[0]["pluginId"] == datasource, f"__inputs {inputs}")
    ref = "${" + inputs[0]["name"] + "}"
    panels = board["panels"]
    check(len(panels) == 1 and panels[0]["type"] == "timeseries", "one time series panel")
    panel = panels[0]
    names = [v["name"] for v in board["templating"]["list"]]
    check(panel.get("repeat") in names, f"the panel repeats over {panel.get('repeat')}")
    check(panel["datasource"]["uid"] == ref, "the panel's data source is the input")
    check(len(panel["targets"]) == 2, "readings and set point")
    ann = [a for a in board["annotations"]["list"] if a.get("datasource", {}).get("uid") == ref]
    check(any(a["name"] == "Alarms" for a in ann), "no alarms annotation")
    ids = [p["id"] for p in panels]
    check(len(set(ids)) == len(ids), "panel ids repeat")
    return board


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("test")
    parser.add_argument("--sim")
    parser.add_argument("--history")
    parser.add_argument("--docs")
    parser.add_argument("--parts")
    parser.add_argument("--ctl")
    parser.add_argument("--producer")
    args = parser.parse_args()
    tests = {name[5:]: fn for name, fn in globals().items() if name.startswith("test_")}
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tests[args.test](args)
    print("PASS")


if __name__ == "__main__":
    main()
