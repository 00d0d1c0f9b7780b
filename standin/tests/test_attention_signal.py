"""session.signal sets a listed session's attention from the hook."""

from test_session_verbs import CONTROL, ask, listed, store, wait_note, watching

W1 = {"sid": "w1", "name": "w1", "state": "live", "alive": True}


def test_signal_sets_and_clears_the_listed_attention(standin):
    s = standin(store(sessions=[W1]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.signal", {"sid": "w1", "kind": "done", "text": "all green"}) == {"ok": True}
        att = listed(c)["w1"]["attention"]
        assert (att["kind"], att["text"], att["source"]) == ("done", "all green", "hook")
        assert ask(c, "session.signal", {"sid": "w1", "kind": "none"}) == {"ok": True}
        assert "attention" not in listed(c)["w1"]
        assert ask(c, "session.signal", {"sid": "nope", "kind": "done"}) == {"ok": False, "error": "session not found"}


def test_signal_reaches_the_open_watches_as_an_attention_event(standin):
    s = standin(store(sessions=[W1]))
    with s.connect() as w, s.connect() as c:
        watching(s, w)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        assert ask(c, "session.signal", {"sid": "w1", "kind": "question", "text": "pick"}) == {"ok": True}
        event = w.read_reply()["payload"]
        assert (event["sid"], event["event"]) == ("w1", "attention")
        assert (event["attention"]["kind"], event["attention"]["text"]) == ("question", "pick")
        assert ask(c, "session.signal", {"sid": "w1", "kind": "none"}) == {"ok": True}
        assert w.read_reply()["payload"] == {"sid": "w1", "event": "attention"}
