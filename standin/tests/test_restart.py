"""session.restart starts a session's program again in place, and listings
report what the client needs to decide before it attaches."""

import json
import time

from test_pty import attach, read_until, send_pty

CONTROL = '{"kind":"control"}'


def scenario(**extra):
    config = {"sessions": [{"sid": "s1", "state": "exited", "attached_by": "lap", "connected": True}]}
    config.update(extra)
    return {"control": {"session.*": {"reply": config}}}


def listed(s, sid):
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.list", 1)
        return {x["sid"]: x for x in c.read_reply()["payload"]["sessions"]}[sid]


def test_restart_keeps_the_ring_and_its_offsets(standin):
    s = standin(scenario())
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        send_pty(c, 1, b"echo fir''st\r")
        before, _ = read_until(c, b"first\r\n")
        with s.connect() as ctl:
            ctl.send_json(CONTROL)
            ctl.request("session.restart", 1, '{"sid":"s1"}')
            assert ctl.read_reply()["payload"] == {"ok": True}
        # The new program's prompt follows on the same stream, offsets going on.
        after, _ = read_until(c, b"$ ")
        send_pty(c, 1, b"echo sec''ond\r")
        read_until(c, b"second\r\n")
    assert listed(s, "s1")["restart_count"] == 1
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        replay, _ = read_until(c, b"second\r\n")
        assert b"first\r\n" in replay, "the ring from before the restart stays"


def test_restart_of_an_unknown_sid_is_refused(standin):
    s = standin(scenario())
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.restart", 1, '{"sid":"nosuch"}')
        assert c.read_reply()["payload"] == {"ok": False, "error": "session not found"}
        c.request("session.restart", 2, '{"sid":"s1"}')
        assert c.read_reply()["payload"] == {"ok": True}


def test_restart_delay_holds_the_ack(standin):
    s = standin(scenario(restart_delay_ms=200))
    with s.connect() as c:
        c.send_json(CONTROL)
        started = time.monotonic()
        c.request("session.restart", 1, '{"sid":"s1"}')
        assert c.read_reply()["payload"] == {"ok": True}
        assert time.monotonic() - started >= 0.2


def test_listing_keeps_scripted_attachment_and_adds_live_facts(standin):
    s = standin(scenario())
    assert listed(s, "s1")["attached_by"] == "lap"
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        record = listed(s, "s1")
        # Scripted facts stay; the pty's own are added.
        assert record["connected"] is True and record["attached_by"] == "lap"
        assert record["created_at"] > 0 and record["state"] == "live"
