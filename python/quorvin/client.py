"""One module's control socket: requests and their answers, one JSON object
a line each way (docs/control-socket.md)."""

import errno
import json
import math
import os
import re
import socket
import time

from quorvin.durations import parse_duration
from quorvin.errors import BY_RESULT, NoPermission, NoSuchModule, NotSettled, QuorvinError

VERSION = 1
SERVICE_FOLDER = "/run/quorvin"
DEFAULT_MODULE = "default"
# How long an answer may take: a Set may wait 10 s for another, then takes
# its own pause and reading. A set or a wait that settles waits this long
# beyond its own timeout.
ANSWER_TIMEOUT_S = 60.0
# What the program waits at most when a set or a wait names no timeout.
DEFAULT_SETTLE_TIMEOUT_S = 24 * 3600.0
_MODULE_NAME = re.compile(r"^[A-Za-z0-9_-]{1,32}$")
_LONGEST_LINE = 65536


def socket_candidates(module=None):
    """The sockets tried for `module` (None: the default module), in order:
    the service's, the desktop run's, then the same two of the simulated
    module, as quorvinctl tries them."""
    name = module or DEFAULT_MODULE
    if not _MODULE_NAME.match(name):
        raise ValueError(f"{name!r} is no module name (letters, digits, - and _, at most 32)")
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    desktop = os.path.join(os.path.normpath(runtime), "quorvin") if os.path.isabs(runtime) else ""
    paths = []
    for suffix in (".sock", ".sim.sock"):
        paths.append(f"{SERVICE_FOLDER}/{name}{suffix}")
        if desktop:
            paths.append(f"{desktop}/{name}{suffix}")
    return paths


def _set_point_text(value):
    """A set point as the program's Set reads it: a number's text with "."
    (tenths go to the module, cut toward zero); a text as it is."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"a set point is a number or its text, not {value!r}")
    if not math.isfinite(value):
        raise ValueError(f"{value!r} is no set point")
    # Plain digits, never an exponent; -0.0 is 0.
    text = ("%.6f" % value).rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def _settle_fields(within, hold, timeout):
    if within is None or hold is None:
        raise ValueError("waiting takes within= (degrees) and hold= (a duration)")
    if isinstance(within, bool) or not isinstance(within, (int, float)) or not 0 < within <= 100:
        raise ValueError(f"within= takes degrees above 0 and at most 100, not {within!r}")
    fields = {"within_c": float(within), "for_s": parse_duration(hold)}
    if timeout is not None:
        seconds = parse_duration(timeout)
        if seconds <= 0:
            raise ValueError("timeout= must be above 0")
        if seconds < fields["for_s"]:
            raise ValueError("timeout= is shorter than hold=: it could never settle")
        fields["timeout_s"] = seconds
    return fields


class Module:
    """A running Quorvin's module, through its control socket.

    `name`: the module's name (None: the default module); `socket_path`:
    a socket to use instead of looking one up; `timeout`: how long an
    answer may take, in seconds (a set or a wait that settles adds its own
    timeout). Each request opens a connection of its own, so one Module may
    be used from several threads."""

    def __init__(self, name=None, *, socket_path=None, timeout=ANSWER_TIMEOUT_S):
        if name is not None and not _MODULE_NAME.match(name):
            raise ValueError(f"{name!r} is no module name (letters, digits, - and _, at most 32)")
        self.name = name
        self.socket_path = socket_path
        self.timeout = timeout

    def __repr__(self):
        return f"Module({self.name!r})"

    # ------------------------------------------------------------ requests

    def status(self):
        """The module's status: the same object as its status.json."""
        return self._ask({"request": "status"})["status"]

    def set(self, value, within=None, hold=None, timeout=None):
        """Sends a set point (a number, or its text as typed) through the
        window's Set. With `within` (degrees) and `hold` (a duration:
        seconds, or "90s", "5min", "1h30min"), returns once sensor 1's
        whole readings have stayed within ±within of it for hold; raises
        Timeout after `timeout` (default: a day) and Interrupted when
        someone else sets meanwhile. Returns the answer: `set_point_c` (as
        sent, after the clamp) and, when waited for, `settled_s` and
        `last_reading_c`."""
        request = {"request": "set", "value": _set_point_text(value)}
        if within is not None or hold is not None or timeout is not None:
            request.update(_settle_fields(within, hold, timeout))
        answer = self._ask(request)
        if "within_c" in request and not isinstance(answer.get("settled_s"), (int, float)):
            raise NotSettled(
                "this Quorvin answered without waiting for the readings to settle (it is older "
                f"than this client); the set point {answer.get('set_point_c')} went out",
                answer,
            )
        return answer

    def wait(self, within, hold, timeout=None):
        """Waits, without a set, until sensor 1's whole readings have stayed
        within ±within of the set point sent last for hold; as set()."""
        answer = self._ask({"request": "wait", **_settle_fields(within, hold, timeout)})
        if not isinstance(answer.get("settled_s"), (int, float)):
            raise NotSettled("the answer says nothing of settling", answer)
        return answer

    def alarms(self):
        """The active alarms, as status.json lists them."""
        return self._ask({"request": "alarms"})["alarms"]

    def ack(self, kind=None):
        """Acknowledges the active alarms (of one kind's word); returns how
        many. Refused when none waited."""
        request = {"request": "ack"}
        if kind is not None:
            request["kind"] = kind
        return self._ask(request)["acknowledged"]

    def dismiss(self):
        """Ends the "Press Set" notice without a Set."""
        self._ask({"request": "dismiss"})

    def note(self, text):
        """Writes a note in the record; returns it as recorded."""
        return self._ask({"request": "note", "text": text})["note"]

    def program_list(self):
        """The set-point programs found: {"programs": [...], "folders": [...]}."""
        return self._ask({"request": "program", "action": "list"})

    def program_start(self, name):
        """Starts the program `name`; returns the program loaded."""
        return self._program("start", name)

    def program_pause(self):
        return self._program("pause")

    def program_resume(self):
        return self._program("resume")

    def program_next(self):
        return self._program("next")

    def program_stop(self):
        """Stops the program loaded (its abort is carried out); None."""
        return self._program("stop")

    def program_status(self):
        """The program loaded, or None."""
        return self._program("status")

    def watch(self):
        """The status at once, then at each change, as an iterator: it ends
        when the program closes the connection (Quorvin has stopped). Close
        the iterator (or leave the loop) to end the watch."""
        sock = self._connect(None)
        try:
            self._send(sock, {"request": "watch"})
            reader = _Lines(sock)
            first = True
            while True:
                line = reader.next_line()
                if line is None:
                    if first:
                        raise NoPermission(
                            "the program closed the connection without an answer: this user may "
                            "not control the module")
                    return
                first = False
                yield self._parse(line)["status"]
        finally:
            sock.close()

    # ------------------------------------------------------------ the wire

    def _program(self, action, name=None):
        request = {"request": "program", "action": action}
        if name is not None:
            request["name"] = name
        return self._ask(request)["program"]

    def _ask(self, request):
        limit = self.timeout
        if "within_c" in request:
            limit += request.get("timeout_s", DEFAULT_SETTLE_TIMEOUT_S)
        sock = self._connect(limit)
        try:
            self._send(sock, request)
            deadline = time.monotonic() + limit
            line = _Lines(sock, deadline).next_line()
        finally:
            sock.close()
        if line is None:
            raise NoPermission(
                "the program closed the connection without an answer: this user may not "
                "control the module")
        return self._parse(line)

    def _send(self, sock, request):
        line = json.dumps({"version": VERSION, **request}).encode() + b"\n"
        try:
            sock.sendall(line)
        except (BrokenPipeError, ConnectionResetError) as error:
            raise NoPermission(
                "the program closed the connection without an answer: this user may not "
                "control the module") from error

    @staticmethod
    def _parse(line):
        try:
            answer = json.loads(line)
        except ValueError as error:
            raise QuorvinError(f"an answer this client does not understand: {error}") from error
        if not isinstance(answer, dict) or answer.get("version", VERSION) != VERSION:
            raise QuorvinError("an answer of another version of the protocol")
        result = answer.pop("result", None)
        answer.pop("version", None)
        why = answer.pop("why", "")
        if result == "done":
            return answer
        cls = BY_RESULT.get(result)
        if cls is None:
            raise QuorvinError(f"an answer this client does not understand: {result!r}", answer)
        raise cls(why, answer)

    def _connect(self, limit):
        candidates = [self.socket_path] if self.socket_path else socket_candidates(self.name)
        denied = stale = None
        for path in candidates:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
            except OSError as error:
                sock.close()
                if error.errno in (errno.EACCES, errno.EPERM):
                    denied = path
                elif error.errno == errno.ECONNREFUSED:
                    stale = path
                elif error.errno not in (errno.ENOENT, errno.ENOTDIR):
                    raise QuorvinError(f"{path}: {error.strerror}") from error
                continue
            sock.settimeout(limit)
            return sock
        name = self.name or DEFAULT_MODULE
        if denied:
            raise NoPermission(
                f"{denied}: permission denied: root, Quorvin's user and members of the socket's "
                "group (quorvin, for a service) may use it")
        if stale:
            raise NoSuchModule(f"nothing answers on {stale}: the Quorvin that made it has ended")
        raise NoSuchModule(f"no Quorvin runs module {name} (no socket at {', '.join(candidates)})")


class _Lines:
    """The answer lines of one connection."""

    def __init__(self, sock, deadline=None):
        self._sock = sock
        self._deadline = deadline
        self._buffer = b""

    def next_line(self):
        """The next line (without its end), or None when the program closed
        the connection before one."""
        while b"\n" not in self._buffer:
            if len(self._buffer) > _LONGEST_LINE:
                raise QuorvinError("an answer too long")
            if self._deadline is not None:
                left = self._deadline - time.monotonic()
                if left <= 0:
                    raise QuorvinError("no answer in time")
                self._sock.settimeout(left)
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout as error:
                raise QuorvinError("no answer in time") from error
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                if self._buffer:
                    raise QuorvinError("the connection broke off mid-answer")
                return None
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line
