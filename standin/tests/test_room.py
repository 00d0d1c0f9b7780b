"""The room's join and take requests: pushed to every watch by command, and
their answers acknowledged and noted; a listed session's activity table and
the new tables the command channel gives it."""

import json
import time

from test_session_verbs import CONTROL, ask, store, wait_note, watching


def test_requests_reach_the_watch_with_ids_and_a_deadline(standin):
    s = standin(store())
    with s.connect() as c:
        watching(s, c)
        wait_note(s, "watch started")
        s.command("join-request s1 my phone")
        join = c.read_reply()
        assert join["verb"] == "session.event"
        assert join["payload"] == {"sid": "s1", "event": "join_request", "from_device": "my phone",
                                   "fp": "SHA256:room-1", "req_id": 1}
        before = int(time.time())
        s.command("take-request s1 30 tablet")
        take = c.read_reply()["payload"]
        assert (take["event"], take["from_device"], take["req_id"]) == ("take_request", "tablet", 2)
        assert before + 30 <= take["deadline"] <= int(time.time()) + 30
        s.command("take-request s1 0 tablet")
        assert "deadline" not in c.read_reply()["payload"]


def test_answers_are_acknowledged_and_noted(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        for n, verb in enumerate(["session.join.approve", "session.join.refuse", "session.take.accept",
                                  "session.take.refuse"], start=1):
            assert ask(c, verb, {"sid": "s1", "fp": "SHA256:room-%d" % n, "req_id": n}, req_id=n) == {"ok": True}
            wait_note(s, "room %s req %d" % (verb, n))


def test_request_commands_refuse_bad_lines(standin):
    s = standin(store())
    assert s.command("join-request s1").endswith("failed: join-request takes a sid and a device")
    assert s.command("take-request s1 x dev").endswith("failed: take-request seconds are not a number")
    assert s.command("join-request s1 dev").endswith("failed: no watch stream")


TABLE = [{"state": "working", "since": 1700000000, "session": {"user": "alice", "box": "local", "sid": "s1",
                                                               "name": "build"}},
         {"path": "a", "state": "blocked", "kind": "question", "msg": "pick one", "since": 1700000001,
          "session": {"gateway_fp": "0123456789abcdef", "user": "ana", "box": "lab", "sid": "c1", "name": "a"}}]


def _listed_activity(s):
    with s.connect() as c:
        c.send_json(CONTROL)
        return {x["sid"]: x.get("activity") for x in ask(c, "session.list")["sessions"]}


def test_a_listed_sessions_activity_table_is_served_as_written(standin):
    s = standin(store(sessions=[{"sid": "s1", "name": "build", "activity": TABLE}, {"sid": "s2", "name": "x"}]))
    assert _listed_activity(s) == {"s1": TABLE, "s2": None}


def test_a_new_table_changes_the_listing_and_reaches_the_watches(standin):
    s = standin(store(sessions=[{"sid": "s1", "name": "build"}]))
    # No watch open: the listing still takes the table.
    assert s.command("activity-table s1 " + json.dumps(TABLE)) == "command activity-table s1 " + json.dumps(TABLE)
    assert _listed_activity(s) == {"s1": TABLE}
    with s.connect() as c:
        watching(s, c)
        wait_note(s, "watch started")
        s.command("activity-table s1 2 done")
        event = c.read_reply()["payload"]
    assert event["event"] == "activity" and event["sid"] == "s1"
    assert [(r["path"], r["state"]) for r in event["activity"]] == [("p00", "done"), ("p01", "done")]
    assert _listed_activity(s) == {"s1": event["activity"]}


def test_a_new_table_is_refused_for_a_session_not_listed(standin):
    s = standin(store(sessions=[{"sid": "s1"}]))
    assert s.command("activity-table zz []").endswith("failed: session not found")
    assert s.command("activity-table s1 {}").endswith("failed: the activity records are not a list")
    assert s.command("activity-table s1").endswith("failed: activity-table takes a sid and records")


def test_a_new_table_needs_listed_sessions(standin):
    assert standin({}).command("activity-table s1 []").endswith("failed: the scenario serves no sessions")
