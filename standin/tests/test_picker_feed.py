"""What the session picker's tests steer: sessions added, changed and
removed through the command channel, answers delayed per verb, and notice
subscriptions that pushed notices reach."""

import base64
import json
import time

from test_session_verbs import CONTROL, ask, listed, store, wait_note


def test_commands_add_change_and_remove_listed_sessions(standin):
    s = standin(store(sessions=[{"sid": "a1", "name": "one", "state": "live", "alive": True}]))
    added = {"sid": "b2", "name": "two", "state": "live", "alive": True}
    assert s.command("session-add " + json.dumps(added)) == "command session-add " + json.dumps(added)
    assert s.command('session-set a1 {"name": "renamed", "viewers": 3}').startswith("command session-set")
    with s.connect() as c:
        c.send_json(CONTROL)
        got = listed(c)
        assert sorted(got) == ["a1", "b2"]
        assert (got["a1"]["name"], got["a1"]["viewers"]) == ("renamed", 3)
        # An added session is served like any other: close finds it.
        assert ask(c, "session.close", {"sid": "b2"}) == {"ok": True}
    assert s.command("session-remove a1") == "command session-remove a1"
    with s.connect() as c:
        c.send_json(CONTROL)
        assert sorted(listed(c)) == ["b2"]


def test_session_commands_refuse_bad_lines(standin):
    s = standin(store(sessions=[{"sid": "a1"}]))
    cases = [
        ('session-add {"name": "x"}', "a session needs a sid"),
        ('session-add {"sid": "a1"}', "session a1 exists"),
        ("session-add [1]", "a session is a JSON object"),
        ("session-set nosuch {}", "session not found"),
        ("session-set a1", "session-set takes a sid and a JSON object"),
        ("session-remove nosuch", "session not found"),
    ]
    for line, why in cases:
        assert s.command(line).endswith("failed: " + why), line


def test_answers_are_delayed_per_verb(standin):
    s = standin(store(sessions=[{"sid": "a1"}], delay_ms={"session.close": 150}))
    with s.connect() as c:
        c.send_json(CONTROL)
        began = time.monotonic()
        assert ask(c, "session.close", {"sid": "a1"}) == {"ok": True}
        # A lower bound only: the answer waits at least the delay.
        assert time.monotonic() - began >= 0.15
    notes = [e.get("note") for e in s.log()]
    assert "answer to session.close delayed by 150 ms" in notes
    assert not any(n and "session.list delayed" in n for n in notes)


def test_a_scripted_verb_can_be_delayed(standin):
    s = standin({"control": {"harness.quota": {"reply": {"harnesses": []}, "delay_ms": 100}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        began = time.monotonic()
        assert ask(c, "harness.quota", {}) == {"harnesses": []}
        assert time.monotonic() - began >= 0.1
    assert "answer to harness.quota delayed by 100 ms" in [e.get("note") for e in s.log()]


def test_a_subscription_stays_open_and_carries_pushed_notices(standin):
    s = standin({"control": {"notify.subscribe": {"reply": {"ok": True}}}})
    notice = {"v": 1, "id": "n1", "topic": "harness.quota", "subject": "x"}
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "notify.subscribe", {"topics": ["harness.quota"]}) == {"ok": True}
        wait_note(s, "subscribed")
        assert s.command("notice-push " + json.dumps(notice)).startswith("command notice-push")
        assert c.read_reply() == {"verb": "notice", "payload": {"kind": "notice", "notice": notice}}
    wait_note(s, "closed by the client")
    assert s.command("notice-push {}").endswith("failed: no subscription")


def test_a_refused_subscription_gets_no_notices(standin):
    s = standin({"control": {"notify.subscribe": {"reply": {"ok": False, "error": "no"}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "notify.subscribe", {"topics": ["x"]})["ok"] is False
    assert s.command("notice-push {}").endswith("failed: no subscription")
    assert s.command("notice-push [1]").endswith("failed: a notice is a JSON object")


def test_a_subscription_gets_the_latest_notices_it_selects_then_end_and_error_frames(standin):
    latest = [{"topic": "session.state", "subject": "s1", "id": "a"},
              {"topic": "session.state", "subject": "s3", "id": "b"},
              {"topic": "box.health", "subject": "s1", "id": "c"}]
    s = standin({"control": {"notify.subscribe": {"reply": {"ok": True}},
                             "notify.latest": {"reply": {"notices": latest}}}})
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "notify.subscribe", {"topics": ["session.state"], "subjects": ["s1", "s2"]}) == {"ok": True}
        assert c.read_reply() == {"verb": "notice", "payload": {"kind": "notice", "notice": latest[0]}}
        wait_note(s, "subscribed")
        assert s.command("notice-error it broke").startswith("command notice-error")
        assert c.read_reply() == {"verb": "notice", "payload": {"kind": "error", "error": "it broke"}}
        assert s.command("notice-end") == "command notice-end"
        assert c.read_reply() == {"verb": "notice", "payload": {"kind": "end"}}
        wait_note(s, "subscription ended")
    assert s.command("notice-end").endswith("failed: no subscription")
    assert s.command("notice-error").endswith("failed: notice-error takes a text")


def test_history_commands_grow_the_history_and_make_it_fail(standin):
    s = standin(store(history_lines=3, sessions=[{"sid": "a1"}]))
    assert s.command("history-add 2") == "command history-add 2"
    with s.connect() as c:
        c.send_json(CONTROL)
        page = ask(c, "session.history", {"sid": "a1", "from_line": 3, "max_lines": 10})
        assert (page["total_lines"], page["first_line"], len(page["lines"])) == (5, 3, 2)
    assert s.command("history-error history is gone") == "command history-error history is gone"
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.history", {"sid": "a1", "from_line": 0, "max_lines": 0}) == {
            "ok": False,
            "error": "history is gone",
        }
    for line, why in [("history-add x", "history-add takes a line count"), ("history-error", "history-error takes a text")]:
        assert s.command(line).endswith("failed: " + why), line


def _texts(lines):
    return [base64.b64decode(l).decode() for l in lines]


def test_search_serves_matches_newest_first_in_batches_with_a_cursor(standin):
    s = standin(store(history_lines=50, history_text={"40": "an Error here", "12": "error error"},
                      sessions=[{"sid": "a1"}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        first = ask(c, "session.search", {"sid": "a1", "query": "error"})
        assert [m["line"] for m in first["matches"]] == [40]
        assert (first["done"], first["total_lines"]) == (False, 50)
        m = first["matches"][0]
        assert (m["spans"], _texts(m["before"]), _texts(m["after"])) == (
            [[3, 8]], ["a1 line 38", "a1 line 39"], ["a1 line 41", "a1 line 42"])
        second = ask(c, "session.search", {"sid": "a1", "query": "error", "cursor": first["cursor"]}, 2)
        assert [m["line"] for m in second["matches"]] == [12]
        assert second["matches"][0]["spans"] == [[0, 5], [6, 11]]
        last = ask(c, "session.search", {"sid": "a1", "query": "error", "cursor": second["cursor"]}, 3)
        assert (last["matches"] if "matches" in last else [], last["done"], last.get("cursor", "")) == ([], True, "")
        # An upper-case letter makes the search exact.
        exact = ask(c, "session.search", {"sid": "a1", "query": "Error"}, 4)
        assert [m["line"] for m in exact["matches"]] == [40]


def test_search_refusals_by_scenario(standin):
    s = standin(store(history_lines=5, search_refusals={"2": "search cursor stale"}, sessions=[{"sid": "a1"}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert "matches" in ask(c, "session.search", {"sid": "a1", "query": "line"})
        assert ask(c, "session.search", {"sid": "a1", "query": "line"}, 2) == {
            "ok": False, "error": "search cursor stale"}
        assert "matches" in ask(c, "session.search", {"sid": "a1", "query": "line"}, 3)


def test_search_is_an_unknown_verb_before_v0_4_7(standin):
    old = standin(dict(store(sessions=[{"sid": "a1"}]), daemon_version="v0.4.6"))
    with old.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "session.search", {"sid": "a1", "query": "x"}) == {
            "ok": False, "error": "unknown verb: session.search"}
