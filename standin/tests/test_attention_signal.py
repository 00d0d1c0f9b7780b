"""session.signal sets a listed session's attention from the hook."""

from test_session_verbs import CONTROL, ask, listed, store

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
