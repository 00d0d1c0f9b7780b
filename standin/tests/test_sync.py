"""session.sync: the seed of a pty session's screen at its size, then its
live output, resizes and end, and the refusals."""

import base64
import json
import time

import pytest

from conftest import WAIT
from test_pty_follow import PTY, b64, follow_once, text_of, wait_text
from test_session_verbs import CONTROL, ask, store


def chunk(c, req_id=2):
    reply = c.read_reply()
    assert (reply["verb"], reply.get("id")) == ("session.sync", req_id)
    return reply["payload"]


def live_until(c, want):
    """The live payloads up to the one that completes want, and the other
    chunks seen meanwhile."""
    got, others = b"", []
    deadline = time.time() + WAIT
    while want not in got:
        assert time.time() < deadline, got
        ch = chunk(c)
        if ch["kind"] == "live":
            got += base64.b64decode(ch["payload"])
        else:
            others.append(ch)
    return got, others


def test_the_seed_replays_the_whole_ring_then_output_resize_and_end_follow(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c, s.connect() as typer:
        c.send_json(CONTROL)
        typer.send_json(CONTROL)
        wait_text(typer, "w1", "$ ")
        ring = text_of(follow_once(typer, "w1", -1)).encode()
        c.request("session.sync", 2, json.dumps({"sid": "w1", "no_transcript": True}))
        seed = chunk(c)
        assert (seed["kind"], seed["cols"], seed["rows"]) == ("seed", 100, 30)
        payload = base64.b64decode(seed["payload"])
        assert payload.startswith(ring) and seed["offset"] == len(payload)

        assert ask(typer, "session.input", {"sid": "w1", "bytes": b64(b"echo two\r")}) == {"ok": True}
        live_until(c, b"two\r\n")
        assert s.command("pty-resize w1 60 20") == "command pty-resize w1 60 20"
        deadline = time.time() + WAIT
        while True:
            assert time.time() < deadline
            ch = chunk(c)
            if ch["kind"] == "resize":
                break
            assert ch["kind"] == "live"
        assert (ch["cols"], ch["rows"]) == (60, 20)
        assert ask(typer, "session.input", {"sid": "w1", "bytes": b64(b"exit\r")}) == {"ok": True}
        while ch["kind"] != "end":
            ch = chunk(c)
            assert ch["kind"] in ("live", "end")
        assert ch == {"kind": "end"}


def test_once_the_ring_dropped_output_the_seed_is_the_line_model(standin):
    scenario = store(sessions=[PTY])
    scenario["pty"] = {"ring_bytes": 256}
    s = standin(scenario)
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
        cmd = b"i=0; while [ $i -lt 40 ]; do echo line$i; i=$((i+1)); done\r"
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(cmd)}) == {"ok": True}
    deadline = time.time() + WAIT
    while True:
        # Each try is a stream of its own: a sync stream stays open.
        with s.connect() as c:
            c.send_json(CONTROL)
            c.request("session.sync", 2, json.dumps({"sid": "w1"}))
            seed = chunk(c)
        payload = base64.b64decode(seed["payload"])
        rows = payload[len(b"\x1b[H\x1b[2J"):].split(b"\r\n")
        if payload.startswith(b"\x1b[H\x1b[2J") and rows[-2:] == [b"line39", b"$"]:
            break
        assert time.time() < deadline, payload
        time.sleep(0.05)
    assert (seed["cols"], seed["rows"], seed["cursor_x"], seed["cursor_y"]) == (100, 30, 2, len(rows) - 1)


@pytest.mark.parametrize("command,sid,want", [
    (None, "nope", {"error": "session not found"}),
    ("sync-refuse holder too old for session.sync", "w1", {"error": "holder too old for session.sync"}),
])
def test_refusals_are_one_error_without_a_kind(standin, command, sid, want):
    s = standin(store(sessions=[PTY]))
    if command:
        s.command(command)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.sync", 2, json.dumps({"sid": sid}))
        assert chunk(c) == want
        # The stream serves the next request: nothing else was sent.
        assert ask(c, "session.list", req_id=3)["sessions"][0]["sid"] == "w1"
    s.command("sync-refuse off")
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.sync", 2, json.dumps({"sid": "w1"}))
        assert chunk(c)["kind"] == "seed"


def test_resize_command_refuses_bad_lines(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
    assert s.command("pty-resize w1 0 5").endswith("failed: pty-resize columns and rows are 1 to 65535")
    assert s.command("pty-resize zz 5 5").endswith("failed: no pty session zz")
    assert s.command("pty-resize w1").endswith("failed: pty-resize takes a sid, columns and rows")


def test_a_stream_that_falls_behind_the_ring_ends_with_a_ring_gap(standin):
    scenario = store(sessions=[PTY])
    scenario["pty"] = {"ring_bytes": 4096}
    s = standin(scenario)
    with s.connect() as c, s.connect() as typer:
        c.send_json(CONTROL)
        typer.send_json(CONTROL)
        wait_text(typer, "w1", "$ ")
        c.request("session.sync", 2, json.dumps({"sid": "w1"}))
        assert chunk(c)["kind"] == "seed"
        # Megabytes of output while the stream is not read: far more than the
        # socket holds, so the ring drops what the stream had not sent.
        assert ask(typer, "session.input", {"sid": "w1", "bytes": b64(b"seq 1 400000; echo do''ne\r")}) == {"ok": True}
        wait_text(typer, "w1", "done\n$ ")
        ch = chunk(c)
        while ch["kind"] == "live":
            ch = chunk(c)
        assert ch == {"kind": "error", "error": "ring gap", "ring_gap": True}
