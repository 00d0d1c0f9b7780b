"""Away and wake on pty streams, activity reports and relayed notices."""

import base64
import json
import struct
import time

from test_pty import WAIT, attach, read_pty, read_until, send_pty


def notes(s):
    return [e["note"] for e in s.log() if e.get("kind") == "note"]


def wait_note(s, want):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if any(n == want or n.startswith(want) for n in notes(s)):
            return
        time.sleep(0.02)
    raise AssertionError("no note %r in %r" % (want, notes(s)))


def away(c, value, **more):
    send_pty(c, 9, json.dumps(dict(away=value, **more), separators=(",", ":")).encode())


def replay_offset(c):
    """Reads to the first replay frame; its offset prefix, its output and
    the frame types before it."""
    before = []
    while True:
        t, p = read_pty(c)
        if t == 16:
            return struct.unpack(">q", p[:8])[0], p[8:], before
        before.append((t, p))


def test_the_init_lines_hop_fields_are_noted(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24, "hop_view": "a", "away": True}):
        wait_note(s, "pty hop_view a away true reattach_screens 0")


def test_away_stops_output_and_a_wake_joins_from_its_offset(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        away(c, True)
        wait_note(s, "away on")
        send_pty(c, 1, b"echo aw''ay\r")
        send_pty(c, 10, b'{"kind":"key"}')
        wait_note(s, "activity key")
        # The marker is written while away; the stream hears nothing of it
        # until it wakes from an offset before it.
        time.sleep(0.3)
        away(c, False, from_offset=1, cols=80, rows=24)
        wait_note(s, "wake from_offset 1 cols 80 rows 24")
        start, out, before = replay_offset(c)
        assert start == 1
        assert (29, b'{"mode":"join","offset":1}') in before
        if b"\r\naway" not in out:
            more, _ = read_until(c, b"\r\naway")
            out += more
        assert b"\r\naway" in out
        wait_note(s, "wake answered mode join offset 1")


def test_a_held_wake_is_answered_when_let_go(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        away(c, True)
        wait_note(s, "away on")
        s.command("wake-hold on")
        away(c, False, from_offset=0, cols=80, rows=24)
        wait_note(s, "wake from_offset 0")
        assert not any(n.startswith("wake answered") for n in notes(s))
        s.command("wake-hold off")
        start, _, _ = replay_offset(c)
        assert start == 0
        wait_note(s, "wake answered mode join offset 0")


def test_a_wake_of_a_writer_among_several_gets_its_role_first(standin):
    s = standin({"pty": {"writers": {}}})
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        away(c, True)
        wait_note(s, "away on")
        away(c, False, from_offset=0, cols=80, rows=24)
        _, _, before = replay_offset(c)
        types = [t for t, _ in before]
        assert (28, b"\x01") in before and types.index(28) < types.index(29), before


def test_notices_and_the_last_active_flag_go_out_on_command(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        s.command("away-notice s1 bel 07")
        s.command("last-active s1 true")
        got = {}
        deadline = time.time() + WAIT
        while len(got) < 2:
            assert time.time() < deadline
            t, p = read_pty(c)
            if t in (30, 31):
                got[t] = json.loads(p)
        assert got[30]["kind"] == "bel" and base64.b64decode(got[30]["raw"]) == b"\x07"
        assert len(got[30]["at"]) == len("2026-01-02T03:04:05.678Z") and got[30]["at"].endswith("Z")
        assert got[31] == {"last": True}


def test_commands_refuse_bad_words(standin):
    s = standin()
    for line in ("away-notice s1 bel zz", "away-notice nobody bel 07", "last-active s1 maybe", "wake-hold sideways"):
        assert "failed" in s.command(line), line
