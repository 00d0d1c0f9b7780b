"""The listener: file modes, concurrent streams, shutdown, a bad scenario."""

import os
import signal
import stat
import subprocess
import time

from conftest import STANDIN, WAIT


def test_socket_is_0600_in_a_folder_made_0700_under_umask_000(standin, tmp_path):
    path = str(tmp_path / "a" / "b" / "ravudid.sock")
    s = standin({}, socket_path=path, umask=0)
    st = os.stat(path)
    assert stat.S_ISSOCK(st.st_mode)
    assert stat.S_IMODE(st.st_mode) == 0o600
    for folder in (tmp_path / "a", tmp_path / "a" / "b"):
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(s.log_path).st_mode) == 0o600
    # Nothing else was left in the folder (the socket is bound under another name first).
    assert os.listdir(tmp_path / "a" / "b") == ["ravudid.sock"]


def test_socket_mode_opens_the_socket_to_other_accounts(standin, tmp_path):
    path = str(tmp_path / "shared" / "ravudid.sock")
    standin({}, socket_path=path, umask=0o077, extra_args=["--socket-mode", "0666"])
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o666
    assert stat.S_IMODE(os.stat(tmp_path / "shared").st_mode) == 0o755


def serve_side_by_side(s, busy_id, idle_id):
    """Two streams at once: the first waits for a request while the second
    is served."""
    with s.connect() as idle, s.connect() as busy:
        idle.send_json('{"kind":"control"}')
        busy.send_json('{"kind":"control"}')
        busy.request("session.list", busy_id)
        assert busy.read_reply()["id"] == busy_id
        idle.request("session.list", idle_id)
        assert idle.read_reply()["id"] == idle_id


def test_streams_are_served_concurrently(standin):
    s = standin({"control": {"session.list": {"reply": {"sessions": []}}}})
    serve_side_by_side(s, 1, 5)


def test_streams_after_ended_ones_are_served_one_by_one_and_side_by_side(standin):
    # A thread whose stream ended serves the next: streams one after another,
    # then two at once (each on a thread of its own), then a stop with the
    # threads waiting for more.
    s = standin({"control": {"session.list": {"reply": {"sessions": []}}}})

    def closed():
        return sum(1 for e in s.log() if e.get("note") == "closed")

    for i in range(1, 4):
        with s.connect() as c:
            c.send_json('{"kind":"control"}')
            c.request("session.list", i)
            assert c.read_reply()["id"] == i
        wait_until(lambda: closed() == i)
    serve_side_by_side(s, 7, 8)
    wait_until(lambda: closed() == 5)
    s.proc.send_signal(signal.SIGTERM)
    assert s.stop() == 0
    # Each stream's own thread notes it, so the two at once may note theirs
    # in either order.
    accepted = [e["conn"] for e in s.log() if e.get("note") == "accepted"]
    assert accepted[:3] == [1, 2, 3] and sorted(accepted[3:]) == [4, 5]


def wait_until(cond):
    deadline = time.monotonic() + WAIT
    while not cond():
        assert time.monotonic() < deadline
        time.sleep(0.01)


def test_sigint_with_a_stream_open_exits_cleanly(standin):
    s = standin({})
    with s.connect() as c:
        c.send_json('{"kind":"control"}')
        s.proc.send_signal(signal.SIGINT)
        assert c.closed_by_peer()
        assert s.stop() == 0
    assert not os.path.exists(s.socket_path)


def test_bad_scenario_is_refused_at_start(tmp_path):
    scenario = tmp_path / "s.json"
    scenario.write_text('{"contrl": {}}')
    proc = subprocess.run(["/usr/bin/python3", STANDIN, "--socket", str(tmp_path / "x.sock"),
                           "--scenario", str(scenario)], capture_output=True, timeout=WAIT)
    assert proc.returncode == 2
    assert b"scenario has unknown keys contrl" in proc.stderr
    assert not (tmp_path / "x.sock").exists()
