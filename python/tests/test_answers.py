"""The client's side of the wire against a fake Quorvin on a socket of its
own: the request lines it sends, and each answer as its return or its
exception (an older Quorvin that does not wait included)."""

import json
import socket
import threading

import pytest

import quorvin


@pytest.fixture
def fake(tmp_path):
    """A socket that answers each connection with the next canned line
    (None: closes without one) and keeps the requests it got."""
    path = str(tmp_path / "fake.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    state = {"answers": [], "requests": []}

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            with conn:
                data = b""
                while not data.endswith(b"\n"):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                state["requests"].append(json.loads(data))
                answer = state["answers"].pop(0)
                if answer is not None:
                    conn.sendall(answer.encode() + b"\n")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield path, state
    server.close()


def test_each_answer_as_its_return_or_exception(fake):
    path, state = fake
    module = quorvin.Module(socket_path=path)
    settled = ('{"version":1,"result":"done","set_point_c":30,"settled_s":312.5,'
               '"last_reading_c":30.1}')
    cases = [
        (settled, lambda: module.set(30.0, within=0.1, hold="5min", timeout="1h"), None,
         {"version": 1, "request": "set", "value": "30", "within_c": 0.1, "for_s": 300.0,
          "timeout_s": 3600.0}),
        ('{"version":1,"result":"done","set_point_c":30}', lambda: module.set(30, within=0.1,
                                                                                hold=60),
         quorvin.NotSettled, None),
        ('{"version":1,"result":"done","set_point_c":21.5}', lambda: module.set("21.5"), None,
         {"version": 1, "request": "set", "value": "21.5"}),
        ('{"version":1,"result":"busy","why":"Another Set ran"}', lambda: module.set(25),
         quorvin.Busy, None),
        ('{"version":1,"result":"not_reached","why":"gone","set_point_c":25}',
         lambda: module.set(25), quorvin.NotReached, None),
        ('{"version":1,"result":"refused","why":"nothing to wait for"}',
         lambda: module.wait(within=0.5, hold="10s"), quorvin.Refused,
         {"version": 1, "request": "wait", "within_c": 0.5, "for_s": 10.0}),
        ('{"version":1,"result":"timeout","why":"not settled","last_reading_c":29.5}',
         lambda: module.wait(within=0.5, hold="10s"), quorvin.Timeout, None),
        ('{"version":1,"result":"interrupted","why":"mqtt sent","by":"mqtt",'
         '"new_set_point_c":20}', lambda: module.wait(within=0.5, hold="10s"),
         quorvin.Interrupted, None),
        ('{"version":1,"result":"bad_request","why":"unknown request \\"wait\\""}',
         lambda: module.wait(within=0.5, hold=0), quorvin.BadRequest, None),
        ('{"version":2,"result":"done"}', module.status, quorvin.QuorvinError, None),
        ('not json', module.status, quorvin.QuorvinError, None),
        (None, module.status, quorvin.NoPermission, None),
        ('{"version":1,"result":"done","program":null}', lambda: module.program_start("cure"),
         None, {"version": 1, "request": "program", "action": "start", "name": "cure"}),
    ]
    for answer, call, error, request in cases:
        state["answers"].append(answer)
        if error is None:
            returned = call()
            if answer == settled:
                assert returned == {"set_point_c": 30, "settled_s": 312.5, "last_reading_c": 30.1}
        else:
            with pytest.raises(error) as raised:
                call()
            if error is quorvin.Timeout:
                assert raised.value.last_reading_c == 29.5
                assert isinstance(raised.value, TimeoutError)
            if error is quorvin.Interrupted:
                assert (raised.value.by, raised.value.new_set_point_c) == ("mqtt", 20)
        if request is not None:
            assert state["requests"][-1] == request


def test_a_number_as_the_set_points_text(fake):
    path, state = fake
    module = quorvin.Module(socket_path=path)
    cases = {37.0: "37", -12.25: "-12.25", 1e-5: "0.00001", -0.0: "0", 120: "120", "21,5": "21,5"}
    for value, text in cases.items():
        state["answers"].append('{"version":1,"result":"done","set_point_c":0}')
        module.set(value)
        assert state["requests"][-1]["value"] == text


def test_arguments_that_cannot_make_a_request():
    module = quorvin.Module(socket_path="/nonexistent")
    for call in (lambda: module.set(30, within=0.1),
                 lambda: module.set(30, hold="5min"),
                 lambda: module.set(30, within=0, hold="5min"),
                 lambda: module.set(30, within=0.1, hold="5min", timeout="1min"),
                 lambda: module.set(float("nan")),
                 lambda: module.wait(within=0.1, hold="5 min")):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(TypeError):
        module.set(None)
    with pytest.raises(quorvin.NoSuchModule):
        module.status()
