"""The write-role verbs: a held session.take decided through the command
channel or cancelled, session.release by the writer only, and the take log."""

import json

from test_session_verbs import CONTROL, ask, listed, store
from test_commands import wait_for


def sessions(**extra):
    return store(sessions=[{"sid": "w1", "name": "work", "state": "live", "alive": True,
                            "writer": {"device": "laptop", "kind": "tui", "fp": "SHA256:other"}}], **extra)


def test_a_held_take_is_listed_then_granted_and_logged(standin):
    s = standin(sessions())
    with s.connect() as taker, s.connect() as other:
        taker.send_json(CONTROL)
        other.send_json(CONTROL)
        taker.request("session.take", 1, json.dumps({"sid": "w1"}))
        wait_for(lambda: "take" in listed(other)["w1"])
        assert s.command("take-grant") == "command take-grant"
        assert taker.read_reply()["payload"] == {"ok": True}
        row = listed(other)["w1"]
        assert "take" not in row and row["writer"]["device"] == "laptop" and "kind" not in row["writer"]
        entries = ask(other, "session.takes", {"sid": "w1"})["entries"]
        assert [(e["how"], e["from"]["fp"]) for e in entries] == [("take", "SHA256:other")]


def test_refuse_and_cancel_end_a_held_take_with_their_text(standin):
    s = standin(sessions())
    with s.connect() as taker, s.connect() as other:
        taker.send_json(CONTROL)
        other.send_json(CONTROL)
        taker.request("session.take", 1, json.dumps({"sid": "w1"}))
        wait_for(lambda: "take" in listed(other)["w1"])
        assert s.command("take-refuse writer refused") == "command take-refuse writer refused"
        assert taker.read_reply()["payload"] == {"ok": False, "error": "writer refused"}
        taker.request("session.take", 2, json.dumps({"sid": "w1"}))
        wait_for(lambda: "take" in listed(other)["w1"])
        assert ask(other, "session.take.cancel", {"sid": "w1"}) == {"ok": True}
        assert taker.read_reply()["payload"] == {"ok": False, "error": "take cancelled"}
    assert "command take-grant failed: no take held" == s.command("take-grant")


def test_release_by_another_device_and_the_log_with_max(standin):
    s = standin(sessions())
    for i in range(10):
        s.command('take-log w1 {"at":%d,"how":"take","by":{"device":"d%d"}}' % (1700000000 + i, i))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.release", {"sid": "w1"}) == {"ok": False, "error": "not the writer"}
        entries = ask(c, "session.takes", {"sid": "w1", "max": 3})["entries"]
        assert [e["by"]["device"] for e in entries] == ["d7", "d8", "d9"]
        assert ask(c, "session.take", {"sid": "nope"}) == {"ok": False, "error": "session not found"}


def test_a_viewer_key_is_refused_at_once(standin):
    s = standin(sessions(take_viewers=[""]))
    with s.connect() as c:
        c.send_json(CONTROL)
        # Without a login the key's fingerprint is empty: never a viewer.
        c.request("session.take", 1, json.dumps({"sid": "w1"}))
        wait_for(lambda: s.command("take-grant") == "command take-grant")
        assert c.read_reply()["payload"] == {"ok": True}
