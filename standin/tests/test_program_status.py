"""What a session's program reports of itself in its output (the OSC 7501
status and notify reports) is the session's listed attention, and every
open watch hears of it, whatever the chunks the report was printed in."""

import os
import sys

import pytest

from test_pty_follow import b64, wait_text
from test_session_verbs import CONTROL, ask, listed, wait_note, watching

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ravudid import programstatus  # noqa: E402

SID = "5e1f0c3a9b2d4e6f8a7c1b3d5f6e9a02"
SHELL = {"sid": SID, "name": "shell", "state": "live", "alive": True, "pty": True, "cols": 80, "rows": 24}


def scenario():
    return {"control": {"session.*": {"reply": {"sessions": [SHELL]}}},
            "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}}


def typed(c, line):
    assert ask(c, "session.input", {"sid": SID, "bytes": b64(line.encode() + b"\r")}) == {"ok": True}


# printf writes each report in pieces: two writes of the one sequence, split
# inside its prefix or its terminator, as output reaches the pty in chunks.
CASES = [
    ("notify=blocked.question", "printf '\\033]75'; sleep 0.2; printf '01;notify=blocked.question\\033\\\\'",
     {"kind": "question", "source": "program"}),
    ("notify=blocked.permission", "printf '\\033]7501;notify=blocked.permission\\033'; sleep 0.2; printf '\\\\'",
     {"kind": "permission", "source": "program"}),
    ("a status report with its message", "printf '\\033]7501;state=working:progress=40:app=make:msg=YnVpbGRpbmc=\\007'",
     {"kind": "working", "text": "building", "source": "program", "app": "make", "progress": 40}),
]


@pytest.mark.parametrize("what,line,want", CASES, ids=[c[0] for c in CASES])
def test_a_report_the_program_prints_is_listed_and_reaches_the_watch(standin, what, line, want):
    s = standin(scenario())
    with s.connect() as w, s.connect() as c:
        watching(s, w)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        wait_text(c, SID, "$ ")
        typed(c, line)
        event = w.read_reply()["payload"]
        assert (event["sid"], event["event"]) == (SID, "attention"), event
        since = event["attention"].pop("since")
        assert event["attention"] == want
        att = listed(c)[SID]["attention"]
        assert att == dict(want, since=since)

        # `vantel notify done` takes the question off: done is what it lists.
        typed(c, "printf '\\033]7501;notify=done\\033\\\\'")
        event = w.read_reply()["payload"]
        assert (event["event"], event["attention"]["kind"], event["attention"]["source"]) == \
            ("attention", "done", "program"), event
        assert listed(c)[SID]["attention"]["kind"] == "done"


def test_a_notify_code_that_raises_no_state_changes_nothing_and_clear_clears(standin):
    s = standin(scenario())
    with s.connect() as w, s.connect() as c:
        watching(s, w)
        wait_note(s, "watch started")
        c.send_json(CONTROL)
        wait_text(c, SID, "$ ")
        # review raises no state, a broken report is no report, another OSC
        # is a title: none of them is heard; the error after them is.
        typed(c, "printf '\\033]7501;notify=review\\033\\\\\\033]7501;state=done:key=\\033]2;t\\007"
                 "\\033]7501;notify=error\\033\\\\'")
        event = w.read_reply()["payload"]
        assert event["attention"]["kind"] == "error", event
        typed(c, "printf '\\033]7501;state=clear\\033\\\\'")
        assert w.read_reply()["payload"] == {"sid": SID, "event": "attention"}
        assert "attention" not in listed(c)[SID]


def test_the_scanner_holds_a_report_across_any_cut():
    seq = b"ab\x1b]7501;notify=blocked.question:ref=2025-03-01-login\x1b\\cd\x1b]7501;state=done\x07"
    for cut in range(len(seq) + 1):
        scan = programstatus.Scanner()
        found = scan.feed(seq[:cut]) + scan.feed(seq[cut:])
        assert [r.get("notify", {}).get("code") or r.get("state") for r in found] == ["blocked.question", "done"], cut
        assert found[0]["notify"]["ref"] == "2025-03-01-login"


def test_the_keeper_lists_the_record_that_outranks_the_others():
    k = programstatus.Keeper(clock=lambda: 7)
    k.note({"notify": {"code": "done"}})
    k.note({"state": "working", "id": "sub/build", "app": "make"})
    assert k.attention() == {"kind": "working", "since": 7, "source": "program", "app": "make"}
    k.note({"notify": {"code": "blocked.auth"}})  # blocked outranks, auth asks as a question
    assert k.attention()["kind"] == "question"
    k.note({"state": "clear", "id": ""})
    assert k.attention()["kind"] == "working"
    assert not k.note({"notify": {"code": "gate"}})
