"""The exec verb: argv run without a terminal, output frames, the end frame, kills and modes."""

import base64
import json
import os
import sys
import time

import pytest

CONTROL = '{"kind":"control"}'
WAIT = 30


def run(c, argv, **extra):
    c.send_json(CONTROL)
    c.request("exec", 1, json.dumps(dict({"user": "alice", "argv": argv}, **extra)))
    out, err, frames = b"", b"", []
    while True:
        reply = c.read_reply()
        frames.append(reply)
        if reply["verb"] != "exec":
            return out, err, frames
        p = reply["payload"]
        if p["kind"] == "stdout":
            out += base64.b64decode(p["data"])
        elif p["kind"] == "stderr":
            err += base64.b64decode(p["data"])
        elif p["kind"] == "end":
            return out, err, frames


def test_the_command_streams_both_outputs_and_ends_with_its_status(standin):
    s = standin({})
    with s.connect() as c:
        out, err, frames = run(c, ["sh", "-c", "echo o; echo e >&2; exit 3"])
    assert (out, err) == (b"o\n", b"e\n")
    assert frames[-1] == {"verb": "exec", "id": 1, "payload": {"kind": "end", "exit_code": 3}}


def test_timeout_kills_the_command_and_ends_with_code_timeout(standin):
    s = standin({})
    with s.connect() as c:
        _, _, frames = run(c, ["sleep", "60"], timeout_ms=200)
    assert frames[-1]["payload"] == {"kind": "end", "code": "timeout"}


def pid_of_started(s):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        for e in s.log():
            if e.get("kind") == "note" and e["note"].startswith("exec started pid "):
                return int(e["note"].split()[-1])
        time.sleep(0.02)
    raise AssertionError("exec never started")


def gone(pid):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.02)
    return False


def test_closing_the_stream_kills_the_command(standin):
    s = standin({"exec": {"mode": "ignore_timeout"}})
    with s.connect() as c:
        c.send_json(CONTROL)
        c.request("exec", 1, json.dumps({"user": "alice", "argv": ["sleep", "60"], "timeout_ms": 100}))
        pid = pid_of_started(s)
    assert gone(pid)


@pytest.mark.parametrize("mode,want", [
    ({"mode": "killed"}, {"verb": "exec", "id": 1, "payload": {"kind": "end", "code": "killed"}}),
    ({"mode": "refuse", "code": "denied", "error": "no"},
     {"verb": "exec", "id": 1, "payload": {"kind": "end", "code": "denied", "error": "no"}}),
    ({"mode": "other_verb", "verb": "error"},
     {"verb": "error", "id": 1, "payload": {"ok": False, "error": "unknown verb: exec"}}),
])
def test_modes_answer_without_running_anything(standin, mode, want):
    s = standin({"exec": mode})
    with s.connect() as c:
        _, _, frames = run(c, ["true"])
    assert frames == [want]


def test_an_unknown_mode_is_refused():
    # The stand-in's folder, whatever folder pytest runs from.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from ravudid import scenario
    with pytest.raises(scenario.ScenarioError):
        scenario.Scenario({"exec": {"mode": "sometimes"}})
