"""In-memory sessions: session.* verbs served from the stand-in's memory."""

import base64

CONTROL = '{"kind":"control"}'
SCENARIO = {"control": {"session.*": {"reply": {"history_lines": 3}},
                        "session.watch": {"reply": {"ok": True, "scripted": True}}}}


def test_sessions_live_across_streams(standin):
    s = standin(SCENARIO)
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.new", 1, '{"cols":90,"rows":20}')
        sid = c.read_reply()["payload"]["sid"]
        c.request("session.rename", 2, '{"sid":"%s","name":"work"}' % sid)
        assert c.read_reply() == {"verb": "session.rename", "id": 2, "payload": {"ok": True}}
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.list", 1)
        sessions = c.read_reply()["payload"]["sessions"]
        assert [(x["sid"], x["name"], x["cols"]) for x in sessions] == [(sid, "work", 90)]
        c.request("session.history", 1, '{"sid":"%s","from_line":1,"max_lines":5}' % sid)
        page = c.read_reply()["payload"]
        assert [base64.b64decode(l).decode() for l in page["lines"]] == [sid + " line 1", sid + " line 2"]
        assert (page["first_line"], page["total_lines"]) == (1, 3)
        c.request("session.purge", 1, '{"sid":"%s"}' % sid)
        assert c.read_reply()["payload"] == {"ok": True}
        c.request("session.close", 1, '{"sid":"%s"}' % sid)
        assert c.read_reply()["payload"] == {"ok": False, "error": "session not found"}
        # Listed verbs keep their scripted replies; others stay unknown.
        c.request("session.watch", 1)
        assert c.read_reply()["payload"] == {"ok": True, "scripted": True}
        c.request("session.frobnicate", 1, '{"sid":"x"}')
        assert c.read_reply()["payload"] == {"error": "unknown verb session.frobnicate"}


def test_without_the_entry_session_verbs_stay_unknown(standin):
    s = standin({})
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.new", 1, '{"cols":1,"rows":1}')
        assert c.read_reply()["payload"] == {"error": "unknown verb session.new"}


def test_rename_refusals_refuse_the_first_renames_then_rename(standin):
    s = standin({"control": {"session.*": {"reply": {
        "rename_refusals": 2,
        "sessions": [{"sid": "w1", "name": "old", "holder_version": "v0.1.46"}]}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        for i in (1, 2):
            c.request("session.rename", i, '{"sid":"w1","name":"foo"}')
            assert c.read_reply()["payload"] == {"ok": False, "error": "rename refused"}
        c.request("session.rename", 3, '{"sid":"w1","name":"foo"}')
        assert c.read_reply()["payload"] == {"ok": True}
        c.request("session.list", 4)
        [listed] = c.read_reply()["payload"]["sessions"]
        assert (listed["name"], listed["holder_version"]) == ("foo", "v0.1.46")
