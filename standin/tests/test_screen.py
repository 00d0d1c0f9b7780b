"""session.screen: snapshots of a pty session's screen from the line model."""

import base64
import json
import os
import sys
import time

import pytest

from conftest import WAIT
from test_pty_follow import PTY, b64, wait_text
from test_session_verbs import CONTROL, ask, store

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ravudid import screen  # noqa: E402


@pytest.mark.parametrize("data,cols,rows,want", [
    (b"ab\r\ncd", 80, 24, ([b"ab", b"cd"], 2, 1)),
    (b"abc\rX", 80, 24, ([b"Xbc"], 1, 0)),
    (b"ab\x08\x08Z", 80, 24, ([b"Zb"], 1, 0)),
    (b"\x1b[31mred\x1b[0m \x1b]0;title\x07ok", 80, 24, ([b"red ok"], 6, 0)),
    (b"1\r\n2\r\n3\r\n4", 80, 2, ([b"3", b"4"], 1, 1)),
    (b"abcdef", 3, 24, ([b"abc"], 3, 0)),
])
def test_the_line_model(data, cols, rows, want):
    assert screen.render(data, cols, rows) == want


def read_chunks(c, until_end=True, count=None):
    chunks = []
    while True:
        reply = c.read_reply()
        assert (reply["verb"], reply.get("id")) == ("session.screen", 2)
        chunks.append(reply["payload"])
        if count is not None and len(chunks) == count:
            return chunks
        if chunks[-1].get("end"):
            return chunks


def test_one_snapshot_then_one_per_burst_until_the_program_exits(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"clear; printf 'one\\n'\r")}) == {"ok": True}
        wait_text(c, "w1", "one\n$ ")
        c.request("session.screen", 2, json.dumps({"sid": "w1", "format": "text"}))
        [snap] = read_chunks(c)
        rows = base64.b64decode(snap["payload"]).split(b"\n")
        assert rows[-2:] == [b"one", b"$"] and snap["end"] is True
        assert (snap["cols"], snap["rows"]) == (100, 30) and snap["offset"] > 0

        c.request("session.screen", 2, json.dumps({"sid": "w1", "format": "ansi", "follow": True}))
        [first] = read_chunks(c, count=1)
        assert base64.b64decode(first["payload"]).startswith(b"\x1b[H\x1b[2J") and "end" not in first
    # The input goes on a second stream: the first one is busy with the follow.
    with s.connect() as c, s.connect() as typer:
        c.send_json(CONTROL)
        typer.send_json(CONTROL)
        c.request("session.screen", 2, json.dumps({"sid": "w1", "format": "text", "follow": True}))
        [first] = read_chunks(c, count=1)
        assert ask(typer, "session.input", {"sid": "w1", "bytes": b64(b"echo two\r")}) == {"ok": True}
        deadline = time.time() + WAIT
        seen = b""
        while b"two\n$" not in seen:
            assert time.time() < deadline
            [snap] = read_chunks(c, count=1)
            seen = base64.b64decode(snap.get("payload", ""))
        assert ask(typer, "session.input", {"sid": "w1", "bytes": b64(b"exit\r")}) == {"ok": True}
        rest = read_chunks(c)
        assert rest[-1] == {"end": True}


def test_a_sid_without_a_pty_is_refused_in_one_end_chunk(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.screen", 2, json.dumps({"sid": "nope"}))
        assert read_chunks(c) == [{"error": "session not found", "end": True}]
