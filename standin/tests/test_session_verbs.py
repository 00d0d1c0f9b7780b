"""The in-memory session verbs a sessions command line drives: creation
outcomes, names, stop and purge, delivery and the command-fed watch."""

import base64
import json
import time

import pytest

from conftest import WAIT
from test_auth import Key, auth, read_auth, scenario

CONTROL = '{"kind":"control"}'


def store(**config):
    return {"control": {"session.*": {"reply": config}}}


def ask(c, verb, payload=None, req_id=1):
    c.request(verb, req_id, None if payload is None else json.dumps(payload))
    reply = c.read_reply()
    assert (reply["verb"], reply.get("id")) == (verb, req_id)
    return reply["payload"]


def listed(c):
    return {s["sid"]: s for s in ask(c, "session.list")["sessions"]}


def test_new_follows_its_scripted_outcomes_in_order(standin):
    refusal = {"ok": False, "error": "vudo sessions are not supported by this daemon"}
    s = standin(store(new=["w3", refusal, {"drop_vudo": True, "sid": "old"}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.new", {"cols": 80, "rows": 30, "vudo": True}) == {"sid": "w3"}
        assert ask(c, "session.new", {"cols": 80, "rows": 30, "vudo": True}) == refusal
        assert ask(c, "session.new", {"cols": 80, "rows": 30, "vudo": True}) == {"sid": "old"}
        # Past the script: a fresh sid, with the vudo asked for.
        fresh = ask(c, "session.new", {"cols": 1, "rows": 2, "vudo": True, "cwd": "/tmp"})["sid"]
        sessions = listed(c)
    assert sorted(sessions) == sorted(["w3", "old", fresh])
    assert [(sessions[x].get("vudo", False), sessions[x]["state"], sessions[x]["alive"],
             sessions[x]["name_source"]) for x in ("w3", "old", fresh)] == [
        (True, "live", True, "auto"), (False, "live", True, "auto"), (True, "live", True, "auto")]
    names = [sessions[x]["name"] for x in ("w3", "old", fresh)]
    assert all(names) and len(set(names)) == 3
    assert (sessions[fresh]["cols"], sessions[fresh]["rows"], sessions[fresh]["cwd"]) == (1, 2, "/tmp")


def test_rename_names_and_auto_names_and_can_be_refused(standin):
    s = standin(store(sessions=[{"sid": "a1", "name": "", "state": "live", "alive": True}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.rename", {"sid": "a1", "name": "work"}) == {"ok": True}
        assert (listed(c)["a1"]["name"], "name_source" in listed(c)["a1"]) == ("work", False)
        assert ask(c, "session.rename", {"sid": "a1", "name": ""}) == {"ok": True}
        row = listed(c)["a1"]
        assert row["name"] not in ("", "work") and row["name_source"] == "auto"


def test_rename_refusal_is_scripted(standin):
    s = standin(store(sessions=[{"sid": "a1", "name": "w"}], rename_error="x"))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.rename", {"sid": "a1", "name": "y"}) == {"ok": False, "error": "x"}
        assert listed(c)["a1"]["name"] == "w"


@pytest.mark.parametrize("verb,payload", [
    ("session.rename", {"sid": "zz", "name": "n"}),
    ("session.close", {"sid": "zz"}),
    ("session.purge", {"sid": "zz"}),
    ("session.deliver", {"sid": "zz", "deliver": "on"}),
    ("session.history", {"sid": "zz"}),
    ("session.restart", {"sid": "zz"}),
])
def test_unknown_sids_are_not_found(standin, verb, payload):
    s = standin(store(sessions=[{"sid": "a1", "name": "w"}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, verb, payload) == {"ok": False, "error": "session not found"}


def test_close_then_purge(standin):
    s = standin(store(sessions=[{"sid": "a1", "name": "w", "state": "live", "alive": True},
                                {"sid": "b2", "name": "v", "state": "live", "alive": True}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.close", {"sid": "a1"}) == {"ok": True}
        assert (listed(c)["a1"]["state"], listed(c)["a1"]["alive"]) == ("closed", False)
        assert ask(c, "session.purge", {"sid": "a1"}) == {"ok": True}
        assert sorted(listed(c)) == ["b2"]


def login_as(c, key, client_kind):
    hello = {"user": "alice", "pubkeys": [key.line()], "v": 1}
    if client_kind:
        hello["client_kind"] = client_kind
    auth(c, "auth.hello", hello)
    req = read_auth(c)
    sig = key.sign(base64.b64decode(req["payload"]["data"]))
    auth(c, "auth.sign-response", {"sig": base64.b64encode(sig).decode()})
    assert read_auth(c)["payload"]["ok"] is True
    c.send_json(CONTROL)


@pytest.mark.parametrize("kind,setting,reply", [
    ("app", "on", {"sid": "w1", "deliver": "on", "wake": "pty"}),
    ("tui", "off", {"sid": "w1", "deliver": "off", "wake": "pull"}),
    ("agent", "on", {"error": "session.deliver is a person's switch: refused for an agent"}),
    ("app", "On", {"error": "deliver must be on or off"}),
])
def test_deliver_is_a_persons_switch(standin, kind, setting, reply):
    key = Key("ed25519")
    sc = scenario(enrolled=[key])
    sc["control"] = store(sessions=[{"sid": "w1", "name": "w1"}])["control"]
    s = standin(sc)
    with s.connect() as c:
        login_as(c, key, kind)
        assert ask(c, "session.deliver", {"sid": "w1", "deliver": setting}) == reply
        assert listed(c)["w1"].get("deliver") == (setting if "sid" in reply else None)


def test_deliver_answers_the_listed_wake(standin):
    s = standin(store(sessions=[{"sid": "w1", "name": "w1", "wake": "pull"}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.deliver", {"sid": "w1", "deliver": "on"}) == {
            "sid": "w1", "deliver": "on", "wake": "pull"}


def test_vudo_first_comes_from_the_login_result(standin):
    key = Key("ed25519")
    sc = scenario(enrolled=[key], result={"vudo_first": True})
    s = standin(sc)
    with s.connect() as c:
        auth(c, "auth.hello", {"user": "alice", "pubkeys": [key.line()], "v": 1})
        req = read_auth(c)
        sig = key.sign(base64.b64decode(req["payload"]["data"]))
        auth(c, "auth.sign-response", {"sig": base64.b64encode(sig).decode()})
        assert read_auth(c)["payload"]["vudo_first"] is True


def test_a_writer_naming_an_enrolled_key_lists_its_device(standin):
    named, bare = Key("ed25519"), Key("p256")
    sc = scenario()
    sc["login"]["users"] = {"alice": {"enrolled": [bare.line(), named.line("desk")]}}
    sc["control"] = store(sessions=[
        {"sid": "w1", "writer": {"key": "@alice", "kind": "agent"}},
        {"sid": "w2", "writer": {"key": named.line("desk"), "kind": "tui"}},
        {"sid": "w3", "writer": {"device": "phone"}}])["control"]
    s = standin(sc)
    with s.connect() as c:
        login_as(c, bare, "tui")
        sessions = listed(c)
    assert sessions["w1"]["writer"] == {"kind": "agent", "device": "laptop", "fp": bare.fingerprint()}
    assert sessions["w2"]["writer"] == {"kind": "tui", "device": "desk", "fp": named.fingerprint()}
    assert sessions["w3"]["writer"] == {"device": "phone"}


def watching(s, c, ok=True):
    c.send_json(CONTROL)
    assert ask(c, "session.watch") == {"ok": ok}


def wait_note(s, text):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if any(e.get("note") == text for e in s.log()):
            return
        time.sleep(0.02)
    raise AssertionError("no note %r" % text)


def test_watch_carries_pushed_events_and_ends_cleanly(standin):
    s = standin(store())
    with s.connect() as c:
        watching(s, c)
        wait_note(s, "watch started")
        event = {"sid": "w1", "event": "role", "role": "viewer", "by_device": "my phone"}
        assert s.command("watch-event " + json.dumps(event)) == "command watch-event " + json.dumps(event)
        assert c.read_reply() == {"verb": "session.event", "payload": event}
        s.command("watch-end")
        assert c.closed_by_peer()
    assert s.command("watch-event {}").endswith("failed: no watch stream")


def test_a_rename_is_announced_on_every_watch_and_a_refused_one_is_not(standin):
    s = standin(store(sessions=[{"sid": "w1", "name": "shell"}], rename_refusals=1))
    with s.connect() as watch, s.connect() as c:
        watching(s, watch)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        assert ask(c, "session.rename", {"sid": "w1", "name": "first"}) == {"ok": False, "error": "rename refused"}
        assert ask(c, "session.rename", {"sid": "w1", "name": "renamed"}) == {"ok": True}
        # The first event the watch reads is the rename that happened.
        assert watch.read_reply() == {"verb": "session.event", "payload": {"sid": "w1", "event": "renamed"}}
        assert listed(c)["w1"]["name"] == "renamed"


def test_watch_drop_cuts_the_stream_inside_a_frame(standin):
    s = standin(store())
    with s.connect() as c:
        watching(s, c)
        wait_note(s, "watch started")
        s.command("watch-drop")
        length = c.read_header()
        with pytest.raises(EOFError):
            c._exact(length)


def test_watch_refusal_is_scripted_and_starts_no_watch(standin):
    s = standin(store(watch_ok=False))
    with s.connect() as c:
        watching(s, c, ok=False)
    assert s.command("watch-end").endswith("failed: no watch stream")


@pytest.mark.parametrize("line,why", [
    ("watch-event not json", "not JSON"),
    ("watch-event [1]", "an event is a JSON object"),
    ("watch-end now", "watch-end takes no arguments"),
])
def test_watch_commands_refuse_bad_lines(standin, line, why):
    s = standin(store())
    assert why in s.command(line)


def test_a_listing_can_be_delayed(standin):
    s = standin(store(sessions=[{"sid": "a1"}], list_delay_ms=150))
    with s.connect() as c:
        c.send_json(CONTROL)
        began = time.monotonic()
        assert sorted(listed(c)) == ["a1"]
        # A lower bound only: the answer waits at least the delay.
        assert time.monotonic() - began >= 0.15
        assert ask(c, "session.rename", {"sid": "a1", "name": "n"}) == {"ok": True}
    assert "listing delayed by 150 ms" in [e.get("note") for e in s.log()]


def test_a_watch_the_client_closed_gets_no_events(standin):
    s = standin(store())
    with s.connect() as gone:
        watching(s, gone)
        wait_note(s, "watch started")
    wait_note(s, "closed by the client")
    with s.connect() as c:
        watching(s, c)
        while [e.get("note") for e in s.log()].count("watch started") < 2:
            time.sleep(0.02)
        assert s.command('watch-event {"sid":"a","event":"opened"}') == \
            'command watch-event {"sid":"a","event":"opened"}'
        assert c.read_reply() == {"verb": "session.event", "payload": {"sid": "a", "event": "opened"}}


def test_scripted_refusals_of_any_verb_and_of_deliver(standin):
    s = standin(store(sessions=[{"sid": "a1", "name": "w", "state": "live", "alive": True}],
                      refuse={"session.close": "session not found"},
                      deliver_error="unknown verb session.deliver"))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.close", {"sid": "a1"}) == {"ok": False, "error": "session not found"}
        assert ask(c, "session.deliver", {"sid": "a1", "deliver": "on"}) == {
            "ok": False, "error": "unknown verb session.deliver"}
        # Verbs the script does not name answer as ever.
        assert ask(c, "session.purge", {"sid": "a1"}) == {"ok": True}
        assert listed(c) == {}
