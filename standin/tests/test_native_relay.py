"""The native relay of a pty stream ("pty": {"native_relay": true}): the
client gets what the Python path sends for the same input."""

import json
import os
import struct
import time

import pytest

from conftest import StandIn
from test_pty import attach, read_pty, send_pty, stream_ends

WAIT = 20.0
RELAY = os.environ.get("VANTEL_PTY_RELAY", "")

pytestmark = pytest.mark.skipif(not RELAY, reason="VANTEL_PTY_RELAY names no built relay")


def scenario(native):
    return {"pty": {"history": ["ls"], "role": 1, "native_relay": native}}


def take(c, got):
    """Reads one frame into got, output (replay and live) merged into one
    ("out", bytes) entry with the output before it."""
    t, p = read_pty(c)
    if t not in (16, 17):
        got.append((t, p))
        return
    assert len(p) <= 32 * 1024 + (8 if t == 16 else 0)
    p = p[8:] if t == 16 else p
    if got and got[-1][0] == "out":
        got[-1] = ("out", got[-1][1] + p)
    else:
        got.append(("out", p))


def read_past(c, marker, got):
    """Frames into got until the output holds marker."""
    deadline = time.time() + WAIT
    while marker not in b"".join(p for t, p in got if t == "out"):
        assert time.time() < deadline, got
        take(c, got)


def read_type(c, want, got):
    """Frames into got up to one of type want."""
    deadline = time.time() + WAIT
    while not got or got[-1][0] != want:
        assert time.time() < deadline, got
        take(c, got)


# Each step: what the client sends, and what it then reads up to.
STEPS = [
    ("input", b"echo on''e\r", b"one\r\n$ "),
    ("frame", (21, struct.pack(">Q", 7)), 22),
    # Past one live frame's 32 KiB.
    ("input", b"i=0; while [ $i -lt 1500 ]; do echo line-$i-abcdefghijklmnopqrstuvwxyz; i=$((i+1)); done; "
              b"echo do''ne\r", b"done\r\n$ "),
    ("frame", (2, struct.pack(">HH", 91, 33)), None),
    ("input", b"stty size\r", b"33 91\r\n$ "),
    ("frame", (6, b""), 25),
    ("input", b"echo tw''o\r", b"two\r\n$ "),
    ("frame", (6, b"\x01"), 25),
    ("frame", (7, b"\x01"), 26),
]


def run_steps(s, sid):
    """What the client read for the steps, frame by frame (live output
    merged), after the opening (its output and other frames apart: where the
    prompt comes among them is the shell's timing); and the output's length
    in all."""
    opening, got = [], []
    with attach(s, {"kind": "pty", "sid": sid, "cols": 80, "rows": 24}) as c:
        read_type(c, 28, opening)  # the replay, history and role
        read_past(c, b"$ ", opening)
        for kind, sent, until in STEPS:
            if kind == "input":
                send_pty(c, 1, sent)
                read_past(c, until, got)
            else:
                send_pty(c, *sent)
                if until is not None:
                    read_type(c, until, got)
    out = b"".join(p for t, p in opening if t == "out")
    total = len(out) + sum(len(p) for t, p in got if t == "out")
    return (out, [f for f in opening if f[0] != "out"], got), total


def test_the_client_reads_what_the_python_path_sends(tmp_path):
    ran = {}
    for native in (False, True):
        folder = tmp_path / ("native" if native else "python")
        folder.mkdir()
        s = StandIn(folder, scenario(native))
        try:
            got, total = run_steps(s, "n")
            # The stream ends at the offset of all the output it was sent.
            assert stream_ends(s, "n", 1) == [total]
            log = s.log()
        finally:
            assert s.stop() == 0
        relayed = [e["note"] for e in log if e.get("note", "").startswith("pty relay ")]
        logged_live = b"".join(e.get("raw", "").encode() for e in log
                               if e.get("dir") == "out" and e.get("raw", "").startswith("\x11"))
        ran[native] = got
        if native:
            # Handed over after the opening frames and again after each frame
            # the relay does not serve (resize, two repaints, release).
            assert len(relayed) >= 5, relayed
            assert relayed[-1].endswith("ended: closed, offset %d" % total), relayed
            # Nothing is logged per chunk: no relayed live frame is in the log.
            assert b"line-1499" not in logged_live
        else:
            assert relayed == [] and b"line-1499" in logged_live
    assert ran[True] == ran[False]


def test_a_second_stream_gets_the_relayed_output_and_both_go_on(standin):
    s = standin(scenario(True))
    with attach(s, {"kind": "pty", "sid": "two", "cols": 80, "rows": 24}) as a:
        first = []
        read_past(a, b"$ ", first)
        send_pty(a, 1, b"echo rel''ayed\r")
        read_past(a, b"relayed\r\n$ ", first)
        with attach(s, {"kind": "pty", "sid": "two", "cols": 80, "rows": 24}) as b:
            t, replay = read_pty(b)
            assert t == 16 and b"relayed\r\n$ " in replay[8:]
            send_pty(b, 1, b"echo bo''th\r")
            for c in (a, b):
                read_past(c, b"both\r\n$ ", [])
            # A command's frame on a relayed stream goes out after its output.
        send_pty(a, 1, b"echo al''one\r")
        read_past(a, b"alone\r\n$ ", [])
        assert s.command("close two gone") == "command close two gone"
        got = []
        read_type(a, 18, got)
        assert json.loads(got[-1][1]) == {"reason": "gone"}


@pytest.mark.parametrize("native", [False, True])
def test_the_shell_exiting_closes_the_stream(standin, native):
    s = standin(scenario(native))
    with attach(s, {"kind": "pty", "sid": "x", "cols": 80, "rows": 24}) as c:
        got = []
        read_past(c, b"$ ", got)
        send_pty(c, 1, b"exit\r")
        read_type(c, 18, got)
        assert json.loads(got[-1][1]) == {"reason": "shell exited"}


@pytest.mark.parametrize("value, env, error", [
    ('"yes"', RELAY, b"pty.native_relay must be true or false"),
    ("true", "/nonexistent/pty_relay", b"pty.native_relay needs the built relay named by $VANTEL_PTY_RELAY"),
])
def test_a_native_relay_setting_the_stand_in_cannot_serve_is_refused(tmp_path, value, env, error):
    import subprocess
    from conftest import STANDIN, child_env
    path = tmp_path / "s.json"
    path.write_text('{"pty": {"native_relay": %s}}' % value)
    proc = subprocess.run(["/usr/bin/python3", STANDIN, "--socket", str(tmp_path / "x.sock"),
                           "--scenario", str(path)], capture_output=True, timeout=WAIT,
                          env=child_env(VANTEL_PTY_RELAY=env))
    assert proc.returncode == 2
    assert error in proc.stderr
