"""ACP harnesses that take prompts: a message to h:<ref> runs a turn with its
notices, a permission step waits for its reply, the guard of the attach
stream, the split replay and the spoofed request."""

import base64
import json
import time

from conftest import WAIT
from test_harness_attach import frame, send
from test_harnesses import wait_note
from test_session_verbs import CONTROL, ask

REF = "2025-01-01-demo/agent"
SID = "sess1"


def scenario(**record):
    harness = {"harness": REF, "state": "running", "transport": "acp", "agent": "x", "transcript": True,
               "session": SID, "turn_s": 0}
    harness.update(record)
    return {"control": {"harness.*": {"reply": {"harnesses": [harness]}},
                        "message.*": {"reply": {"endpoint": "d:laptop"}},
                        "notify.subscribe": {"reply": {"ok": True}}}}


def records(c):
    raw = base64.b64decode(ask(c, "harness.read", {"harness": REF, "raw": True})["raw"])
    out = []
    for line in raw.split(b"\n"):
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def wait_records(c, test):
    deadline = time.time() + WAIT
    while True:
        got = records(c)
        if test(got):
            return got
        assert time.time() < deadline, got
        time.sleep(0.05)


def test_a_message_to_the_harness_is_queued_and_runs_a_turn_with_its_notices(standin):
    s = standin(scenario())
    with s.connect() as c, s.connect() as sub:
        sub.send_json(CONTROL)
        assert ask(sub, "notify.subscribe", {"topics": ["harness.turn"], "subjects": ["h:" + REF]}) == {"ok": True}
        c.send_json(CONTROL)
        sent = ask(c, "message.send", {"to": "h:" + REF, "body": "go"})
        assert sent["state"] == "queued"
        got = wait_records(c, lambda rs: any(r.get("kind") == "turn-end" and r.get("message") == sent["id"]
                                              for r in rs))
        mine = [r for r in got if r.get("message") == sent["id"] or r.get("kind") == "update"][-6:]
        start = next(r for r in got if r.get("kind") == "turn-start" and r.get("message") == sent["id"])
        assert start["turn"] == 3
        assert start["prompt"].startswith("vantel message %s from d:laptop (human, " % sent["id"])
        assert start["prompt"].endswith("\n\ngo")
        kinds = [r["update"]["update"]["sessionUpdate"] for r in mine if r.get("kind") == "update"]
        assert "tool_call" in kinds and "tool_call_update" in kinds and "agent_message_chunk" in kinds
        states = [sub.read_reply()["payload"]["notice"]["fields"]["state"] for _ in range(2)]
        assert states == ["running", "done"]


def test_a_permission_step_sends_its_request_and_takes_the_reply(standin):
    s = standin(scenario())
    with s.connect() as c, s.connect() as watch:
        watch.send_json(CONTROL)
        assert ask(watch, "message.watch", {"endpoint": "s:" + SID}) == {"ok": True}
        wait_note(s, "stream message.watch for s:" + SID)
        s.command('acp-turn %s {"steps":[{"permission":{"tool":"Bash","title":"List?","command":"ls"}}]}' % REF)
        msg = watch.read_reply()["payload"]["message"]
        request = json.loads(msg["body"])
        assert (msg["from"]["address"], msg["to"]["address"]) == ("h:" + REF, "s:" + SID)
        assert (request["type"], request["harness"], request["tool"]) == ("permission_request", REF, "Bash")
        c.send_json(CONTROL)
        wait_records(c, lambda rs: any(r.get("permission") == request["id"] for r in rs))
        reply = {"type": "permission_reply", "id": request["id"], "option": "always"}
        ask(c, "message.send", {"to": "h:" + REF, "body": json.dumps(reply), "thread": request["id"]})
        got = wait_records(c, lambda rs: any(r.get("kind") == "permission-answer" and r["permission"] == request["id"]
                                              for r in rs))
        answer = [r for r in got if r.get("kind") == "permission-answer"][-1]
        assert (answer["option"], answer["reason"], answer["outcome"]) == ("always", "reply", "selected")
        wait_records(c, lambda rs: rs[-1].get("kind") == "turn-end")


def test_a_deadline_answers_an_unanswered_request_and_a_spoof_writes_no_record(standin):
    s = standin(scenario())
    with s.connect() as c, s.connect() as watch:
        watch.send_json(CONTROL)
        assert ask(watch, "message.watch", {"endpoint": "s:" + SID}) == {"ok": True}
        wait_note(s, "stream message.watch for s:" + SID)
        s.command("acp-spoof-permission s:other")
        spoof = watch.read_reply()["payload"]["message"]
        assert spoof["from"]["address"] == "s:other"
        assert json.loads(spoof["body"])["harness"] == REF
        s.command('acp-turn %s {"steps":[{"permission":{"deadline_s":0.3}}]}' % REF)
        c.send_json(CONTROL)
        got = wait_records(c, lambda rs: len([r for r in rs if r.get("kind") == "permission-answer"]) == 2)
        assert [r["reason"] for r in got if r.get("kind") == "permission-answer"][-1] == "deadline"
        assert len([r for r in got if r.get("kind") == "permission-request"]) == 2  # the fixture's and the step's


def test_the_guard_notes_every_frame_but_release_and_keep_alive(standin):
    s = standin(scenario())
    c = s.connect()
    c.send_json(json.dumps({"kind": "harness", "harness": REF, "cols": 80, "rows": 24, "from_offset": 0,
                            "view": True}))
    assert frame(c)[0] == 16
    send(c, 21, b"k")
    send(c, 1, b"x")
    send(c, 2, b"\x00\x50\x00\x18")
    send(c, 7)
    wait_note(s, "harness attach released")
    notes = [e.get("note") for e in s.log() if e.get("kind") == "note"]
    assert [n for n in notes if n and n.startswith("acp guard")] == [
        "acp guard violation: frame 1", "acp guard violation: frame 2"]
    c.close()


def test_a_split_replay_comes_in_that_many_frames_the_first_with_the_offset(standin):
    s = standin(scenario())
    s.command("acp-split-replay 3")
    c = s.connect()
    c.send_json(json.dumps({"kind": "harness", "harness": REF, "cols": 80, "rows": 24, "from_offset": 2,
                            "view": True}))
    pieces = [frame(c) for _ in range(3)]
    assert [t for t, _ in pieces] == [16, 16, 16]
    assert pieces[0][1][:8] == (2).to_bytes(8, "big")
    whole = pieces[0][1][8:] + pieces[1][1] + pieces[2][1]
    with s.connect() as r:
        r.send_json(CONTROL)
        raw = base64.b64decode(ask(r, "harness.read", {"harness": REF, "raw": True})["raw"])
    assert whole == b"".join(l + b"\n" for l in raw.split(b"\n")[2:-1])
    c.close()
