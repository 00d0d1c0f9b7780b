"""What a session's shell is to the stand-in: its program knows its session
(VANTEL_SID), the history is what it printed, and a client typed at its
prompt calls as that session: its sends come from s:<sid> and reach the
session they name."""

import base64
import json
import os
import time

from conftest import WAIT
from test_pty_follow import b64, wait_text
from test_session_verbs import CONTROL, ask

A = "5e1f0c3a9b2d4e6f8a7c1b3d5f6e9a02"
B = "b8d24f6a1c9e4b7d93f05a2c6e8d1f47"


def shells(**config):
    sessions = [{"sid": sid, "name": sid[:4], "state": "live", "alive": True, "pty": True, "cols": 80, "rows": 24}
                for sid in (A, B)]
    return {"control": {"session.*": {"reply": dict(config, sessions=sessions)}, "message.*": {"reply": {}}},
            "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}}


def typed(c, sid, line):
    assert ask(c, "session.input", {"sid": sid, "bytes": b64(line.encode() + b"\r")}) == {"ok": True}


def history(c, sid, **page):
    reply = ask(c, "session.history", dict(page, sid=sid))
    if "raw" in reply:
        reply["raw"] = base64.b64decode(reply["raw"]).decode()
    if "lines" in reply:
        reply["lines"] = [base64.b64decode(l).decode() for l in reply["lines"]]
    return reply


def test_the_history_is_what_the_pty_printed_and_search_finds_it(standin):
    s = standin(shells(history_from="pty"))
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, A, "$ ")
        typed(c, A, 'echo "sid=$VANTEL_SID"; echo Findme-$((40+2))')
        wait_text(c, A, "Findme-42\n$ ")
        want = ['$ echo "sid=$VANTEL_SID"; echo Findme-$((40+2))', "sid=" + A, "Findme-42"]
        # The open prompt is no line yet: the ended ones are the history.
        assert history(c, A) == {"raw": "\n".join(want) + "\n", "total_lines": 3, "first_line": 0}
        assert history(c, A, from_line=1, max_lines=5) == {"lines": want[1:], "total_lines": 3, "first_line": 1}
        found = ask(c, "session.search", {"sid": A, "query": "findme"})
        assert [(m["line"], base64.b64decode(m["text"]).decode()) for m in found["matches"]] == [(2, "Findme-42")]
        assert [base64.b64decode(b).decode() for b in found["matches"][0]["before"]] == want[:2]
        # Each session has its own.
        assert history(c, B)["total_lines"] == 0


def test_without_history_from_the_lines_are_made(standin):
    s = standin(shells())
    with s.connect() as c:
        c.send_json(CONTROL)
        wait_text(c, A, "$ ")
        assert history(c, A, from_line=0, max_lines=2)["lines"] == [A + " line 0", A + " line 1"]


SEND = r"""
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
def frame(obj):
    data = json.dumps(obj).encode()
    s.sendall(struct.pack(">I", len(data)) + data)
def read():
    n = struct.unpack(">I", s.recv(4, socket.MSG_WAITALL))[0]
    return json.loads(s.recv(n, socket.MSG_WAITALL))
frame({"kind": "control"})
frame({"verb": "message.send", "id": 1, "payload": {"to": sys.argv[2], "body": "from the shell"}})
print(json.dumps(read()["payload"]), file=open(sys.argv[3] + ".part", "w"))
"""


def test_a_client_in_a_sessions_shell_sends_as_that_session_and_the_other_gets_it(standin, tmp_path):
    s = standin(shells())
    script, out = tmp_path / "send.py", str(tmp_path / "sent.json")
    script.write_text(SEND)
    with s.connect() as c, s.connect() as watch:
        c.send_json(CONTROL)
        watch.send_json(CONTROL)
        assert ask(watch, "message.watch", {"endpoint": "s:" + B}) == {"ok": True}
        wait_text(c, A, "$ ")
        typed(c, A, "/usr/bin/python3 %s %s s:%s %s && mv %s.part %s" % (script, s.socket_path, B, out, out, out))
        deadline = time.time() + WAIT
        while not os.path.exists(out):
            assert time.time() < deadline, "the shell's client got no answer"
            time.sleep(0.05)
        with open(out) as f:
            sent = json.load(f)
        assert sent["state"] == "queued"
        event = watch.read_reply()
        assert (event["verb"], event["payload"]["kind"]) == ("message", "message")
        msg = event["payload"]["message"]
        assert (msg["id"], msg["from"], msg["to"], msg["body"]) == (
            sent["id"], {"address": "s:" + A}, {"address": "s:" + B}, "from the shell")
        # Reached: delivered, in the other's inbox; a caller outside every
        # session is the configured endpoint and sees the whole store.
        assert ask(c, "message.status", {"id": sent["id"]})["state"] == "delivered"
        inbox = ask(c, "message.inbox")["messages"]
        assert [(e["message"]["id"], e["state"]) for e in inbox] == [(sent["id"], "delivered")]
        assert ask(c, "message.send", {"to": "s:" + B, "body": "x"})["state"] == "queued"
        event = watch.read_reply()
        assert event["payload"]["message"]["from"] == {"address": "d:laptop"}
