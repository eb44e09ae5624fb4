"""The web program's test rig: two simulated modules (bath and oven) run
by quorvin-sim in a temporary home, quorvin-web on a free loopback port
with an operator (ann) and a viewer (vic), and a small HTTP client. Every
process started here is killed when the rig closes.
"""

import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Rig:
    def __init__(self, build, modules=("bath", "oven"), web_args=(), start_web=True):
        self.build = build
        self.work = tempfile.mkdtemp(prefix="quorvin-web-test.")
        self.home = os.path.join(self.work, "home")
        self.run = os.path.join(self.work, "run")
        os.makedirs(os.path.join(self.home, ".config", "quorvin"))
        os.mkdir(self.run, 0o700)
        self.users = os.path.join(self.work, "web-users")
        self.procs = {}
        self.modules = modules
        serials = ";".join("serial=S90404%02d" % (i + 1) for i in range(len(modules)))
        with open(os.path.join(self.home, ".config", "quorvin", "quorvin.conf"), "w") as f:
            for i, name in enumerate(modules):
                f.write("[module.%s]\nserial=S90404%02d\n" % (name, i + 1))
        self.sim_words = serials
        for name in modules:
            self.start_module(name)
        self.add_user("ann", "operator", "ann-secret")
        self.add_user("vic", "viewer", "vic-secret")
        self.port = free_port()
        if start_web:
            self.start_web(*web_args)

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "XDG_RUNTIME_DIR": self.run, "QT_QPA_PLATFORM": "offscreen",
                "QUORVIN_SIM": self.sim_words}

    def start_module(self, name):
        env = self.env()
        env["QUORVIN_SIM_TRANSCRIPT"] = os.path.join(self.work, name + ".frames")
        log = open(os.path.join(self.work, name + ".log"), "w")
        self.procs[name] = subprocess.Popen(
            [os.path.join(self.build, "quorvin-sim"), "--module", name],
            env=env, stdout=log, stderr=subprocess.STDOUT)
        sock = os.path.join(self.run, "quorvin", name + ".sim.sock")
        self.wait(lambda: os.path.exists(sock), 30, "the socket of " + name)

    def transcript(self, name):
        """Every frame the module of this name received (its bridge's file)."""
        i = self.modules.index(name)
        path = os.path.join(self.work, "%s.frames.1-%d" % (name, i + 1))
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def record(self, name):
        folder = os.path.join(self.home, ".local", "share", "quorvin", "sim", "record", name)
        text = ""
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            text += open(os.path.join(folder, f)).read()
        return text

    def status(self, name):
        path = os.path.join(self.home, ".local", "share", "quorvin", "sim", "status-sim-%s.json" % name)
        try:
            return json.load(open(path))
        except (OSError, ValueError):
            return None

    def web_command(self, *args, stdin=""):
        return subprocess.run([os.path.join(self.build, "web", "quorvin-web")] + list(args),
                              input=stdin, capture_output=True, text=True, timeout=60)

    def add_user(self, name, role, password):
        r = self.web_command("user", "add", name, "--role", role, "--users", self.users,
                             stdin=password + "\n")
        assert r.returncode == 0, r.stderr

    def start_web(self, *args, expect_start=True):
        env = self.env()
        self.web_log = os.path.join(self.work, "web.log")
        argv = [os.path.join(self.build, "web", "quorvin-web"), "--config", "/dev/null",
                "--users", self.users]
        if not any(a == "--listen" for a in args):
            argv += ["--listen", "127.0.0.1:%d" % self.port]
        self.procs["web"] = subprocess.Popen(argv + list(args), env=env,
                                             stdout=open(self.web_log, "w"),
                                             stderr=subprocess.STDOUT)
        if expect_start:
            self.wait(lambda: "listening" in open(self.web_log).read(), 20, "quorvin-web to listen")

    def wait(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return
            for name, p in self.procs.items():
                if p.poll() is not None and name not in getattr(self, "stopped", set()):
                    raise AssertionError("%s ended (%s) while waiting for %s:\n%s"
                                         % (name, p.returncode, what, self.logs()))
            time.sleep(0.1)
        raise AssertionError("no %s within %s s\n%s" % (what, seconds, self.logs()))

    def kill(self, name):
        self.stopped = getattr(self, "stopped", set()) | {name}
        self.procs[name].send_signal(signal.SIGKILL)
        self.procs[name].wait()

    def logs(self):
        out = ""
        for f in sorted(os.listdir(self.work)):
            if f.endswith(".log"):
                out += "--- %s\n%s\n" % (f, open(os.path.join(self.work, f)).read()[-3000:])
        return out

    def request(self, method, path, body=None, headers=None, host=None, tls_context=None):
        if tls_context:
            c = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=40, context=tls_context)
        else:
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=40)
        h = {"Host": host or "127.0.0.1:%d" % self.port}
        h.update(headers or {})
        data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        text = r.read()
        c.close()
        try:
            answer = json.loads(text)
        except ValueError:
            answer = text
        return r.status, dict(r.getheaders()), answer

    def login(self, user, password):
        """The session's cookie header and CSRF token."""
        status, headers, answer = self.request("POST", "/api/login",
                                               {"user": user, "password": password})
        assert status == 200, (status, answer)
        return headers["Set-Cookie"].split(";")[0], answer["csrf"]

    def close(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.work, ignore_errors=True)
