"""The relay daemon stand-in, driven through its PATH wrappers.

These speak the control socket with their own few lines of framing, so the
stand-in's answers are checked apart from the C++ client.
"""

import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

import pytest

from conftest import child_env

BIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "quillane", "bin")
WAIT = 20.0


def start(program, home, scenario=None, sock=None, args=()):
    env = child_env(HOME=str(home))
    env.pop("QUILLANE_TRANSPORT_SOCK", None)
    env.pop("QUILLANE_STANDIN_LOG", None)
    env.pop("QUILLANE_STANDIN_PID", None)
    env.pop("QUILLANE_STANDIN_SCENARIO", None)
    if sock:
        env["QUILLANE_TRANSPORT_SOCK"] = sock
    if scenario is not None:
        path = os.path.join(str(home), "scenario.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        env["QUILLANE_STANDIN_SCENARIO"] = path
    proc = subprocess.Popen([os.path.join(BIN, program), "daemon", *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([proc.stdout], [], [], WAIT)
    line = proc.stdout.readline().decode() if ready else ""
    return proc, line


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=WAIT)
    proc.stdout.close()
    proc.stderr.close()
    return code


def request(path, obj):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(WAIT)
    s.connect(path)
    payload = json.dumps(obj).encode()
    s.sendall(struct.pack(">I", len(payload)) + payload)
    return s


def read_frame(s):
    head = b""
    while len(head) < 4:
        head += s.recv(4 - len(head))
    (n,) = struct.unpack(">I", head)
    body = b""
    while len(body) < n:
        body += s.recv(n - len(body))
    return body


@pytest.mark.parametrize("program,rel", [
    ("quillane-cli", ".quillane/cli/sockets/transport.sock"),
    ("quillaneb-cli", ".quillane/beta/cli/sockets/transport.beta.sock"),
])
def test_each_channel_listens_on_its_socket_under_home(program, rel):
    # A short home: the socket path under it must stay within 100 bytes.
    home = tempfile.mkdtemp(dir="/tmp")
    proc, line = start(program, home)
    sock = os.path.join(home, rel)
    try:
        assert line.endswith(" socket %s\n" % sock), line
        pid = int(open(os.path.join(os.path.dirname(sock), "daemon.pid")).read())
        assert pid == proc.pid
        s = request(sock, {"op": "status"})
        assert json.loads(read_frame(s))["ok"] is True
        s.close()
    finally:
        code = stop(proc)
        gone = not os.path.exists(sock)
        shutil.rmtree(home)
    assert code == 0
    assert gone


def test_a_long_home_falls_back_to_the_runtime_folder(tmp_path):
    home = os.path.join(str(tmp_path), "h" * 80)
    os.makedirs(home)
    runtime = tempfile.mkdtemp(dir="/tmp")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    try:
        proc, line = start("quillaneb-cli", home)
    finally:
        del os.environ["XDG_RUNTIME_DIR"]
    try:
        assert line.endswith(" socket %s/quillane/transport.beta.sock\n" % runtime), line
    finally:
        assert stop(proc) == 0
        shutil.rmtree(runtime)


@pytest.mark.parametrize("fault,count", [("fds0", 0), ("fds2", 2), ("fds5", 5)])
def test_open_stream_sends_the_descriptor_count_asked_for(tmp_path, fault, count):
    sock = os.path.join(str(tmp_path), "t.sock")
    proc, _ = start("quillane-cli", tmp_path, {"open_stream": {"fault": fault}}, sock)
    try:
        s = request(sock, {"op": "open_stream", "name": "x", "gateway": "g", "relay": "r"})
        msg, fds, _, _ = socket.recv_fds(s, 512, 16)
        assert msg == b"\x01"
        assert len(fds) == count
        for fd in fds:
            os.close(fd)
        s.close()
        log = [json.loads(l) for l in open(os.path.join(str(tmp_path), "requests.log"))]
        assert [entry["request"]["op"] for entry in log] == ["open_stream"]
    finally:
        assert stop(proc) == 0


def test_session_id_then_an_echoing_stream(tmp_path):
    sock = os.path.join(str(tmp_path), "t.sock")
    proc, _ = start("quillane-cli", tmp_path, {"session_id": "rs-9"}, sock)
    try:
        s = request(sock, {"op": "open_stream", "want_session_id": True})
        assert read_frame(s) == b"rs-9"
        msg, fds, _, _ = socket.recv_fds(s, 512, 4)
        assert msg == b"\x01" and len(fds) == 1
        stream = socket.socket(fileno=fds[0])
        stream.sendall(b"ping")
        assert stream.recv(4) == b"ping"
        stream.close()
        s.close()
    finally:
        assert stop(proc) == 0


def test_an_old_daemon_refuses_watch_with_a_status_byte(tmp_path):
    sock = os.path.join(str(tmp_path), "t.sock")
    proc, _ = start("quillane-cli", tmp_path, {"old_daemon": True}, sock)
    try:
        s = request(sock, {"op": "watch", "session_id": ""})
        assert s.recv(512) == b'\x00unknown op "watch"'
        s.close()
    finally:
        assert stop(proc) == 0


def test_never_bind_starts_but_listens_nowhere(tmp_path):
    sock = os.path.join(str(tmp_path), "t.sock")
    proc, line = start("quillane-cli", tmp_path, {"never_bind": True}, sock)
    try:
        assert line.endswith(" socket %s\n" % sock), line
        assert not os.path.exists(sock)
    finally:
        assert stop(proc) == 0


def log_entries(tmp_path):
    with open(os.path.join(str(tmp_path), "requests.log"), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def command(tmp_path, path, line):
    """Appends one command and waits for its note; the note's error."""
    seen = len([e for e in log_entries(tmp_path) if e.get("command") == line])
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        notes = [e for e in log_entries(tmp_path) if e.get("command") == line]
        if len(notes) > seen:
            return notes[-1].get("error", "")
        time.sleep(0.02)
    raise AssertionError("no note of %r" % line)


def test_commands_send_an_event_to_the_newest_armed_watch(tmp_path):
    sock = os.path.join(str(tmp_path), "t.sock")
    cmds = os.path.join(str(tmp_path), "commands")
    proc, _ = start("quillane-cli", tmp_path, {}, sock, ("--commands", cmds))
    try:
        assert command(tmp_path, cmds, "event carrier_dead") == "no armed watch"
        # The empty-id probe is answered and arms nothing.
        probe = request(sock, {"op": "watch", "session_id": ""})
        assert json.loads(read_frame(probe))["ok"] is False
        probe.close()
        old = request(sock, {"op": "watch", "session_id": "rs-1"})
        assert json.loads(read_frame(old))["ok"] is True
        new = request(sock, {"op": "watch", "session_id": "rs-2"})
        assert json.loads(read_frame(new))["ok"] is True
        assert command(tmp_path, cmds, "event carrier_replaced") == ""
        assert json.loads(read_frame(new)) == {"event": "carrier_replaced", "session_id": "rs-2"}
        assert command(tmp_path, cmds, "event carrier_dead") == ""
        assert json.loads(read_frame(old)) == {"event": "carrier_dead", "session_id": "rs-1"}
        assert command(tmp_path, cmds, "event lost") != ""
        old.close()
        new.close()
    finally:
        assert stop(proc) == 0


def test_commands_shape_the_following_opens_and_the_log_names_each(tmp_path):
    sock = os.path.join(str(tmp_path), "t.sock")
    cmds = os.path.join(str(tmp_path), "commands")
    proc, _ = start("quillane-cli", tmp_path, {}, sock, ("--commands", cmds))
    try:
        ask = {"op": "open_stream", "want_session_id": True, "fresh_carrier": True, "wait_ms": 2000,
               "relay": "r1", "pick": "p@x"}
        assert command(tmp_path, cmds, "open refuse no live carrier after 2s") == ""
        s = request(sock, ask)
        assert read_frame(s) == b"rs-standin-1"
        assert s.recv(512) == b"\x00no live carrier after 2s"
        s.close()
        assert command(tmp_path, cmds, "open hang") == ""
        s = request(sock, ask)
        s.settimeout(0.3)
        with pytest.raises(socket.timeout):
            s.recv(1)
        s.close()
        assert command(tmp_path, cmds, "open delay 200") == ""
        s = request(sock, {"op": "open_stream", "relay": "r2"})
        start_at = time.monotonic()
        msg, fds, _, _ = socket.recv_fds(s, 512, 4)
        assert msg == b"\x01" and len(fds) == 1 and time.monotonic() - start_at >= 0.15
        os.close(fds[0])
        s.close()
        assert command(tmp_path, cmds, "open ok") == ""
        s = request(sock, ask)
        assert read_frame(s) == b"rs-standin-2"
        msg, fds, _, _ = socket.recv_fds(s, 512, 4)
        assert msg == b"\x01" and len(fds) == 1
        os.close(fds[0])
        s.close()
        assert command(tmp_path, cmds, "open sideways") != ""
        opens = [e["open"] for e in log_entries(tmp_path) if "open" in e]
        assert opens[0] == {"want_session_id": True, "fresh_carrier": True, "wait_ms": 2000,
                            "relay": "r1", "pick": "p@x"}
        assert opens[2] == {"want_session_id": False, "fresh_carrier": False, "wait_ms": 0,
                            "relay": "r2", "pick": ""}
        assert len(opens) == 4
    finally:
        assert stop(proc) == 0
