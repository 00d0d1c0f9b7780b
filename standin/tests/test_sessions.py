"""In-memory sessions: session.* verbs served from the stand-in's memory."""

import base64
import json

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
        assert c.read_reply()["payload"] == {"error": "unknown verb: session.frobnicate"}


def test_without_the_entry_session_verbs_stay_unknown(standin):
    s = standin({})
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("session.new", 1, '{"cols":1,"rows":1}')
        assert c.read_reply()["payload"] == {"error": "unknown verb: session.new"}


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


def _page(c, sid, first, count=None):
    ask = {"sid": sid, "from_line": first}
    if count is not None:
        ask["max_lines"] = count
    c.request("session.history", 1, json.dumps(ask))
    return c.read_reply()["payload"]


def _texts(page):
    return [base64.b64decode(l).decode() for l in page["lines"]]


def test_history_of_a_million_lines_is_made_page_by_page(standin):
    s = standin({"control": {"session.*": {"reply": {
        "history_lines": 1000000, "history_text": {"999999": "last \u001b]2;x\u0007 one"},
        "sessions": [{"sid": "h1", "name": "big"}]}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        page = _page(c, "h1", 999997, 5)
        assert _texts(page) == ["h1 line 999997", "h1 line 999998", "last \x1b]2;x\x07 one"]
        assert (page["first_line"], page["total_lines"]) == (999997, 1000000)
        probe = _page(c, "h1", 0, 0)
        assert (probe.get("lines", []), probe["total_lines"]) == ([], 1000000)


def test_a_trimmed_history_serves_from_its_oldest_line(standin):
    s = standin({"control": {"session.*": {"reply": {
        "history_lines": 8000, "history_first": 7000, "sessions": [{"sid": "h1", "name": "old"}]}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        page = _page(c, "h1", 6000, 2000)
        assert (page["first_line"], len(page["lines"]), page["total_lines"]) == (7000, 1000, 8000)
        assert _texts(page)[0] == "h1 line 7000"
        assert _page(c, "h1", 7500, 2)["first_line"] == 7500
        c.request("session.history", 1, '{"sid":"h1"}')
        whole = c.read_reply()["payload"]
        raw = base64.b64decode(whole["raw"]).decode()
        assert raw.startswith("h1 line 7000\n") and raw.count("\n") == 1000
        assert whole["first_line"] == 7000


def test_history_refused_after_some_answers_and_delayed_each(standin):
    s = standin({"control": {"session.*": {"reply": {
        "history_lines": 100, "history_error": "history store offline", "history_error_after": 2,
        "delay_ms": {"session.history": 50}, "sessions": [{"sid": "h1", "name": "x"}]}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        assert len(_page(c, "h1", 0, 10)["lines"]) == 10
        assert len(_page(c, "h1", 10)["lines"]) == 90
        assert _page(c, "h1", 20, 10) == {"ok": False, "error": "history store offline"}
    notes = [e.get("note") for e in s.log()]
    assert notes.count("answer to session.history delayed by 50 ms") == 3
