"""The command channel: drop and down steer a running stand-in."""

import json
import socket
import struct
import time

import pytest

from test_pty import attach, read_pty, read_until, send_pty

WAIT = 20.0


def end_offsets(s, sid):
    prefix = "pty end sid %s offset " % sid
    return [int(e["note"][len(prefix):]) for e in s.log()
            if e.get("kind") == "note" and e["note"].startswith(prefix)]


def wait_for(fn):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        got = fn()
        if got:
            return got
        time.sleep(0.02)
    raise AssertionError("not seen in time")


def test_drop_ends_every_pty_stream_and_notes_its_offset(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        send_pty(c, 1, b"echo mark''ed\r")
        out, _ = read_until(c, b"marked\r\n")
        # What was sent so far is what a client holds: read the stream dry.
        assert s.command("drop") == "command drop"
        got = len(out)
        while True:
            try:
                t, p = read_pty(c)
            except (EOFError, ConnectionError, AssertionError, OSError):
                break
            if t == 16:
                got += len(p) - 8
            elif t == 17:
                got += len(p)
        offsets = wait_for(lambda: end_offsets(s, "s1"))
        assert offsets == [got]
    # The session stays: a reattach from that offset joins without a replay.
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24, "from_offset": got}) as c:
        t, p = read_pty(c)
        assert t == 29 and json.loads(p) == {"mode": "join", "offset": got}
        t, p = read_pty(c)
        assert t == 16 and p == struct.pack(">q", got)


def test_down_refuses_connects_until_it_is_off(standin):
    s = standin()
    assert s.command("down on") == "command down on"
    with pytest.raises(ConnectionRefusedError):
        socket.socket(socket.AF_UNIX).connect(s.socket_path)
    assert s.command("down off") == "command down off"
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        t, _ = read_pty(c)
        assert t == 16


def test_a_command_it_cannot_run_is_noted_as_failed(standin):
    s = standin()
    assert s.command("nosuch thing") == "command nosuch thing failed: unknown command"
    assert s.command("down sideways") == "command down sideways failed: down takes on or off"
    # The channel goes on after a failure.
    assert s.command("down off") == "command down off"


def test_close_sends_the_reason_then_ends_the_stream(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_pty(c)  # replay
        assert s.command("close s1 writer refused") == "command close s1 writer refused"
        closed = None
        while True:
            try:
                t, p = read_pty(c)
            except (EOFError, ConnectionError, AssertionError, OSError):
                break
            if t == 18:
                closed = json.loads(p)
        assert closed == {"reason": "writer refused"}
    assert s.command("close nosuch exited") == "command close nosuch exited failed: no pty stream of nosuch"


def test_state_sets_what_the_listing_reports(standin):
    s = standin({"control": {"session.list": {"reply": {"sessions": [{"sid": "s1", "state": "running"}]}}}})
    assert s.command("state s1 exited") == "command state s1 exited"
    with s.connect() as c:
        c.send_json('{"kind":"control"}')
        c.request("session.list", 1)
        assert c.read_reply()["payload"]["sessions"] == [{"sid": "s1", "state": "exited"}]


def test_repaint_sends_a_full_repaint_of_what_the_stream_showed(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        send_pty(c, 1, b"echo paint''ed\r")
        read_until(c, b"painted\r\n")
        assert s.command("repaint s1") == "command repaint s1"
        while True:
            t, p = read_pty(c)
            if t == 25:
                break
        assert b"painted\x1b[0m\r\n" in p  # the row the output drew
    assert s.command("repaint zz") == "command repaint zz failed: no pty stream of zz"


@pytest.mark.parametrize("line, want", [("close s1 gone", 18), ("repaint s1", 25)])
def test_a_broken_stream_of_the_session_keeps_the_frame_from_no_other(standin, line, want):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as a, \
            attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as b:
        for c in (a, b):
            # The prompt and the opening frames (the history comes last)
            # are in.
            _, others = read_until(c, b"$ ")
            while 20 not in [t for t, _ in others]:
                others.append(read_pty(c))
        # b's client reads no more while its stream stays open: a send on
        # it fails, as on one whose client went but whose end is not in yet.
        b.sock.shutdown(socket.SHUT_RD)
        assert s.command(line) == "command " + line
        while read_pty(a)[0] != want:
            pass


def test_stall_accepts_and_never_answers_until_it_is_off(standin):
    s = standin()
    assert s.command("stall on") == "command stall on"
    c = socket.socket(socket.AF_UNIX)
    c.connect(s.socket_path)
    c.sendall(json.dumps({"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}).encode() + b"\n")
    c.settimeout(0.5)
    with pytest.raises(socket.timeout):
        c.recv(1)
    assert s.command("stall off") == "command stall off"
    # The held connection is closed; new ones are served again.
    c.settimeout(WAIT)
    try:
        assert c.recv(1) == b""
    except ConnectionResetError:
        pass  # closed with the init line unread
    c.close()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        t, _ = read_pty(c)
        assert t == 16
    assert s.command("stall sideways") == "command stall sideways failed: stall takes on or off"
