"""Sessions with several pty streams: one writer, viewers' input dropped,
the take handshake (instant, request, pending; accept, refuse, timeout,
cancel), pane takes between two panes of one key, and release."""

import base64
import json
import struct
import time

import pytest

from conftest import WAIT
from test_auth import Key, auth, read_auth
from test_pty import read_pty, read_until, send_pty
from test_session_verbs import CONTROL, ask, listed, wait_note

LAPTOP = Key("ed25519")
PHONE = Key("ed25519")


def scenario(**writers):
    return {
        "auth": "required", "daemon_version": "v0.5.0",
        "login": {"users": {"alice": {"enrolled": [LAPTOP.line("laptop"), PHONE.line("phone")], "pending": []}}},
        "control": {"session.*": {"reply": {"sessions": [{"sid": "w1", "name": "work", "state": "live",
                                                          "alive": True}]}}},
        "pty": {"writers": writers},
    }


def login(c, key, kind="tui"):
    auth(c, "auth.hello", {"user": "alice", "pubkeys": [key.line()], "v": 1, "client_kind": kind})
    req = read_auth(c)
    sig = key.sign(base64.b64decode(req["payload"]["data"]))
    auth(c, "auth.sign-response", {"sig": base64.b64encode(sig).decode()})
    assert read_auth(c)["payload"]["ok"] is True


def pane(s, key, cols, rows, kind="tui"):
    c = s.connect()
    login(c, key, kind)
    c.send_json(json.dumps({"kind": "pty", "sid": "w1", "cols": cols, "rows": rows}))
    return c


def control(s, key, watch=False):
    c = s.connect()
    login(c, key)
    c.send_json(CONTROL)
    if watch:
        assert ask(c, "session.watch") == {"ok": True}
    return c


def frames_until(c, want_types):
    """Role and mode frames until every type of want_types was seen (in order
    kept), skipping output."""
    got = []
    deadline = time.time() + WAIT
    while not all(t in [g[0] for g in got] for t in want_types):
        assert time.time() < deadline, got
        t, p = read_pty(c)
        if t in (28, 32):
            got.append((t, json.loads(p) if t == 32 else p))
    return got


def typed(a):
    """The writer types; its echo shows the input was taken (and stamped)."""
    send_pty(a, 1, b"echo t''yped\r")
    read_until(a, b"typed\r\n")


def event(c, name):
    deadline = time.time() + WAIT
    while True:
        assert time.time() < deadline
        reply = c.read_reply()
        if reply.get("verb") == "session.event" and reply["payload"]["event"] == name:
            return reply["payload"]




def test_first_attach_writes_and_a_viewers_input_is_dropped(standin):
    s = standin(scenario())
    with pane(s, LAPTOP, 40, 24) as a:
        got = frames_until(a, [28, 32])
        assert got[0] == (28, b"\x01")
        assert got[1][1]["mode"] == "write" and got[1][1]["writer"]["device"] == "laptop"
        with pane(s, PHONE, 80, 24) as b:
            got = frames_until(b, [28, 32])
            assert got[0] == (28, b"\x00")
            mode = got[1][1]
            assert (mode["mode"], mode["writer"]["device"], mode["writer"]["kind"]) == ("view", "laptop", "tui")
            assert mode["writer"]["fp"] == LAPTOP.fingerprint()
            send_pty(b, 1, b"echo x\r")
            wait_note(s, "input dropped from a viewer")
            send_pty(b, 2, struct.pack(">HH", 80, 24))
            wait_note(s, "resize 80x24")
            typed(a)
            with control(s, PHONE) as c:
                row = listed(c)["w1"]
                # The viewer's size did not reach the pty: the writer's stays.
                assert (row["cols"], row["writer"]["device"]) == (40, "laptop")


@pytest.mark.parametrize("answer,reply,how", [
    ("session.take.accept", {"ok": True}, "take accept req 1"),
    ("session.take.refuse", {"ok": False, "error": "writer refused"}, "take refuse req 1"),
])
def test_a_request_to_a_busy_writer_is_answered_by_its_watch(standin, answer, reply, how):
    s = standin(scenario(take="request"))
    with pane(s, LAPTOP, 40, 24) as a, control(s, LAPTOP, watch=True) as aw:
        frames_until(a, [28, 32])
        typed(a)  # the writer typed just now
        with pane(s, PHONE, 80, 24) as b, control(s, PHONE) as bt:
            frames_until(b, [28, 32])
            time.sleep(0.2)  # the input above was stamped before the take
            before = int(time.time())
            bt.request("session.take", 1, json.dumps({"sid": "w1"}))
            req = event(aw, "take_request")
            assert (req["from_device"], req["fp"], req["req_id"]) == ("phone", PHONE.fingerprint(), 1)
            assert before + 30 <= req["deadline"] <= int(time.time()) + 30
            with control(s, LAPTOP) as ac:  # answers go on a connection of their own
                assert ask(ac, answer, {"sid": "w1", "fp": req["fp"], "req_id": req["req_id"]}, req_id=7) == {
                    "ok": True}
            assert bt.read_reply()["payload"] == reply
            wait_note(s, how)
            if answer != "session.take.accept":
                return
            # Mode first, then role, on both streams.
            a_frames = frames_until(a, [32, 28])
            b_frames = frames_until(b, [32, 28])
            assert [t for t, _ in a_frames[-2:]] == [32, 28] and a_frames[-1] == (28, b"\x00")
            assert [t for t, _ in b_frames[-2:]] == [32, 28] and b_frames[-1] == (28, b"\x01")
            assert b_frames[-2][1]["mode"] == "write" and a_frames[-2][1]["writer"]["device"] == "phone"
            role = event(aw, "role")
            assert (role["role"], role["by_device"], role["by_kind"], role["by_fp"]) == (
                "viewer", "phone", "tui", PHONE.fingerprint())
            wait_note(s, "resize 80x24 on take")
            assert listed(bt)["w1"]["writer"]["device"] == "phone"


def test_an_unanswered_request_grants_at_its_deadline(standin):
    s = standin(scenario(take="request", request_secs=1))
    with pane(s, LAPTOP, 40, 24) as a, control(s, LAPTOP, watch=True) as aw:
        frames_until(a, [28, 32])
        typed(a)
        with pane(s, PHONE, 80, 24) as b, control(s, PHONE) as bt:
            frames_until(b, [28, 32])
            bt.request("session.take", 1, json.dumps({"sid": "w1"}))
            event(aw, "take_request")
            assert bt.read_reply()["payload"] == {"ok": True}
            wait_note(s, "take timeout req 1")
            assert frames_until(b, [28])[-1] == (28, b"\x01")


def test_pending_mode_tells_every_watch_and_a_cancel_withdraws_it(standin):
    s = standin(scenario(take="pending"))
    with pane(s, LAPTOP, 40, 24) as a, control(s, LAPTOP, watch=True) as aw:
        frames_until(a, [28, 32])
        typed(a)
        with pane(s, PHONE, 80, 24) as b, control(s, PHONE, watch=True) as bw, control(s, PHONE) as bt:
            frames_until(b, [28, 32])
            bt.request("session.take", 1, json.dumps({"sid": "w1"}))
            for w in (aw, bw):
                p = event(w, "take_pending")
                assert (p["fp"], p["by_kind"], p["from_device"], p["req_id"]) == (
                    PHONE.fingerprint(), "tui", "phone", 1)
            with control(s, PHONE) as bc:
                assert ask(bc, "session.take.cancel", {"sid": "w1"}) == {"ok": True}
            assert bt.read_reply()["payload"] == {"ok": False, "error": "take cancelled"}
            for w in (aw, bw):
                assert event(w, "take_cancelled")["req_id"] == 1
            wait_note(s, "take cancel req 1")


def test_an_idle_writer_is_taken_at_once(standin):
    s = standin(scenario(idle_after=0))
    with pane(s, LAPTOP, 40, 24) as a:
        frames_until(a, [28, 32])
        typed(a)
        with pane(s, PHONE, 80, 24) as b, control(s, PHONE) as bt:
            frames_until(b, [28, 32])
            assert ask(bt, "session.take", {"sid": "w1"}) == {"ok": True}
            wait_note(s, "take instant")
            assert frames_until(b, [32, 28])[-1] == (28, b"\x01")


def test_a_pane_take_swaps_two_panes_of_one_key(standin):
    s = standin(scenario())
    with pane(s, LAPTOP, 40, 24) as a:
        assert frames_until(a, [28])[0] == (28, b"\x01")
        a2 = pane(s, LAPTOP, 80, 24)
        assert frames_until(a2, [28])[0] == (28, b"\x00")
        send_pty(a2, 8)
        wait_note(s, "pane take")
        assert frames_until(a2, [28])[-1] == (28, b"\x01")
        assert frames_until(a, [28])[-1] == (28, b"\x00")
        with pane(s, PHONE, 80, 24) as b:
            frames_until(b, [28, 32])
            send_pty(b, 8)
            wait_note(s, "pane take refused")
            # A refused take is answered with the role as it stands.
            assert frames_until(b, [28])[-1] == (28, b"\x00")
        send_pty(a2, 8)
        assert frames_until(a2, [28])[-1] == (28, b"\x01")
        a2.close()


def test_release_by_the_writer_only(standin):
    s = standin(scenario())
    with pane(s, LAPTOP, 40, 24) as a, control(s, LAPTOP) as ac, control(s, PHONE) as bc:
        frames_until(a, [28])
        assert ask(bc, "session.release", {"sid": "w1"}) == {"ok": False, "error": "not the writer"}
        assert ask(ac, "session.release", {"sid": "w1"}) == {"ok": True}
        wait_note(s, "take release")
        assert "writer" not in listed(bc)["w1"]
        # Keys still reach the session; the next take is instant.
        assert ask(bc, "session.take", {"sid": "w1"}) == {"ok": True}


def test_bad_writers_blocks_are_refused(tmp_path):
    from ravudid import ptysession

    for bad in ({"take": "ask"}, {"idle_after": "x"}, {"request_secs": 0}, {"extra": 1}, []):
        with pytest.raises(ptysession.PtyConfigError):
            ptysession.Config({"writers": bad})
