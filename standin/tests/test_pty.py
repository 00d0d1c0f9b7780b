"""pty streams: real sessions behind terminal frames."""

import json
import struct
import time

WAIT = 20.0


def send_pty(c, ftype, payload=b""):
    c.send_raw(bytes([ftype]) + struct.pack(">I", len(payload)) + payload)


def read_pty(c):
    header = c._exact(5)
    (n,) = struct.unpack(">I", header[1:])
    return header[0], c._exact(n) if n else b""


def nothing_comes(c):
    """Whether the stream stays silent for a while (0.3 s)."""
    c.sock.settimeout(0.3)
    try:
        c.sock.recv(1)
    except OSError:
        return True
    return False


def attach(s, line):
    c = s.connect()
    c.send_json(json.dumps(line))
    return c


def read_until(c, want, types=(16, 17)):
    """Output bytes (replay and live) until `want` shows up; other frames are kept."""
    out = b""
    others = []
    deadline = time.time() + WAIT
    while want not in out:
        assert time.time() < deadline, out
        t, p = read_pty(c)
        if t in types:
            out += p[8:] if t == 16 else p
        else:
            others.append((t, p))
    return out, others


def test_input_reaches_the_shell_and_output_comes_back_live(standin):
    s = standin({"pty": {"history": ["ls"], "shell": {"kind": "shell", "name": "sh"}, "role": 1}})
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
        t, replay = read_pty(c)
        assert t == 16 and replay[:8] == b"\0" * 8  # "dev": offset prefix, from 0
        assert read_pty(c) == (20, b'["ls"]')
        assert read_pty(c) == (27, b'{"kind":"shell","name":"sh"}')
        assert read_pty(c) == (28, b"\x01")
        if b"$ " not in replay[8:]:
            read_until(c, b"$ ")  # the shell is ready
        send_pty(c, 1, b"echo h''i\r")
        out, _ = read_until(c, b"hi\r\n")
        assert b"\r\nhi\r\n" in out


def test_the_validated_pty_line_attaches(standin):
    s = standin()
    line = ('{"kind":"pty","sid":"s1","cols":80,"rows":24,"from_offset":10,"reattach_screens":5,'
            '"client_id":"abcdefgh","auto_write":true,"away":true,"hop_view":"main-1"}')
    with s.connect() as c:
        c.send_json(line)
        t, info = read_pty(c)
        assert t == 29 and json.loads(info)["offset"] <= 10
    (init,) = [e for e in s.log() if e["kind"] == "init"]
    assert "error" not in init


def test_resize_reaches_the_pty(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "r", "cols": 80, "rows": 24}) as c:
        send_pty(c, 2, struct.pack(">HH", 91, 33))
        send_pty(c, 1, b"stty size\r")
        out, _ = read_until(c, b"33 91")
        assert b"33 91" in out


def test_reattach_replays_only_what_was_missed(standin):
    s = standin({"daemon_version": "v0.1.22"})
    with attach(s, {"kind": "pty", "sid": "a", "cols": 80, "rows": 24}) as c:
        t, replay = read_pty(c)
        assert t == 16 and len(replay) < 8 or not replay.startswith(b"\0" * 8)  # old daemon: no prefix
        send_pty(c, 1, b"echo one''1\r")
        out, _ = read_until(c, b"one1\r\n")
        held = len(replay) + len(out)
    with attach(s, {"kind": "pty", "sid": "a", "cols": 80, "rows": 24}) as c:
        send_pty(c, 1, b"echo two''2\r")
        read_until(c, b"two2\r\n")
    with attach(s, {"kind": "pty", "sid": "a", "cols": 80, "rows": 24, "from_offset": held}) as c:
        t, info = read_pty(c)
        assert t == 29 and json.loads(info) == {"mode": "join", "offset": held}
        t, replay = read_pty(c)
        assert t == 16
        assert struct.unpack(">q", replay[:8])[0] == held
        assert b"one1" not in replay[8:] and b"two2" in replay[8:]


def test_skip_reattach_counts_the_lines_the_ring_dropped(standin):
    s = standin({"pty": {"ring_bytes": 4096}})
    before = int(time.time())
    with attach(s, {"kind": "pty", "sid": "a", "cols": 80, "rows": 24}) as c:
        read_pty(c)
        # 300 numbered lines of 20 bytes, well past the ring.
        send_pty(c, 1, b"i=0; while [ $i -lt 300 ]; do printf '%019d\\n' $i; i=$((i+1)); done; echo do''ne\r")
        read_until(c, b"done\r\n")
    with attach(s, {"kind": "pty", "sid": "a", "cols": 80, "rows": 24, "from_offset": 10}) as c:
        t, payload = read_pty(c)
        assert t == 29
        info = json.loads(payload)
        assert info["mode"] == "skip" and info["offset"] > 10
        assert info["rows"] == 24 and info["skipped_known"] is True
        # Everything from offset 10 to the ring's start: the echoed command
        # line's end and most of the numbers (each ends in CR LF on the pty).
        t, replay = read_pty(c)
        kept = replay[8:].count(b"\n")
        assert 300 - kept <= info["skipped_lines"] <= 302 - kept
        assert before <= info["gap_started_at"] <= int(time.time())


def stream_ends(s, sid, n):
    """The offsets the first n pty streams of sid ended at, once noted."""
    deadline = time.time() + WAIT
    while True:
        ends = [int(e["note"].split()[-1]) for e in s.log() if e.get("note", "").startswith("pty end sid %s " % sid)]
        if len(ends) >= n or time.time() > deadline:
            return ends[:n]
        time.sleep(0.05)


def test_an_offset_past_the_end_is_another_ptys_and_gets_the_screen_drawn_afresh(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "f", "cols": 80, "rows": 24}) as c:
        t, replay = read_pty(c)
        if b"$ " not in replay[8:]:
            read_until(c, b"$ ")
        send_pty(c, 1, b"echo fir''st\r")
        read_until(c, b"first\r\n$ ")
    (end,) = stream_ends(s, "f", 1)
    # A client that held more of another pty's output than this one wrote.
    held = end + 5000
    with attach(s, {"kind": "pty", "sid": "f", "cols": 80, "rows": 24, "from_offset": held}) as c:
        t, payload = read_pty(c)
        assert t == 29
        assert json.loads(payload) == {"mode": "resize", "offset": end, "cols": 80, "rows": 24}
        t, replay = read_pty(c)
        assert t == 16 and struct.unpack(">q", replay[:8])[0] == end
        # The whole screen from a line start, never a stretch cut mid-sequence.
        assert replay[8:].startswith(b"\x1b[?1049l\x1b[H\x1b[2J")
        assert b"\r\nfirst\x1b[0m\r\n$" in replay[8:]
        # Live output goes on from the drawing's offset: nothing twice.
        send_pty(c, 1, b"echo sec''ond\r")
        out, _ = read_until(c, b"second\r\n")
        assert b"first" not in out
    assert stream_ends(s, "f", 2)[-1] > end


def test_only_a_client_the_pty_served_joins_at_its_offset(standin):
    s = standin()
    line = {"kind": "pty", "sid": "g", "cols": 80, "rows": 24, "client_id": "p-0123456789abcdef"}
    with attach(s, line) as c:
        t, replay = read_pty(c)
        if b"$ " not in replay[8:]:
            read_until(c, b"$ ")
        send_pty(c, 1, b"echo fir''st\r")
        read_until(c, b"first\r\n$ ")
    (end,) = stream_ends(s, "g", 1)
    # The same client, from inside what it read: joined there.
    with attach(s, dict(line, from_offset=end - 3)) as c:
        t, payload = read_pty(c)
        assert t == 29 and json.loads(payload) == {"mode": "join", "offset": end - 3}
    # Another client's offset is another pty's, even inside this one's ring.
    with attach(s, dict(line, from_offset=end - 3, client_id="p-fedcba9876543210")) as c:
        t, payload = read_pty(c)
        assert t == 29 and json.loads(payload) == {"mode": "resize", "offset": end, "cols": 80, "rows": 24}
        t, replay = read_pty(c)
        assert t == 16 and replay[8:].startswith(b"\x1b[?1049l\x1b[H\x1b[2J")


def test_keepalive_repaint_release_and_blob_are_answered(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "k", "cols": 80, "rows": 24}) as c:
        read_pty(c)  # replay
        send_pty(c, 21, struct.pack(">Q", 7))
        _, others = read_until_type(c, 22)
        send_pty(c, 3, b"\x01\x00\x05a.png" + struct.pack(">I", 3))
        send_pty(c, 3, b"\x02abc")
        send_pty(c, 3, b"\x03")
        t, p = read_until_type(c, 19)
        assert json.loads(p) == {"ok": True}
        send_pty(c, 6)
        read_until_type(c, 25)
        send_pty(c, 7, b"\x01")
        read_until_type(c, 26)


def read_until_type(c, want):
    deadline = time.time() + WAIT
    while True:
        assert time.time() < deadline
        t, p = read_pty(c)
        if t == want:
            return t, p


def test_silent_after_n_frames(standin):
    s = standin({"pty": {"silent_after": 1}})
    with attach(s, {"kind": "pty", "sid": "q", "cols": 80, "rows": 24}) as c:
        assert read_pty(c)[0] == 16
        send_pty(c, 21, struct.pack(">Q", 0))
        # The note comes with the first frame held back (the keepalive's
        # answer, or the prompt before it); anything sent after that would
        # follow at once.
        deadline = time.time() + WAIT
        while "silent after 1 frames" not in [e.get("note") for e in s.log()]:
            assert time.time() < deadline
            time.sleep(0.02)
        assert nothing_comes(c)


def listed(s, req_id):
    with s.connect() as c:
        c.send_json('{"kind":"control"}')
        c.request("session.list", req_id)
        reply = json.loads(c.read_frame())
    return {r["sid"]: r for r in reply["payload"]["sessions"]}


def test_session_list_merges_each_pty_sessions_state_rows_and_output(standin):
    scripted = {"sessions": [{"sid": "s1", "name": "one", "state": "running", "rows": 5, "output_bytes": 0},
                             {"sid": "s2", "name": "two", "state": "running"}]}
    for control in ({"session.list": {"reply": scripted}}, {"session.*": {"reply": scripted}}):
        s = standin({"control": control})
        with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
            read_until(c, b"$ ")
            send_pty(c, 1, b"echo x''y\r")
            read_until(c, b"xy\r\n")
            live = listed(s, 1)
            assert live["s1"]["state"] == "live" and live["s1"]["rows"] == 24
            assert live["s1"]["output_bytes"] >= len(b"$ echo x''y\r\nxy\r\n")
            assert live["s1"]["name"] == "one"
            assert live["s2"] == scripted["sessions"][1]  # no pty session: as scripted
            send_pty(c, 2, struct.pack(">HH", 80, 30))
            send_pty(c, 1, b"exit\r")
            read_until_type(c, 18)
        ended = listed(s, 2)
        assert ended["s1"]["state"] == "exited" and ended["s1"]["rows"] == 30
        assert ended["s1"]["output_bytes"] >= live["s1"]["output_bytes"]
        s.stop()


def test_a_five_screen_repaint_carries_the_lines_above_the_screen_and_a_plain_one_does_not(standin):
    s = standin({"pty": {"ring_bytes": 1 << 16}})
    with attach(s, {"kind": "pty", "sid": "p", "cols": 80, "rows": 24}) as c:
        read_pty(c)  # replay
        send_pty(c, 1, b"i=0; while [ $i -lt 900 ]; do echo line-$i; i=$((i+1)); done; echo do''ne\r")
        read_until(c, b"\r\ndone\r\n$ ")
        send_pty(c, 6, b"\x01")
        _, five = read_until_type(c, 25)
        send_pty(c, 6)
        _, plain = read_until_type(c, 25)
    # The screen shows line-878 on; four screens of lines come above it.
    for answer in (five, plain):
        assert answer.startswith(b"\x1b[?1049l\x1b[H\x1b[2J")
        assert answer.endswith(b"line-899\x1b[0m\r\ndone\x1b[0m\r\n$\x1b[0m\x1b[24;3H\x1b[0m\x1b[?25h")
    assert b"?25lline-782\x1b[0m\r\n" in five and b"line-781" not in five
    assert b"?25lline-878\x1b[0m\r\n" in plain


def test_the_program_announces_bracketed_paste_live_on_every_attach(standin):
    for setting, announcement in (("on", b"\x1b[?2004h"), ("off", b"\x1b[?2004l")):
        s = standin({"pty": {"bracketed_paste": setting}})
        for _ in range(2):
            with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as c:
                t, replay = read_pty(c)
                assert t == 16
                # It comes after the replay, as live output.
                out, _ = read_until(c, announcement, types=(17,))
                assert announcement in out


def test_a_bracketed_paste_setting_other_than_on_or_off_is_refused(tmp_path):
    import subprocess
    from conftest import STANDIN
    path = tmp_path / "s.json"
    path.write_text('{"pty": {"bracketed_paste": "yes"}}')
    proc = subprocess.run(["/usr/bin/python3", STANDIN, "--socket", str(tmp_path / "x.sock"),
                           "--scenario", str(path)], capture_output=True, timeout=WAIT)
    assert proc.returncode == 2
    assert b"pty.bracketed_paste must be null" in proc.stderr


def test_a_stalled_stream_stops_in_the_middle_of_a_frame_and_a_new_one_is_served(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "st", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        s.command("pty-stall")
        # Whole frames sent before the stall, then the head of a live frame
        # announcing 64 bytes and 3 of them.
        while True:
            header = c._exact(5)
            (n,) = struct.unpack(">I", header[1:])
            if header[0] == 17 and n == 64:
                break
            c._exact(n)
        assert c._exact(3) == b"xxx"
        # Input is still read, and nothing more comes, not even a keepalive's answer.
        send_pty(c, 1, b"echo h''i\r")
        send_pty(c, 21, struct.pack(">Q", 1))
        assert nothing_comes(c)
        assert "pty stalled mid-frame" in [e.get("note") for e in s.log()]
    # A stream that attaches later is served as usual.
    with attach(s, {"kind": "pty", "sid": "st", "cols": 80, "rows": 24}) as c:
        read_until(c, b"hi")


def test_a_stream_told_to_stall_in_its_replay_stops_there_and_the_next_is_served(standin):
    s = standin()
    s.command("pty-stall replay")
    with attach(s, {"kind": "pty", "sid": "sr", "cols": 80, "rows": 24}) as c:
        # Frames before the replay, then the head of the replay and 3 bytes of it.
        while True:
            header = c._exact(5)
            (n,) = struct.unpack(">I", header[1:])
            if header[0] == 16:
                break
            c._exact(n)
        assert n > 3
        c._exact(3)
        send_pty(c, 21, struct.pack(">Q", 1))
        assert nothing_comes(c)
        assert "pty stalled mid-frame" in [e.get("note") for e in s.log()]
    # Only the next stream stalls.
    with attach(s, {"kind": "pty", "sid": "sr", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")


def test_mute_leaves_the_stream_open_and_silent_and_pings_are_noted(standin):
    s = standin()
    with attach(s, {"kind": "pty", "sid": "m", "cols": 80, "rows": 24}) as c:
        read_until(c, b"$ ")
        send_pty(c, 21, struct.pack(">Q", 3))
        read_until_type(c, 22)
        assert "ping 3" in [e.get("note") for e in s.log()]
        assert s.command("mute m") == "command mute m"
        # Input still reaches the shell and pings are read, but nothing comes
        # back: no output, no answer.
        send_pty(c, 1, b"echo mu''ted\r")
        send_pty(c, 21, struct.pack(">Q", 4))
        deadline = time.time() + WAIT
        while "ping 4" not in [e.get("note") for e in s.log()]:
            assert time.time() < deadline
            time.sleep(0.02)
        assert nothing_comes(c)
    assert s.command("mute nosuch").endswith("failed: no pty stream of nosuch")
    # A stream that attaches later is served as usual, the muted output included.
    with attach(s, {"kind": "pty", "sid": "m", "cols": 80, "rows": 24}) as c:
        read_until(c, b"muted")
