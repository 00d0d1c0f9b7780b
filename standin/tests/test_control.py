"""Control streams: replies from the scenario, refusals, streaming verbs and the frame log."""

import json

import pytest

SESSIONS = {"sessions": [{"sid": "s1", "name": "main", "shell": "/bin/sh", "cols": 80, "rows": 24,
                          "created_at": 1, "last_interact_at": 2, "state": "running",
                          "restart_count": 0, "alive": True}]}

SCENARIO = {
    "daemon_version": "v0.5.0",
    "control": {
        "session.list": {"reply": SESSIONS},
        "session.new": {"reply": {"sid": "s2"}},
        "session.rename": {"reply": {"ok": False, "error": "no such session"}},
        "session.watch": {"reply": {"ok": True},
                          "events": [{"verb": "session.event", "payload": {"sid": "s1", "event": "renamed"}},
                                     {"verb": "other.verb", "payload": {}}]},
        "session.follow": {"events": [{"verb": "session.follow", "with_id": True,
                                       "payload_raw": '{"Data":"aGk=", "end":true}'}]},
        "session.history": {"reply_raw": '{"raw":"eA==" ,"RAW":"eQ=="}'},
    },
}

CONTROL = '{"kind":"control"}'


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def test_request_is_answered_from_the_scenario_byte_for_byte(standin):
    s = standin(SCENARIO)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.list", 1)
        assert c.read_frame() == ('{"verb":"session.list","id":1,"payload":%s}' % compact(SESSIONS)).encode()


def test_unknown_verb_is_refused_with_its_name(standin):
    s = standin(SCENARIO)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.signal", 1, '{"sid":"s1","kind":"done"}')
        reply = c.read_reply()
    assert reply == {"verb": "session.signal", "id": 1, "payload": {"error": "unknown verb: session.signal"}}


def test_unknown_verb_text_follows_the_scenario(standin):
    s = standin({"unknown_verb": "unknown verb %s (old daemon)"})
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("x.y", 7)
        assert c.read_reply()["payload"]["error"] == "unknown verb x.y (old daemon)"


def test_several_requests_on_one_stream_are_answered_in_order(standin):
    s = standin(SCENARIO)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.new", 1, '{"cols":80,"rows":24}')
        c.request("session.rename", 2, '{"sid":"s2","name":"n"}')
        c.request("session.watch", 3)
        frames = [c.read_frame() for _ in range(4)]
    assert frames == [
        b'{"verb":"session.new","id":1,"payload":{"sid":"s2"}}',
        b'{"verb":"session.rename","id":2,"payload":{"ok":false,"error":"no such session"}}',
        b'{"verb":"session.watch","id":3,"payload":{"ok":true}}',
        # Events carry no id.
        b'{"verb":"session.event","payload":{"sid":"s1","event":"renamed"}}',
    ]


def test_streaming_verb_events_follow_the_reply(standin):
    s = standin(SCENARIO)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.watch", 1)
        got = [c.read_frame() for _ in range(3)]
        c.request("session.follow", 2, '{"sid":"s1"}')
        got.append(c.read_frame())
        c.request("session.history", 1)
        got.append(c.read_frame())
    assert got == [
        b'{"verb":"session.watch","id":1,"payload":{"ok":true}}',
        b'{"verb":"session.event","payload":{"sid":"s1","event":"renamed"}}',
        b'{"verb":"other.verb","payload":{}}',
        # No reply, one event carrying the request's id, its payload verbatim.
        b'{"verb":"session.follow","id":2,"payload":{"Data":"aGk=", "end":true}}',
        b'{"verb":"session.history","id":1,"payload":{"raw":"eA==" ,"RAW":"eQ=="}}',
    ]


def test_frame_log_records_every_frame_in_and_out(standin):
    s = standin(SCENARIO)
    request = '{"verb":"session.list","id":1}'
    with s.connect() as first, s.connect() as second:
        first.send_json(CONTROL)
        first.send_json(request)
        reply = first.read_frame()
        second.send_json('{"kind":"control"}')
        second.send_json('{"verb":"","id":4}')
        assert second.closed_by_peer()
    # The stand-in logs a frame before it answers or sends it.
    log = s.log()
    one = [e for e in log if e["conn"] == 1 and e["kind"] != "note"]
    assert [(e["dir"], e["kind"], e["raw"]) for e in one] == [
        ("in", "init", CONTROL), ("in", "control", request), ("out", "control", reply.decode())]
    assert one[0]["len"] == len(CONTROL) and one[0]["json"] == {"kind": "control"}
    assert (one[1]["verb"], one[1]["id"], one[1]["json"]) == ("session.list", 1, json.loads(request))
    assert (one[2]["verb"], one[2]["id"], one[2]["len"]) == ("session.list", 1, len(reply))
    assert all(isinstance(e["t"], float) for e in log)
    (bad,) = [e for e in log if e["conn"] == 2 and e["kind"] == "control"]
    assert bad["error"] == "protocol: control frame has empty verb"


def _box_name_set(s, box_fp, short_name):
    with s.connect() as c:
        c.send_frame(b'{"kind":"control"}')
        c.request("box.name.set", 1, json.dumps({"box_fp": box_fp, "short_name": short_name}))
        return c.read_reply()


@pytest.mark.parametrize("box_names, want", [
    ({"mode": "unknown_verb"}, {"error": "unknown verb: box.name.set"}),
    ({"mode": "refuse", "refusal": "name taken"}, {"error": "name taken"}),
    ({"mode": "empty"}, {}),
])
def test_box_name_set_refusals(standin, box_names, want):
    s = standin({"box_names": box_names})
    reply = _box_name_set(s, "gw-1", "build1")
    assert (reply["verb"], reply["id"], reply["payload"]) == ("box.name.set", 1, want)


def test_box_name_set_stores_the_short_name_and_clears_it(standin):
    s = standin({"box_names": {"default_name": "host1", "aliases": ["h"]}})
    assert _box_name_set(s, "gw-1", "build1")["payload"] == {
        "box_fp": "gw-1", "default_name": "build1", "short_name": "build1", "broadcast_name": "build1",
        "aliases": ["h"]}
    assert _box_name_set(s, "gw-1", "")["payload"]["default_name"] == "host1"
    asked = [e["json"]["payload"] for e in s.log() if e.get("verb") == "box.name.set" and e["dir"] == "in"]
    assert asked == [{"box_fp": "gw-1", "short_name": "build1"}, {"box_fp": "gw-1", "short_name": ""}]


def test_session_detach_is_acked_and_logged(standin):
    s = standin()
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.detach", 3, '{"sid":"s1"}')
        assert c.read_reply() == {"verb": "session.detach", "id": 3, "payload": {"ok": True}}
    (req,) = [e for e in s.log() if e["kind"] == "control" and e["dir"] == "in"]
    assert (req["verb"], req["json"]["payload"]) == ("session.detach", {"sid": "s1"})
