"""The room's join and take requests: pushed to every watch by command, and
their answers acknowledged and noted."""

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
