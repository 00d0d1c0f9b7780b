"""Harness attach streams: the replay with its offset, live output, the
writer role and its take, keep-alive answers, and the commands that end or
mute a stream."""

import json
import socket
import struct
import time

import pytest

from conftest import WAIT
from test_harnesses import REF, store, wait_note

REPLAY, LIVE, CLOSED, PONG, ROLE = 16, 17, 18, 22, 28


def attach(s, from_offset=0, view=False, cols=80, rows=24):
    c = s.connect()
    line = {"kind": "harness", "harness": REF, "cols": cols, "rows": rows, "from_offset": from_offset}
    if view:
        line["view"] = True
    c.send_json(json.dumps(line))
    return c


def frame(c):
    ftype = c.read_exact(1)[0]
    return ftype, c.read_exact(c.read_header())


def send(c, ftype, payload=b""):
    c.send_raw(bytes([ftype]) + struct.pack(">I", len(payload)) + payload)


def until(c, want, seen=None):
    """Reads frames until the output read so far (the replay, the first
    frame's offset left out, and live frames) holds want; returns it. seen:
    the output of the stream's first frame, read already."""
    out = b"" if seen is None else seen
    first = seen is None
    deadline = time.time() + WAIT
    while want not in out:
        assert time.time() < deadline, out
        ftype, payload = frame(c)
        if ftype == REPLAY:
            out += payload[8:] if first else payload
            first = False
        elif ftype == LIVE:
            out += payload
    return out


def shell(**extra):
    record = {"harness": REF, "state": "running", "program": ["/bin/sh"], "env": {"PS1": "$ "}}
    record.update(extra)
    return record


def test_the_replay_leads_with_its_offset_then_the_writer_types_into_the_pty(standin):
    s = standin(store(harnesses=[shell()]))
    with attach(s) as c:
        ftype, payload = frame(c)
        assert ftype == REPLAY and struct.unpack(">q", payload[:8])[0] == 0
        assert frame(c) == (ROLE, b"\x01")
        until(c, b"$ ", payload[8:])
        send(c, 1, b"echo hi\r")
        until(c, b"hi\r\n")
        send(c, 21, struct.pack(">Q", 7))
        while True:
            ftype, payload = frame(c)
            if ftype == PONG:
                assert payload == struct.pack(">Q", 7)
                break
        send(c, 2, struct.pack(">HH", 100, 30))
        wait_note(s, "resize 100x30")


def test_a_reattach_replays_from_its_offset_split_over_frames(standin):
    s = standin(store(harnesses=[shell(program=["sh", "-c", "printf 0123456789; sleep 30"], replay_frames=3)]))
    with attach(s) as c:
        until(c, b"0123456789")
    wait_note(s, "harness attach end %s offset 10" % REF)
    with attach(s, from_offset=4) as c:
        frames = [frame(c) for _ in range(3)]
        assert [f[0] for f in frames] == [REPLAY] * 3
        assert struct.unpack(">q", frames[0][1][:8])[0] == 4
        assert frames[0][1][8:] + frames[1][1] + frames[2][1] == b"456789"


def test_a_second_stream_views_and_takes_the_role_when_allowed(standin):
    s = standin(store(harnesses=[shell()], take=True))
    with attach(s) as writer:
        assert frame(writer)[0] == REPLAY and frame(writer) == (ROLE, b"\x01")
        viewer = attach(s)
        assert frame(viewer)[0] == REPLAY and frame(viewer) == (ROLE, b"\x00")
        with s.connect() as c:
            c.send_json('{"kind":"control"}')
            c.request("harness.status", 1, json.dumps({"harness": REF}))
            assert "writer" in c.read_reply()["payload"]["harness"]
        send(viewer, 8)
        roles = []
        while roles != [b"\x01"]:
            ftype, payload = frame(viewer)
            if ftype == ROLE:
                roles.append(payload)
        while frame(writer) != (ROLE, b"\x00"):
            pass
        viewer.close()


def test_the_commands_end_a_stream_each_in_its_way(standin):
    s = standin(store(harnesses=[shell()]))
    with attach(s) as c:
        until(c, b"$ ")
        s.command("harness-close %s kicked" % REF)
        while True:
            ftype, payload = frame(c)
            if ftype == CLOSED:
                assert json.loads(payload) == {"reason": "kicked"}
                break
    s.command("harness-eof-first 1")
    with attach(s) as c:
        with pytest.raises(EOFError):
            frame(c)
    with attach(s) as c:
        until(c, b"$ ")
        s.command("harness-exit %s 1" % REF)
        while frame(c)[0] != CLOSED:
            pass
        with s.connect() as q:
            q.send_json('{"kind":"control"}')
            q.request("harness.status", 1, json.dumps({"harness": REF}))
            info = q.read_reply()["payload"]["harness"]
            assert (info["state"], info["exit_code"]) == ("exited", 1)


def test_a_broken_stream_keeps_the_close_from_no_other(standin):
    s = standin(store(harnesses=[shell()]))
    with attach(s) as a, attach(s, view=True) as b:
        until(a, b"$ ")
        while frame(b)[0] != ROLE:  # the last of its opening frames
            pass
        # b's client reads no more while its stream stays open: a send on
        # it fails, as on one whose client went but whose end is not in yet.
        b.sock.shutdown(socket.SHUT_RD)
        line = "harness-close %s kicked" % REF
        assert s.command(line) == "command " + line
        while frame(a)[0] != CLOSED:
            pass


def test_a_silent_stream_answers_no_keep_alive_and_a_drop_cuts_it(standin):
    s = standin(store(harnesses=[shell()]))
    with attach(s) as c:
        until(c, b"$ ")
        s.command("harness-silent %s" % REF)
        send(c, 21, struct.pack(">Q", 99))
        # Frames sent before the command may still come; no answer does.
        c.sock.settimeout(0.5)
        with pytest.raises(OSError):
            while True:
                assert frame(c) != (PONG, struct.pack(">Q", 99))
        c.sock.settimeout(WAIT)
        s.command("harness-drop %s" % REF)
        with pytest.raises((EOFError, OSError)):
            while True:
                frame(c)


def test_an_acp_harness_counts_lines_and_sends_appended_ones_live(standin):
    s = standin(store(harnesses=[{"harness": REF, "state": "running", "transport": "acp", "transcript": True}]))
    with attach(s, from_offset=1) as c:
        ftype, payload = frame(c)
        assert ftype == REPLAY and struct.unpack(">q", payload[:8])[0] == 1
        total = 1 + payload[8:].count(b"\n")
        s.command('acp-append %s {"kind":"restored","replayed":2}' % REF)
        ftype, payload = frame(c)
        assert (ftype, payload) == (LIVE, b'{"kind":"restored","replayed":2}\n')
    wait_note(s, "harness attach end %s offset %d" % (REF, total + 1))


def test_a_refused_stream_gets_the_closed_frame_first_and_the_next_one_attaches(standin):
    s = standin(store(harnesses=[shell()]))
    s.command("harness-refuse %s read-only device" % REF)
    with attach(s) as c:
        assert frame(c) == (CLOSED, b'{"reason":"read-only device"}')
        with pytest.raises((EOFError, OSError)):
            frame(c)
    wait_note(s, "harness attach %s refused: read-only device" % REF)
    with attach(s, from_offset=2) as c:
        ftype, payload = frame(c)
        assert ftype == REPLAY and struct.unpack(">q", payload[:8])[0] == 2
    wait_note(s, "init harness from_offset 2")


def test_a_pty_stream_and_harness_streams_run_side_by_side(standin):
    config = store(harnesses=[shell(), shell(harness="2025-01-01-demo/api")])
    config["pty"] = {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
    s = standin(config)
    pty = s.connect()
    pty.send_json(json.dumps({"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}))
    with pty, attach(s) as web:
        api = s.connect()
        api.send_json(json.dumps({"kind": "harness", "harness": "2025-01-01-demo/api", "cols": 80, "rows": 24}))
        with api:
            until(web, b"$ ")
            until(api, b"$ ")
            send(api, 1, b"echo api-side\r")
            until(api, b"api-side\r\n")
            send(pty, 1, b"echo pty-side\r")
            out = b""
            deadline = time.time() + WAIT
            while b"pty-side\r\n" not in out:
                assert time.time() < deadline, out
                ftype, payload = frame(pty)
                if ftype in (REPLAY, LIVE):
                    out += payload
    wait_note(s, "init pty from_offset 0")
    wait_note(s, "init harness from_offset 0", 2)
