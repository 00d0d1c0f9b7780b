"""The room's chat: messages sent with seq, time and device, pushed to the
watches, read back by seq and count, and the answers a test switches to."""

import time

import pytest

from test_session_verbs import CONTROL, ask, store, wait_note, watching

W1 = {"sid": "w1", "name": "w1", "state": "live", "alive": True}
SEEDED = [{"seq": 1, "at": 1700000000, "device": "phone", "text": "old"}]


def test_sent_messages_join_the_room_and_reach_every_watch(standin):
    s = standin(store(sessions=[W1]))
    with s.connect() as watch, s.connect() as c:
        watching(s, watch)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        before = int(time.time())
        assert ask(c, "session.chat.send", {"sid": "w1", "text": "hi", "paste": True}) == {"ok": True}
        assert ask(c, "session.chat.send", {"sid": "w1", "text": "two"}) == {"ok": True}
        events = [watch.read_reply() for _ in range(2)]
        assert [e["verb"] for e in events] == ["session.event"] * 2
        first, second = (e["payload"] for e in events)
        assert (first["sid"], first["event"]) == ("w1", "chat")
        msg = first["chat"]
        assert before <= msg["at"] <= int(time.time())
        assert msg == {"seq": 1, "at": msg["at"], "device": "laptop", "text": "hi", "paste": True}
        assert (second["chat"]["seq"], "paste" in second["chat"]) == (2, False)
        history = ask(c, "session.chat.history", {"sid": "w1"})["messages"]
        assert [m["text"] for m in history] == ["hi", "two"]


@pytest.mark.parametrize("request_members,want", [
    ({}, [2, 3, 4, 5]),
    ({"from_seq": 3}, [4, 5]),
    ({"max": 2}, [2, 3]),
    ({"from_seq": 2, "max": 1}, [3]),
    ({"from_seq": 9}, []),
])
def test_history_honours_from_seq_and_max(standin, request_members, want):
    seeded = [{"seq": n, "at": 1700000000 + n, "device": "phone", "text": "m%d" % n} for n in range(2, 6)]
    s = standin(store(sessions=[W1], chat={"w1": seeded}))
    with s.connect() as c:
        c.send_json(CONTROL)
        reply = ask(c, "session.chat.history", dict(request_members, sid="w1"))
        assert [m["seq"] for m in reply["messages"]] == want


def test_a_sent_message_follows_the_seeded_ones(standin):
    s = standin(store(sessions=[W1], chat={"w1": SEEDED}))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.chat.send", {"sid": "w1", "text": "new"}) == {"ok": True}
        got = ask(c, "session.chat.history", {"sid": "w1"})["messages"]
        assert [(m["seq"], m["device"], m["text"]) for m in got] == [(1, "phone", "old"), (2, "laptop", "new")]


@pytest.mark.parametrize("verb,members,want", [
    ("session.chat.send", {"sid": "nope", "text": "x"}, {"ok": False, "error": "session not found"}),
    ("session.chat.history", {"sid": "nope"}, {"ok": False, "error": "session not found"}),
    ("session.chat.send", {"sid": "w1", "text": ""},
     {"ok": False, "error": "proto: session.chat.send: text is empty"}),
    ("session.chat.send", {"sid": "w1", "text": "x" * 8193},
     {"ok": False, "error": "proto: session.chat.send: text exceeds 8192 bytes (8193)"}),
])
def test_bad_requests_are_refused(standin, verb, members, want):
    s = standin(store(sessions=[W1]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, verb, members) == want


@pytest.mark.parametrize("mode,send_want,history_want", [
    ("empty", {"ok": True}, {}),
    ("join-refused", {"ok": False, "error": "join refused"}, {"ok": False, "error": "join refused"}),
    ("unknown-verb", {"error": "unknown verb: session.chat.send"}, {"error": "unknown verb: session.chat.history"}),
])
def test_chat_modes(standin, mode, send_want, history_want):
    s = standin(store(sessions=[W1], chat={"w1": SEEDED}))
    assert s.command("chat-mode " + mode) == "command chat-mode " + mode
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.chat.send", {"sid": "w1", "text": "x"}) == send_want
        assert ask(c, "session.chat.history", {"sid": "w1"}) == history_want
    s.command("chat-mode ok")
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.chat.history", {"sid": "w1"})["messages"][0]["text"] == "old"
    assert s.command("chat-mode loud").endswith("failed: chat-mode takes one of: ok empty join-refused unknown-verb")


def test_another_devices_line_is_pushed_on_command(standin):
    s = standin(store(sessions=[W1]))
    with s.connect() as watch, s.connect() as c:
        watching(s, watch)
        wait_note(s, "watch started")
        s.command("push-chat w1 phone --paste ls -la")
        s.command("push-chat w1 tablet hi there")
        events = [watch.read_reply()["payload"] for _ in range(2)]
        assert [(e["event"], e["chat"]["device"], e["chat"]["text"], e["chat"].get("paste")) for e in events] == [
            ("chat", "phone", "ls -la", True), ("chat", "tablet", "hi there", None)]
        c.send_json(CONTROL)
        assert [m["seq"] for m in ask(c, "session.chat.history", {"sid": "w1"})["messages"]] == [1, 2]
        assert s.command("push-chat w1 phone").endswith(
            "failed: push-chat takes a sid, a device, maybe --paste, and a text")
