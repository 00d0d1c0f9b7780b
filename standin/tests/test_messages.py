"""The in-memory messages: sends, states and waits, the inbox and history,
grants, policy answers, links, and the message and link streams the command
channel feeds."""

import json
import re
import threading
import time

from test_session_verbs import CONTROL, ask, wait_note

ID = re.compile(r"^[0-7][0-9A-HJKMNP-TV-Z]{25}$")
OLD = {"message": {"v": 1, "id": "01J00000000000000000000001", "kind": "text", "from": {"address": "s:peer"},
                   "to": {"address": "d:laptop"}, "body": "hello", "at": "2025-01-01T00:00:00Z"},
       "state": "delivered"}


def messages(**config):
    return {"control": {"message.*": {"reply": config}}}


def test_a_send_is_queued_under_a_new_id_and_its_state_moves_on_command(standin):
    s = standin(messages(endpoint="s:me"))
    with s.connect() as c:
        c.send_json(CONTROL)
        sent = ask(c, "message.send", {"to": "s:w1", "body": "hi", "thread": "01J00000000000000000000001"})
        assert sent["state"] == "queued" and ID.match(sent["id"]), sent
        s.command("set-state %s read acp" % sent["id"])
        status = ask(c, "message.status", {"id": sent["id"]})
        assert (status["state"], [(r["state"], r["via"]) for r in status["receipts"]]) == ("read", [("read", "acp")])
        [entry] = ask(c, "message.history")["entries"]
        msg = entry["message"]
        assert (entry["type"], msg["from"], msg["to"], msg["thread"]) == (
            "message", {"address": "s:me"}, {"address": "s:w1"}, "01J00000000000000000000001")


def test_a_wait_holds_until_the_state_is_reached(standin):
    s = standin(messages())
    with s.connect() as c, s.connect() as w:
        c.send_json(CONTROL)
        w.send_json(CONTROL)
        mid = ask(c, "message.send", {"to": "s:w1", "body": "hi"})["id"]
        answers = []
        waiter = threading.Thread(target=lambda: answers.append(
            ask(w, "message.wait", {"id": mid, "until": "read", "timeout_ms": 20000})))
        waiter.start()
        s.command("set-state %s delivered" % mid)
        time.sleep(0.2)  # a state short of `until` leaves the wait holding
        assert answers == []
        s.command("set-state %s read" % mid)
        waiter.join(20)
        assert answers and answers[0]["state"] == "read"


def test_a_wait_ends_at_its_timeout_or_at_once_for_a_state_of_no_rank(standin):
    s = standin(messages())
    with s.connect() as c:
        c.send_json(CONTROL)
        mid = ask(c, "message.send", {"to": "s:w1", "body": "hi"})["id"]
        assert ask(c, "message.wait", {"id": mid, "until": "read", "timeout_ms": 50})["state"] == "queued"
        s.command("set-state %s expired" % mid)
        assert ask(c, "message.wait", {"id": mid, "until": "read", "timeout_ms": 20000})["state"] == "expired"
        assert ask(c, "message.wait", {"id": "01J0000000000000000000000Z", "until": "read"}) == {
            "error": "message not found"}


def test_inbox_pending_limit_and_ack(standin):
    read = dict(OLD, state="read", message=dict(OLD["message"], id="01J00000000000000000000002"))
    s = standin(messages(inbox=[OLD, read]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert len(ask(c, "message.inbox")["messages"]) == 2
        assert [e["state"] for e in ask(c, "message.inbox", {"pending": True})["messages"]] == ["delivered"]
        assert [e["state"] for e in ask(c, "message.inbox", {"limit": 1})["messages"]] == ["read"]
        assert ask(c, "message.ack", {"id": OLD["message"]["id"]}) == {"ok": True}
        assert ask(c, "message.inbox", {"pending": True})["messages"] == []
        assert ask(c, "message.ack", {"id": "01J0000000000000000000000Z"}) == {"error": "message not found"}
        # The inbox is the history by default.
        assert [e["message"]["id"] for e in ask(c, "message.history")["entries"]] == [
            "01J00000000000000000000001", "01J00000000000000000000002"]


def test_grants_policy_links_and_refusals(standin):
    link = {"kind": "created", "from": {"address": "s:a"}, "to": {"address": "h:p/x"}, "at": "t"}
    s = standin(messages(endpoint="s:me", links=[link], refuse={"message.claim": "unknown verb: message.claim"},
                         policy={"allowed": False, "rule": "default", "reason": "no grant"}))
    with s.connect() as c:
        c.send_json(CONTROL)
        grant = ask(c, "grant.new", {"agent": "l:p", "target": "s:w1"})["grant"]
        assert (grant["id"], grant["kinds"], grant["until"], grant["issuer"]) == (
            "g1", ["text", "read"], "project-end", {"address": "s:me"})
        assert ask(c, "grant.new", {"agent": "l:p", "target": "s:w2", "kinds": ["end"], "until": "1h"})[
            "grant"]["id"] == "g2"
        assert [g["id"] for g in ask(c, "grant.list")["grants"]] == ["g1", "g2"]
        assert ask(c, "grant.revoke", {"id": "g1"}) == {"ok": True}
        assert ask(c, "grant.revoke", {"id": "g1"}) == {"error": "grant not found"}
        assert ask(c, "policy.check", {"from": "s:a", "to": "s:b", "kind": "text"}) == {
            "allowed": False, "rule": "default", "reason": "no grant"}
        assert ask(c, "link.list", {"endpoint": "h:p/x"})["links"] == [link]
        assert ask(c, "link.list", {"endpoint": "s:zz"})["links"] == []
        assert ask(c, "message.claim", {"loop": "l:p"}) == {"error": "unknown verb: message.claim"}


def test_streams_carry_what_the_channel_pushes(standin):
    s = standin(messages())
    with s.connect() as m, s.connect() as l, s.connect() as c:
        for conn in (m, l, c):
            conn.send_json(CONTROL)
        assert ask(m, "message.watch") == {"ok": True}
        assert ask(l, "link.watch", {"endpoint": "s:a"}) == {"ok": True}
        mid = ask(c, "message.send", {"to": "s:w1", "body": "hi"})["id"]
        s.command('push-message {"id": "m9", "body": "pushed"}')
        s.command('push-link {"op": "add", "link": {"kind": "created"}}')
        s.command("set-state %s delivered push" % mid)
        s.command("stream-stray notice")
        s.command("stream-refuse watch refused: inbox full")
        got = [m.read_reply() for _ in range(4)]
        assert [(e["verb"], e.get("id")) for e in got] == [
            ("message", None), ("message.state", None), ("notice", None), ("message.watch", 1)]
        assert got[0]["payload"] == {"kind": "message", "message": {"id": "m9", "body": "pushed"}}
        assert (got[1]["payload"]["kind"], got[1]["payload"]["receipt"]["via"]) == ("receipt", "push")
        assert got[3]["payload"] == {"error": "watch refused: inbox full"}
        links = [l.read_reply() for _ in range(3)]
        assert [(e["verb"], e.get("id")) for e in links] == [("link.watch", None), ("notice", None), ("link.watch", 1)]
        s.command("stream-end")
        assert m.closed_by_peer() and l.closed_by_peer()
        assert s.command("stream-end").endswith("failed: no message or link stream")


def test_without_the_entry_the_verbs_are_unknown(standin):
    s = standin({})
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "message.inbox") == {"error": "unknown verb: message.inbox"}


def test_a_persons_send_is_a_draft_that_the_person_confirms_or_drops(standin):
    s = standin(messages(person=True))
    with s.connect() as c, s.connect() as w:
        c.send_json(CONTROL)
        w.send_json(CONTROL)
        first = ask(c, "message.send", {"to": "s:w1", "body": "hi"})
        second = ask(c, "message.send", {"to": "s:w1", "body": "ho"})
        assert (first["state"], second["state"]) == ("draft", "draft")
        # A draft holds a wait like a state short of `until`.
        assert ask(c, "message.wait", {"id": first["id"], "until": "delivered", "timeout_ms": 50})["state"] == "draft"
        answers = []
        waiter = threading.Thread(target=lambda: answers.append(
            ask(w, "message.wait", {"id": first["id"], "until": "delivered", "timeout_ms": 20000})))
        waiter.start()
        s.command("set-state %s delivered" % first["id"])
        waiter.join(20)
        assert answers and answers[0]["state"] == "delivered"
        assert s.command("drop-draft %s" % second["id"]) == "command drop-draft %s" % second["id"]
        assert ask(c, "message.wait", {"id": second["id"], "until": "delivered", "timeout_ms": 20000}) == {
            "error": "not sent: dropped by the user"}
    assert s.command("drop-draft %s" % first["id"]).endswith("failed: %s is not a draft" % first["id"])
    assert s.command("drop-draft 01J0000000000000000000000Z").endswith("failed: message not found")


def test_a_wait_whose_client_went_away_ends_unanswered(standin):
    s = standin(messages())
    with s.connect() as c:
        c.send_json(CONTROL)
        mid = ask(c, "message.send", {"to": "s:w1", "body": "hi"})["id"]
    with s.connect() as w:
        w.send_json(CONTROL)
        w.send_json(json.dumps({"verb": "message.wait", "id": 1, "payload": {"id": mid, "until": "read", "timeout_ms": 3600000}}))
        deadline = time.time() + 20
        while not [e for e in s.log() if e.get("dir") == "in" and e.get("verb") == "message.wait"]:
            assert time.time() < deadline
            time.sleep(0.02)
    wait_note(s, "wait abandoned by the client")
    assert [e for e in s.log() if e.get("dir") == "out" and e.get("verb") == "message.wait"] == []


def test_drafts_are_confirmed_discarded_or_settled_on_command(standin):
    s = standin(messages(endpoint="s:me"))
    draft = {"id": "01HZX4DRAFT0000000000000001", "from": {"address": "s:me"}, "to": {"address": "s:w2"},
             "body": "on it"}
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "message.drafts") == {"drafts": []}
        s.command("push-draft " + json.dumps(draft))
        for n in (2, 3, 4):
            s.command("push-draft " + json.dumps(dict(draft, id=draft["id"][:-1] + str(n))))
        [first, second, third, fourth] = ask(c, "message.drafts")["drafts"]
        created = time.strptime(first["created_at"], "%Y-%m-%dT%H:%M:%SZ")
        expires = time.strptime(first["expires_at"], "%Y-%m-%dT%H:%M:%SZ")
        assert time.mktime(expires) - time.mktime(created) == 600
        assert ask(c, "message.confirm", {"id": first["id"], "as": "human"}) == {"id": first["id"], "state": "queued"}
        assert ask(c, "message.confirm", {"id": first["id"], "as": "human"}) == {"error": "message not found"}
        assert ask(c, "message.discard", {"id": second["id"]}) == {"ok": True}
        assert ask(c, "message.status", {"id": second["id"]}) == {"error": "not sent: dropped by the user"}
        s.command("settle-draft %s expired" % third["id"])
        assert ask(c, "message.status", {"id": third["id"]})["state"] == "expired"
        assert [d["id"] for d in ask(c, "message.drafts")["drafts"]] == [fourth["id"]]
        s.command("settle-draft %s sent" % fourth["id"])
        assert ask(c, "message.status", {"id": fourth["id"]})["state"] == "delivered"
        assert s.command("settle-draft %s sent" % fourth["id"]).endswith("failed: no open draft %s" % fourth["id"])
        assert s.command("settle-draft x kept").endswith(
            "failed: settle-draft takes an id and one of: expired dropped sent")


def test_a_session_watch_gets_its_own_messages_and_the_history_by_endpoint(standin):
    s = standin(messages(endpoint="s:me"))
    pushed = {"v": 1, "id": "01HZX4PUSHED00000000000001", "kind": "text", "from": {"address": "s:w2"},
              "to": {"address": "s:sess1"}, "body": "hello there", "at": "2026-01-01T00:00:00Z"}
    with s.connect() as mine, s.connect() as other, s.connect() as c:
        for conn in (mine, other, c):
            conn.send_json(CONTROL)
        assert ask(mine, "message.watch", {"endpoint": "s:sess1"}) == {"ok": True}
        assert ask(other, "message.watch", {"endpoint": "s:elsewhere"}) == {"ok": True}
        wait_note(s, "stream message.watch for s:sess1")
        s.command("push-message " + json.dumps(pushed))
        s.command("push-message " + json.dumps(dict(pushed, id="01HZX4PUSHED00000000000002",
                                                    to={"address": "s:elsewhere"})))
        assert mine.read_reply()["payload"]["message"]["id"] == pushed["id"]
        assert other.read_reply()["payload"]["message"]["id"] == "01HZX4PUSHED00000000000002"
        ask(c, "message.send", {"to": "s:w9", "body": "unrelated"})
        assert ask(c, "message.ack", {"id": pushed["id"]}) == {"ok": True}
        assert ask(c, "message.handover", {"id": pushed["id"]}) == {"ok": True}
        assert ask(c, "message.handover", {"id": "01J0000000000000000000000Z"}) == {"error": "message not found"}
        entries = ask(c, "message.history", {"endpoint": "s:sess1"})["entries"]
        assert [e["message"]["id"] for e in entries] == [pushed["id"]]
