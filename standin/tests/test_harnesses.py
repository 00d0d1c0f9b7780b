"""The in-memory harnesses of the harness.* verbs: program harnesses on real
ptys, ACP harnesses serving a transcript, and the scripted refusals."""

import base64
import json
import time

import pytest

from conftest import WAIT
from test_session_verbs import CONTROL, ask

REF = "2025-01-01-demo/web"


def store(**config):
    return {"control": {"harness.*": {"reply": config}}}


def start(c, ref=REF, **members):
    request = {"harness": ref}
    request.update(members)
    return ask(c, "harness.start", request)


def wait_state(c, ref, state):
    deadline = time.time() + WAIT
    while True:
        info = ask(c, "harness.status", {"harness": ref})["harness"]
        if info["state"] == state:
            return info
        assert time.time() < deadline, info
        time.sleep(0.05)


def wait_note(s, note, count=1):
    """Waits until the stand-in has noted this count times."""
    deadline = time.time() + WAIT
    while [e.get("note") for e in s.log()].count(note) < count:
        assert time.time() < deadline, note
        time.sleep(0.02)


def test_a_program_harness_runs_on_a_pty_and_reports_its_exit(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        started = start(c, argv=["sh", "-c", "printf 'one\\ntwo\\n\\033[1mthree\\033[0m\\n'; exit 3"],
                        cols=100, rows=30, term="xterm-256color", lang="C.UTF-8")["harness"]
        assert (started["harness"], started["project"], started["name"], started["state"]) == (
            REF, "2025-01-01-demo", "web", "running")
        assert started["argv"][0] == "sh"
        info = wait_state(c, REF, "exited")
        assert info["exit_code"] == 3
        lines = ask(c, "harness.read", {"harness": REF, "lines": 2})["lines"]
        assert [base64.b64decode(l) for l in lines] == [b"two", b"three"]
        raw = base64.b64decode(ask(c, "harness.read", {"harness": REF, "raw": True})["raw"])
        assert b"\x1b[1mthree" in raw
        assert ask(c, "harness.start", {"harness": REF, "argv": ["true"]}) == {"error": "harness exists"}
        assert [h["harness"] for h in ask(c, "harness.ls", {})["harnesses"]] == [REF]
        assert ask(c, "harness.end", {"harness": REF}) == {"ok": True}
        assert ask(c, "harness.ls", {})["harnesses"] == []
        assert ask(c, "harness.status", {"harness": REF}) == {"error": "harness not found"}


def test_listed_harnesses_keep_their_order_and_filter_by_project(standin):
    listed = [{"harness": "2025-01-02-b/x", "state": "running"}, {"harness": "2025-01-01-a/y", "state": "exited"}]
    s = standin(store(harnesses=listed))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "harness.ls", {})["harnesses"] == listed
        assert ask(c, "harness.ls", {"project": "2025-01-01-a"})["harnesses"] == listed[1:]


def test_a_quota_for_one_kind_keeps_only_that_kind(standin):
    quota = {"box": "devbox", "user": "alice",
             "harnesses": [{"kind": "claude-code", "auth": "signed_in", "state": "ok"},
                           {"kind": "codex", "auth": "signed_in", "state": "ok"}]}
    s = standin(store(quota=quota))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "harness.quota", {}) == quota
        assert ask(c, "harness.quota", {"kind": "codex"})["harnesses"] == quota["harnesses"][1:]
        assert ask(c, "harness.quota", {"kind": "nope"}) == dict(quota, harnesses=[])


def test_a_wait_answers_at_a_state_or_times_out(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        start(c, argv=["sh", "-c", "sleep 30"])
        # No time-out: the state now.
        assert ask(c, "harness.wait", {"harness": REF})["harness"]["state"] == "running"
        assert ask(c, "harness.wait", {"harness": REF, "states": ["running"], "timeout_ms": 60000}
                   )["harness"]["state"] == "running"
        assert ask(c, "harness.wait", {"harness": REF, "timeout_ms": 300}) == {"error": "timeout"}
        # A held wait answers when the harness ends: its program hung up.
        c.request("harness.wait", 1, json.dumps({"harness": REF, "timeout_ms": 60000}))
        wait_note(s, "harness.wait held", 2)
        with s.connect() as other:
            other.send_json(CONTROL)
            assert ask(other, "harness.end", {"harness": REF}) == {"ok": True}
        reply = c.read_reply()
        assert (reply["verb"], reply["payload"]["harness"]["state"]) == ("harness.wait", "interrupted")


def test_a_wait_ends_when_its_client_leaves(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        start(c, argv=["sh", "-c", "sleep 30"])
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("harness.wait", 1, json.dumps({"harness": REF, "timeout_ms": 60000}))
        wait_note(s, "harness.wait held")
    wait_note(s, "harness.wait ended by the client")


def test_an_acp_start_serves_the_two_turn_transcript(standin):
    s = standin(store())
    with s.connect() as c:
        c.send_json(CONTROL)
        info = start(c, transport="acp", context_tokens=400000)["harness"]
        assert (info["transport"], info["agent"], info["context_tokens"]) == ("acp", "x", 400000)
        raw = base64.b64decode(ask(c, "harness.read", {"harness": REF, "raw": True})["raw"])
        assert b"\r\n" in raw and b"\x00vantel-transcript-discontinuity:" in raw
        lines = [base64.b64decode(l) for l in ask(c, "harness.read", {"harness": REF, "lines": 3})["lines"]]
        assert len(lines) == 3 and b'"kind":"turn-end"' in lines[-1]
        c.request("harness.stream", 1, json.dumps({"harness": REF, "transcript_from_line": 2}))
        pages = []
        while sum(len(p["lines"]) for p in pages) < 18:
            reply = c.read_reply()
            assert reply["verb"] == "harness.stream"
            pages.append(reply["payload"])
        assert [p["first_line"] for p in pages] == [2, 10, 18][:len(pages)]
        assert all(p["kind"] == "transcript" and p["total_lines"] == 20 for p in pages)
    with s.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "harness.end", {"harness": REF}) == {"ok": True}


@pytest.mark.parametrize("config,request_members,answer", [
    ({"vudo_refusal": "unsupported"}, {"argv": ["true"], "vudo": True},
     {"error": "vudo sessions are not supported by this daemon"}),
    ({"vudo_refusal": "no_host"}, {"argv": ["true"], "vudo": True},
     {"error": "no vudo host: this user is not logged into the desktop, or has not logged in again since "
               "ravudid was installed"}),
])
def test_vudo_starts_are_refused_by_scenario(standin, config, request_members, answer):
    s = standin(store(**config))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert start(c, **request_members) == answer
        assert start(c, argv=["true"])["harness"]["state"] == "running"


def test_scripted_faults(standin):
    s = standin(store(context_echo=False, end_ok=False, stream_error="harness not live",
                      wake=[{"v": 1, "id": "1", "topic": "session.wake", "subject": "h:" + REF,
                             "at": "2025-01-01T00:00:00Z", "fields": {"wakeable": "pull"}}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        assert "context_tokens" not in start(c, transport="acp", context_tokens=400000)["harness"]
        assert ask(c, "harness.end", {"harness": REF}) == {"ok": False}
        assert len(ask(c, "notify.latest", {"topics": ["session.wake"], "subjects": ["h:" + REF]})["notices"]) == 1
        assert ask(c, "notify.latest", {"topics": ["session.wake"], "subjects": ["h:x/y"]})["notices"] == []
        assert ask(c, "harness.stream", {"harness": REF}) == {"kind": "error", "error": "harness not live"}
    s2 = standin(store(unknown=True))
    with s2.connect() as c:
        c.send_json(CONTROL)
        assert ask(c, "harness.ls", {}) == {"error": "unknown verb: harness.ls"}


def test_a_program_stream_ends_with_its_program_and_can_be_dropped(standin):
    s = standin(store(harnesses=[{"harness": REF, "program": ["sh", "-c", "echo hi; exec sleep 30"]}]))
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("harness.stream", 1, json.dumps({"harness": REF}))
        seed = c.read_reply()["payload"]
        assert (seed["kind"], seed["cols"], seed["rows"]) == ("seed", 80, 24)
        assert s.command("harness-drop") == "command harness-drop"
        with pytest.raises(Exception):
            while True:
                c.read_reply()
