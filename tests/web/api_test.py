#!/usr/bin/env python3
"""quorvin-web's API without a browser, as a script or another site would
meet it: tokens and roles, TLS on another address with a test CA, the
refusal to listen on an open address in clear, and requests it must refuse
(a path out of its files, a request too large, a wrong Host, a slow client).

    api_test.py BUILD_DIR CASE
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402


def tokens_and_roles(build):
    """A token takes the place of cookie and CSRF token, with its own role;
    a viewer's token is refused a change; a revoked token is refused."""
    rig = Rig(build)
    try:
        made = rig.web_command("token", "add", "logger", "--role", "viewer", "--users", rig.users)
        assert made.returncode == 0, made.stderr
        viewer = made.stdout.strip()
        made = rig.web_command("token", "add", "script", "--role", "operator", "--modules", "bath",
                               "--users", rig.users)
        operator = made.stdout.strip()
        listed = rig.web_command("token", "list", "--users", rig.users).stdout
        assert listed.splitlines() == ["logger viewer *", "script operator bath"], listed
        assert viewer not in open(rig.users).read(), "the file holds a token's secret"

        def bearer(token):
            return {"Authorization": "Bearer " + token}
        rig.wait(lambda: len(rig.request("GET", "/api/modules", headers=bearer(viewer))[2]
                             .get("modules", [])) == 2, 15, "both modules in the list")
        status, _, answer = rig.request("GET", "/api/modules", headers=bearer(viewer))
        assert status == 200 and {m["name"] for m in answer["modules"]} == {"bath", "oven"}, answer
        bath = [m for m in answer["modules"] if m["name"] == "bath"][0]
        assert bath["simulated"] is True and bath["status"]["module"] in ("up", "not_responding"), bath

        status, _, answer = rig.request("POST", "/api/modules/bath/set", {"value": "30"}, bearer(viewer))
        assert status == 403, (status, answer)
        status, _, answer = rig.request("POST", "/api/modules/bath/note", {"text": "lid open"},
                                        bearer(operator))
        assert status == 200 and answer["result"] == "done", answer
        rig.wait(lambda: ",note," in rig.record("bath") and "web:script" in rig.record("bath"), 5,
                 "the note with its source")
        # The record's rows for the plot, through the module's socket.
        status, _, answer = rig.request("GET", "/api/modules/bath/rows?since_ms=0", headers=bearer(viewer))
        assert status == 200 and answer["result"] == "done", answer
        times = [r["time_ms"] for r in answer["rows"]]
        assert times == sorted(times) and len(times) >= 2, times
        assert any(r.get("source") == "web:script" and r["kind"] == "note" for r in answer["rows"]), answer
        later = rig.request("GET", "/api/modules/bath/rows?since_ms=%d" % times[-1],
                            headers=bearer(viewer))[2]
        assert all(r["time_ms"] > times[-1] for r in later["rows"]), later
        # The socket's answer whatever its result: a refusal is 200 with it.
        status, _, answer = rig.request("POST", "/api/modules/bath/set", {"value": "warm"},
                                        bearer(operator))
        assert status == 200 and answer["result"] == "refused" and answer["why"], answer
        # Operator on bath only: oven is the token's to look at alone.
        status, _, answer = rig.request("POST", "/api/modules/oven/ack", {}, bearer(operator))
        assert status == 403, (status, answer)
        # A body cannot name another asker: the account's name goes.
        status, _, answer = rig.request("POST", "/api/modules/bath/note",
                                        {"text": "x", "as": "web:ann"}, bearer(operator))
        assert answer["result"] == "done" and "web:ann" not in rig.record("bath"), answer

        assert rig.web_command("token", "remove", "script", "--users", rig.users).returncode == 0
        time.sleep(1.2)  # the file is looked at again at most once a second
        status, _, _ = rig.request("POST", "/api/modules/bath/note", {"text": "y"}, bearer(operator))
        assert status == 401, status
        status, _, _ = rig.request("GET", "/api/modules", headers=bearer("x" * 43))
        assert status == 401
        # Without anything: nothing but the page's own files.
        assert rig.request("GET", "/api/modules")[0] == 401
        assert rig.request("GET", "/")[0] == 200
        print("ok: tokens with their roles and modules, revoked, refused")

        # A logged-in session: login answers the CSRF token and an
        # HttpOnly SameSite=Strict cookie; logout ends it.
        status, headers, answer = rig.request("POST", "/api/login", {"user": "ann", "password": "no"})
        assert status == 401, status
        status, headers, answer = rig.request("POST", "/api/login",
                                              {"user": "ann", "password": "ann-secret"})
        cookie = headers["Set-Cookie"]
        assert status == 200 and len(answer["csrf"]) >= 32, answer
        assert "HttpOnly" in cookie and "SameSite=Strict" in cookie and "Secure" not in cookie, cookie
        session = {"Cookie": cookie.split(";")[0]}
        assert rig.request("GET", "/api/me", headers=session)[2]["csrf"] == answer["csrf"]
        assert rig.request("POST", "/api/logout", {}, session)[0] == 200
        assert rig.request("GET", "/api/me", headers=session)[0] == 401
        print("ok: login, the session's cookie and token, logout")
    finally:
        rig.close()


def make_certificates(work):
    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quorvin test CA",
        "-keyout", work + "/ca.key", "-out", work + "/ca.crt")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", work + "/web.key", "-out", work + "/web.csr")
    with open(work + "/web.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", work + "/web.csr", "-CA", work + "/ca.crt", "-CAkey", work + "/ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", work + "/web.ext", "-out", work + "/web.crt")


def tls_and_open_addresses(build):
    """Another address than a loopback one is refused in clear and taken
    with TLS (a test CA's certificate) or behind a proxy."""
    if not shutil.which("openssl"):
        print("SKIP: openssl is not installed")
        sys.exit(77)
    rig = Rig(build, modules=("bath",), start_web=False)
    try:
        for address in ("0.0.0.0:%d" % rig.port, "[::]:%d" % rig.port):
            rig.start_web("--listen", address, expect_start=False)
            code = rig.procs["web"].wait(timeout=20)
            log = open(rig.web_log).read()
            assert code == 1 and "not a loopback address" in log and "--tls-cert" in log, (code, log)
        print("ok: an open address in clear is refused, and the log says why")

        make_certificates(rig.work)
        # Every address, with TLS; the client stays on the loopback.
        rig.start_web("--listen", "0.0.0.0:%d" % rig.port, "--tls-cert", rig.work + "/web.crt",
                      "--tls-key", rig.work + "/web.key")
        trusted = ssl.create_default_context(cafile=rig.work + "/ca.crt")
        status, headers, _ = rig.request("POST", "/api/login",
                                         {"user": "ann", "password": "ann-secret"},
                                         tls_context=trusted)
        assert status == 200, status
        assert "Secure" in headers["Set-Cookie"], headers
        assert "max-age" in headers.get("Strict-Transport-Security", ""), headers
        untrusted = ssl.create_default_context()
        try:
            rig.request("GET", "/", tls_context=untrusted)
            raise AssertionError("a certificate no CA of ours signed was taken")
        except ssl.SSLCertVerificationError:
            pass
        # In clear on the same port: no HTTP answer.
        s = socket.create_connection(("127.0.0.1", rig.port), timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        try:
            data = s.recv(100)
        except (ConnectionResetError, socket.timeout):
            data = b""
        assert not data.startswith(b"HTTP/1.1 200"), data
        print("ok: TLS with the test CA's certificate, Secure cookie, nothing in clear")
    finally:
        rig.close()


def refusals(build):
    """What a hostile or broken client sends is refused plainly."""
    rig = Rig(build, modules=("bath",), web_args=("--max-connections", "8"))
    try:
        def raw(data, read_for=5):
            s = socket.create_connection(("127.0.0.1", rig.port), timeout=read_for)
            s.sendall(data)
            out = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    out += chunk
            except (socket.timeout, ConnectionResetError):
                pass
            s.close()
            return out
        host = b"Host: 127.0.0.1:%d\r\n" % rig.port
        cases = [
            (b"GET /../../etc/passwd HTTP/1.1\r\n" + host + b"\r\n", b"400"),
            (b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + b"\r\n", b"400"),
            (b"GET /etc/passwd HTTP/1.1\r\n" + host + b"\r\n", b"404"),
            (b"GET /page/ HTTP/1.1\r\n" + host + b"\r\n", b"404"),
            (b"GET / HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 9000 + b"\r\n\r\n", b"431"),
            (b"POST /api/login HTTP/1.1\r\n" + host + b"Content-Length: 99999\r\n\r\n", b"413"),
            (b"POST /api/login HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n", b"411"),
            (b"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", b"421"),
            (b"GET / HTTP/1.1\r\n\r\n", b"421"),
        ]
        for request, expected in cases:
            answer = raw(request)
            assert answer.startswith(b"HTTP/1.1 " + expected), (request[:60], answer[:200])
            assert b"root:" not in answer
        page = raw(b"GET / HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n")
        assert b"Content-Security-Policy: default-src 'none'; script-src 'self'" in page, page[:600]
        assert b"<script>" not in page and b" onclick=" not in page, "inline script in the page"
        print("ok: traversal, oversized head and body, chunked body, wrong Host: refused")

        # At most max_connections at once: the next is answered 503 and
        # closed; once one goes, a new one is served again.
        held = [socket.create_connection(("127.0.0.1", rig.port), timeout=5) for _ in range(8)]
        time.sleep(0.5)
        assert raw(b"GET / HTTP/1.1\r\n" + host + b"\r\n").startswith(b"HTTP/1.1 503"), "a ninth"
        held.pop().close()
        time.sleep(0.5)
        assert raw(b"GET / HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n").startswith(b"HTTP/1.1 200")
        for s in held:
            s.close()
        time.sleep(0.5)
        print("ok: at most 8 connections, the ninth refused with 503")

        # A slow client is cut off: a request's head dribbled in for longer
        # than the server's limit gets 408 and a closed connection.
        s = socket.create_connection(("127.0.0.1", rig.port), timeout=30)
        s.sendall(b"GET / HTTP/1.1\r\n")
        started = time.monotonic()
        answer = b""
        try:
            for _ in range(40):
                s.sendall(b"X: y\r\n")
                time.sleep(0.5)
                if time.monotonic() - started > 15:
                    break
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            answer = s.recv(200)
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
        assert answer.startswith(b"HTTP/1.1 408") or answer == b"", answer
        assert time.monotonic() - started < 15, "the slow client was not cut off"
        print("ok: a slow client is cut off after %.1f s" % (time.monotonic() - started))

        # The login limits: five wrong passwords lock the name (429, logged)
        # while another name still logs in.
        for i in range(5):
            assert rig.request("POST", "/api/login", {"user": "vic", "password": str(i)})[0] == 401
        assert rig.request("POST", "/api/login", {"user": "vic", "password": "vic-secret"})[0] == 429
        assert rig.request("POST", "/api/login", {"user": "ann", "password": "ann-secret"})[0] == 200
        assert "vic locked for 5 minutes" in open(rig.web_log).read()
        print("ok: the name is locked after five wrong passwords, others are not")
    finally:
        rig.close()


def user_command(build):
    """quorvin-web user add as the docs say: the first line of standard
    input as the password, the file made 0600 (no group quorvin-web here)
    or 0640 with it; remove and passwd; a bad name or role refused."""
    rig = Rig(build, modules=(), start_web=False)
    try:
        users = rig.work + "/new-users"
        r = rig.web_command("user", "add", "lab.tech", "--role", "operator", "--users", users,
                            stdin="s3cret with spaces\nignored\n")
        assert r.returncode == 0, r.stderr
        mode = os.stat(users).st_mode & 0o777
        import grp
        try:
            grp.getgrnam("quorvin-web")
            assert mode == 0o640, oct(mode)
        except KeyError:
            assert mode == 0o600, oct(mode)
        line = open(users).read()
        assert line.startswith("user lab.tech operator * $argon2id$"), line
        assert "s3cret" not in line
        assert rig.web_command("user", "add", "lab.tech", "--role", "viewer", "--users", users,
                               stdin="x\n").returncode == 1
        assert rig.web_command("user", "add", "a/b", "--role", "viewer", "--users", users,
                               stdin="x\n").returncode == 1
        assert rig.web_command("user", "add", "bob", "--role", "admin", "--users", users,
                               stdin="x\n").returncode == 2
        assert rig.web_command("user", "add", "bob", "--role", "viewer", "--users", users,
                               stdin="").returncode == 1
        assert rig.web_command("user", "passwd", "lab.tech", "--users", users,
                               stdin="new one\n").returncode == 0
        assert rig.web_command("user", "list", "--users", users).stdout == "lab.tech operator *\n"
        assert rig.web_command("user", "remove", "lab.tech", "--users", users).returncode == 0
        assert rig.web_command("user", "list", "--users", users).stdout == ""
        print("ok: user add, passwd, list, remove as the docs say")
    finally:
        rig.close()


CASES = {"tokens_and_roles": tokens_and_roles, "tls_and_open_addresses": tls_and_open_addresses,
         "refusals": refusals, "user_command": user_command}

if __name__ == "__main__":
    CASES[sys.argv[2]](sys.argv[1])
    print("1 passed, 0 failed")
