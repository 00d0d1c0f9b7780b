"""The store's sessions on real ptys: session.input types into them,
session.follow reads them as text, and pty streams see the same ring."""

import base64
import json
import time

from conftest import WAIT
from test_pty import attach, read_pty
from test_session_verbs import CONTROL, ask, listed, store

PTY = {"sid": "w1", "name": "w1", "state": "live", "alive": True, "pty": True, "cols": 100, "rows": 30}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def follow_once(c, sid, tail, from_offset=0, req_id=2):
    """The chunks of one session.follow with follow false."""
    payload = {"sid": sid, "tail": tail, "follow": False}
    if from_offset:
        payload["from_offset"] = from_offset
    c.request("session.follow", req_id, json.dumps(payload))
    chunks = []
    while not chunks or not chunks[-1].get("end"):
        reply = c.read_reply()
        assert (reply["verb"], reply.get("id")) == ("session.follow", req_id)
        chunks.append(reply["payload"])
    return chunks


def text_of(chunks):
    return "".join(ch.get("text", "") for ch in chunks)


def wait_text(c, sid, want):
    deadline = time.time() + WAIT
    while True:
        got = text_of(follow_once(c, sid, -1))
        if want in got:
            return got
        assert time.time() < deadline, got
        time.sleep(0.05)


def test_input_types_into_a_listed_pty_session_and_follow_reads_it(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        row = listed(c)["w1"]
        assert (row["state"], row["cols"], row["rows"], "pty" in row) == ("live", 100, 30, False)
        wait_text(c, "w1", "$ ")
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"printf 'a\\nb\\nc\\n'\r")}) == {"ok": True}
        got = wait_text(c, "w1", "c\n$ ")
        assert "\r" not in got and "\x1b" not in got
        # Tails: the last lines (the open prompt counts), none, all.
        assert text_of(follow_once(c, "w1", 2)) == "c\n$ "
        zero = follow_once(c, "w1", 0)
        assert text_of(zero) == "" and zero[-1]["offset"] > 0
        assert text_of(follow_once(c, "w1", -1)) == got
        # Resuming from an offset gives what came after it.
        end = follow_once(c, "w1", 0)[-1]["offset"]
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"echo d\r")}) == {"ok": True}
        deadline = time.time() + WAIT
        while "d\n$ " not in text_of(follow_once(c, "w1", 0, from_offset=end)):
            assert time.time() < deadline
            time.sleep(0.05)
        assert ask(c, "session.input", {"sid": "nope", "bytes": b64(b"x")}) == {
            "ok": False, "error": "session not found"}


def test_created_sessions_run_on_a_pty_that_streams_see(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        sid = ask(c, "session.new", {"cols": 90, "rows": 20})["sid"]
        row = listed(c)[sid]
        assert (row["state"], row["cols"], row["rows"]) == ("live", 90, 20)
        wait_text(c, sid, "$ ")
    # A pty stream attaches to the same program: the replay holds the prompt,
    # and the command history follows the replay.
    with attach(s, {"kind": "pty", "sid": sid, "cols": 90, "rows": 20}) as p:
        t, replay = read_pty(p)
        assert t == 16 and b"$ " in replay[8:]
        assert read_pty(p) == (20, b"[]")


def test_a_followed_session_streams_until_its_program_exits(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
    with s.connect() as f, s.connect() as c:
        c.send_json(CONTROL)
        f.send_json(CONTROL)
        f.request("session.follow", 1, json.dumps({"sid": "w1", "tail": 1, "follow": True}))
        first = f.read_reply()["payload"]
        assert first.get("text") == "$ "
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"echo bye; exit\r")}) == {"ok": True}
        seen = ""
        while True:
            chunk = f.read_reply()["payload"]
            seen += chunk.get("text", "")
            if chunk.get("end"):
                break
        assert "bye\n" in seen
        assert listed(c)["w1"]["state"] == "exited"


def test_input_and_follow_refusals(standin):
    s = standin(store(sessions=[PTY], input_refuse="read-only: writer is laptop (tui)", input_refuse_nth=2))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"y")}) == {"ok": True}
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"\r")}) == {
            "ok": False, "error": "read-only: writer is laptop (tui)"}
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"\r")}) == {"ok": True}
    s2 = standin(store(sessions=[PTY], follow_refuse="no follow for you"), socket_path=s.socket_path + "2")
    with s2.connect() as c:
        c.send_json(CONTROL)
        assert follow_once(c, "w1", 5) == [{"offset": 0, "error": "no follow for you", "end": True}]


def test_a_closed_session_stays_closed(standin):
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
        assert ask(c, "session.close", {"sid": "w1"}) == {"ok": True}
        assert listed(c)["w1"]["state"] == "closed"
        # Its program is hung up; the listing still says closed once it is gone.
        deadline = time.time() + WAIT
        while not follow_once(c, "w1", 0)[-1].get("end"):
            assert time.time() < deadline
        assert listed(c)["w1"]["state"] == "closed"


def test_a_resume_past_the_ring_is_marked_as_a_gap(standin):
    scenario = store(sessions=[PTY])
    scenario["pty"] = {"ring_bytes": 64}
    s = standin(scenario)
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"seq 1 100\r")}) == {"ok": True}
        wait_text(c, "w1", "100\n$ ")
        chunks = follow_once(c, "w1", 0, from_offset=3)
        assert chunks[0].get("gap") is True
        assert text_of(chunks).endswith("100\n$ ")


def open_follow(standin):
    """A stand-in whose w1 shows its prompt, an open follow of w1 (tail 1) on
    a connection of its own, and the follow's first chunk."""
    s = standin(store(sessions=[PTY]))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, "w1", "$ ")
    f = s.connect()
    f.send_json(CONTROL)
    f.request("session.follow", 1, json.dumps({"sid": "w1", "tail": 1, "follow": True}))
    return s, f, f.read_reply()["payload"]


def test_follow_drop_cuts_open_follows_and_a_resume_goes_on(standin):
    s, f, first = open_follow(standin)
    assert first.get("text") == "$ "
    assert s.command("follow-drop") == "command follow-drop"
    assert "follow dropped" in [e.get("note") for e in s.log()]
    f.close()
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"echo later\r")}) == {"ok": True}
        deadline = time.time() + WAIT
        while "later\n" not in text_of(follow_once(c, "w1", 0, from_offset=first["offset"])):
            assert time.time() < deadline
            time.sleep(0.05)
    assert s.command("follow-drop").endswith("failed: no follow stream")


def test_chunk_sends_one_long_chunk_past_the_offset_and_the_follow_goes_on(standin):
    s, f, first = open_follow(standin)
    assert s.command("chunk w1 2097152") == "command chunk w1 2097152"
    big = f.read_reply()["payload"]
    assert (big["offset"], len(big["text"]), "end" in big) == (first["offset"] + 2097152, 2097152, False)
    assert set(big["text"]) == {"x"}
    assert "chunk of 2097152 bytes sent" in [e.get("note") for e in s.log()]
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.input", {"sid": "w1", "bytes": b64(b"echo on\r")}) == {"ok": True}
    got = ""
    while "on\n" not in got:
        got += f.read_reply()["payload"].get("text", "")
    f.close()
    assert s.command("chunk nosuch 5").endswith("failed: no follow stream of nosuch")


def test_drop_cuts_the_follows_too(standin):
    s, f, first = open_follow(standin)
    assert s.command("drop") == "command drop"
    assert "follow dropped" in [e.get("note") for e in s.log()]
    f.sock.settimeout(WAIT)
    assert f.sock.recv(1) == b""
    f.close()
