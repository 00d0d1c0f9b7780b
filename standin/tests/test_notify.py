"""Notification queues and notices in both generations of daemon, the session
events the command channel pushes, and the hello origins the login notes."""

import json
import re

import pytest

from test_auth import Key, auth, login, notes, read_auth, scenario
from test_session_verbs import CONTROL, ask, wait_note

ID = re.compile(r"^[0-7][0-9A-HJKMNP-TV-Z]{25}$")
W2 = "2b000000000000000000000000000002"
NOTE = {"id": "01J0000000000000000000000A", "code": "done", "from": "alice@local/2b000000",
        "at": "2025-03-01T09:30:00Z"}


def notify(**config):
    # The sessions store too, so that session.watch can be asked.
    return {"control": {"notify.*": {"reply": config}, "session.*": {"reply": {}}}}


def watching(c):
    c.send_json(CONTROL)
    assert ask(c, "session.watch") == {"ok": True}


def test_older_posts_queue_on_the_target_and_a_repeat_coalesces(standin):
    s = standin(notify())
    with s.connect() as watch, s.connect() as c:
        watching(watch)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        first = ask(c, "notify.post", {"target_sid": W2, "code": "answered", "ref": "2025-03-01-login/02-tests"})
        assert first["ok"] is True and ID.match(first["id"]) and "coalesced" not in first, first
        again = ask(c, "notify.post", {"target_sid": W2, "code": "answered", "ref": "2025-03-01-login/02-tests"})
        assert again == {"ok": True, "id": first["id"], "coalesced": True}
        event = watch.read_reply()
        assert (event["verb"], event["payload"]["sid"], event["payload"]["event"],
                event["payload"]["notification"]["id"]) == ("session.event", W2, "notify.queued", first["id"])
        [entry] = ask(c, "notify.list", {"sid": W2, "log": "received"})["received"]
        assert (entry["id"], entry["state"], entry["ref"]) == (first["id"], "queued", "2025-03-01-login/02-tests")
        assert ask(c, "notify.list", {"sid": W2, "log": "sent"}) == {}


def test_older_enqueue_knows_a_duplicate_and_tells_the_watches(standin):
    s = standin(notify())
    with s.connect() as watch, s.connect() as c:
        watching(watch)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        assert ask(c, "notify.enqueue", {"origin_sid": "w1", "notification": NOTE}) == {"ok": True}
        assert ask(c, "notify.enqueue", {"origin_sid": "w1", "notification": NOTE}) == {"ok": True, "duplicate": True}
        assert watch.read_reply()["payload"] == {"sid": "w1", "event": "notify.queued", "notification": NOTE}


def test_older_lists_serve_recipients_as_written_and_processed_marks_entries(standin):
    sent = [{"id": "a", "at": "x", "source": "osc", "recipients": None},
            {"id": "b", "at": "x", "source": "osc", "recipients": []}]
    received = [dict(NOTE, enqueued_at="2025-03-01T09:30:01Z", state="queued")]
    s = standin(notify(sent={"w1": sent}, received={"w1": received}, refuse_processed=[NOTE["id"]]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "notify.list", {"sid": "w1", "log": "sent"}) == {"sent": sent}
        mark = {"sid": "w1", "id": NOTE["id"], "via": "adapter"}
        assert ask(c, "notify.processed", mark) == {"error": "queue busy"}
        assert ask(c, "notify.processed", mark) == {"ok": True}
        [entry] = ask(c, "notify.list", {"sid": "w1", "log": "received"})["received"]
        assert (entry["state"], entry["via"], bool(entry["processed_at"])) == ("processed", "adapter", True)
        assert ask(c, "notify.processed", dict(mark, id="nope")) == {"error": "notification not found"}


@pytest.mark.parametrize("config,verb,reply", [
    ({}, "activity.report", {"ok": True}),
    ({"activity_report": False}, "activity.report", {"error": "unknown verb: activity.report"}),
    ({}, "notify.topics", {"error": "unknown verb: notify.topics"}),
    ({"generation": "newer"}, "notify.post", None),
    ({"generation": "newer"}, "notify.list", None),
])
def test_what_a_generation_does_not_know(standin, config, verb, reply):
    s = standin(notify(**config))
    with s.connect() as c:
        c.send_json(CONTROL)
        got = ask(c, verb, {})
    if reply is None:
        assert got["error"].startswith(verb + " is retired: "), got
    else:
        assert got == reply


def test_newer_publish_keeps_the_latest_per_topic_and_subject(standin):
    s = standin(notify(generation="newer", endpoint="s:me"))
    with s.connect() as c:
        c.send_json(CONTROL)
        body = {"topic": "project.state", "subject": "2025-03-01-login",
                "fields": {"feature": "02-tests", "state": "answered"}}
        first = ask(c, "notify.publish", body)
        assert ID.match(first["id"]) and "coalesced" not in first
        again = ask(c, "notify.publish", dict(body, fields={"state": "review"}))
        assert again == {"id": first["id"], "coalesced": True}
        ask(c, "notify.publish", {"topic": "site.docs", "subject": "s:me", "fields": {"up": True}, "ttl_s": 60})
        refused = ask(c, "notify.publish", {"topic": "session.state", "subject": "s:me"})
        assert "published by the daemon" in refused["error"]
        [held] = ask(c, "notify.latest", {"topics": ["project.state"]})["notices"]
        assert (held["id"], held["fields"], held["from"]) == (first["id"], {"state": "review"}, {"address": "s:me"})
        site = ask(c, "notify.latest", {"topics": ["site.*"], "subjects": ["s:me"]})["notices"]
        assert [(n["topic"], n["ttl_s"]) for n in site] == [("site.docs", 60)]
        assert ask(c, "notify.latest", {"topics": ["x.*"]}) == {"notices": []}
        topics = ask(c, "notify.topics", {})["topics"]
    assert [t["topic"] for t in topics] == ["session.state", "session.conn", "harness.state", "harness.turn",
                                            "session.wake", "project.state", "site.*", "harness.quota",
                                            "box.health"]


def test_session_events_reach_every_watch(standin):
    s = standin(notify())
    with s.connect() as watch:
        watching(watch)
        wait_note(s, "watch started")
        s.command("session-event w2 notify " + json.dumps(NOTE))
        s.command("session-event w2 activity " + json.dumps([{"state": "running", "since": 1, "session": {}}]))
        s.command("session-event w2 closed")
        got = [watch.read_reply()["payload"] for _ in range(3)]
    assert got == [{"sid": "w2", "event": "notify", "notification": NOTE},
                   {"sid": "w2", "event": "activity", "activity": [{"state": "running", "since": 1, "session": {}}]},
                   {"sid": "w2", "event": "closed"}]
    assert s.command("session-event w2 bogus").endswith("failed: session-event takes SID and one of "
                                                         "notify, activity, dead, closed")


def test_every_hello_notes_its_origin(standin):
    key = Key("ed25519")
    s = standin(scenario(enrolled=[key]))
    with s.connect() as c:
        login(c, key)
    with s.connect() as c:
        auth(c, "auth.hello", {"user": "alice", "pubkeys": [key.line()], "v": 1, "origin_sid": W2,
                               "origin_gateway": "local", "origin_gateway_fp": "SHA256:box"})
        read_auth(c)
    origins = [n for n in notes(s) if n.startswith("hello origin")]
    assert origins == ["hello origin none",
                       'hello origin {"origin_sid":"%s","origin_gateway":"local","origin_gateway_fp":"SHA256:box"}'
                       % W2]
