"""The trell stand-in: call shapes, logging, scripted answers and failures."""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest

BIN = os.path.join(os.path.dirname(__file__), "..", "trell", "bin", "trell")


def run(tmp_path, args, script=None):
    env = dict(os.environ)
    env["TRELL_STANDIN_LOG"] = str(tmp_path / "trell.log")
    if script is not None:
        p = tmp_path / "script.json"
        p.write_text(json.dumps(script))
        env["TRELL_STANDIN_SCRIPT"] = str(p)
    return subprocess.run([BIN] + args, env=env, capture_output=True, text=True, check=False)


def logged(tmp_path):
    with open(tmp_path / "trell.log", encoding="utf-8") as f:
        return [json.loads(line) for line in f]


@pytest.mark.parametrize(
    "describe,want",
    [
        (None, {"window_id": "w1"}),
        ({"block": {"window_id": "w2"}}, {"block": {"window_id": "w2"}}),
        ({"window": {"id": "w3"}}, {"window": {"id": "w3"}}),
        ({}, {}),
    ],
)
def test_describe_block_answers_the_scripted_record(tmp_path, describe, want):
    script = {} if describe is None else {"describe": describe}
    r = run(tmp_path, ["api", "call", "-s", "S1", "session.describe_block", '{"block_id":"b1"}'], script)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == want
    entry = logged(tmp_path)[0]
    assert entry["session"] == "S1"
    assert entry["method"] == "session.describe_block"
    assert entry["payload"] == {"block_id": "b1"}


def test_server_flag_and_other_methods(tmp_path):
    r = run(tmp_path, ["-S", "unix:///x.sock", "api", "call", "-s", "S", "session.close_window",
                       '{"window_id":"w1"}'])
    assert r.returncode == 0
    assert json.loads(r.stdout) == {}
    assert logged(tmp_path)[0]["server"] == "unix:///x.sock"


def test_scripted_failure(tmp_path):
    script = {"fail": {"method": "session.close_window", "stderr": "no such window\nmore\n", "code": 3}}
    r = run(tmp_path, ["api", "call", "-s", "S", "session.close_window", "{}"], script)
    assert r.returncode == 3
    assert r.stderr.startswith("no such window")
    ok = run(tmp_path, ["api", "call", "-s", "S", "session.resize_layer", "{}"], script)
    assert ok.returncode == 0


def test_api_list(tmp_path):
    r = run(tmp_path, ["api", "list", "--json"], {"methods": ["session.view"]})
    assert json.loads(r.stdout) == {"methods": [{"name": "session.view"}]}


def test_api_list_array_form_and_methods_per_server(tmp_path):
    script = {"methods": ["a"], "servers": {"unix:///v.sock": {"methods": ["b"], "list_form": "array"}}}
    r = run(tmp_path, ["api", "list", "--json"], script)
    assert json.loads(r.stdout) == {"methods": [{"name": "a"}]}
    r = run(tmp_path, ["-S", "unix:///v.sock", "api", "list", "--json"], script)
    assert json.loads(r.stdout) == [{"name": "b"}]


def test_api_list_of_a_server_without_listener_exits_4(tmp_path):
    r = run(tmp_path, ["-S", "unix://" + str(tmp_path / "none.sock"), "api", "list", "--json"], {})
    assert r.returncode == 4
    assert "no server listening" in r.stderr


@pytest.mark.parametrize(
    "new_layer,want",
    [
        (None, {"layer_id": "L1", "block_id": "lb1"}),
        ({"id": "X", "block_id": "lb"}, {"id": "X", "block_id": "lb"}),
        ({}, {}),
    ],
)
def test_new_layer_answers(tmp_path, new_layer, want):
    script = {} if new_layer is None else {"new_layer": new_layer}
    r = run(tmp_path, ["api", "call", "-s", "S", "session.new_layer", '{"block_id":"b1"}'], script)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == want


def test_layers_count_per_server(tmp_path):
    for server, want in (("", "L1"), ("", "L2"), ("unix:///o.sock", "L1")):
        pre = ["-S", server] if server else []
        r = run(tmp_path, pre + ["api", "call", "-s", "S", "session.new_layer", "{}"], {})
        assert json.loads(r.stdout)["layer_id"] == want


def test_focus_block_of_a_gone_block_exits_3(tmp_path):
    script = {"gone": ["lb1"]}
    r = run(tmp_path, ["api", "call", "-s", "S", "session.focus_block", '{"block_id":"lb1"}'], script)
    assert r.returncode == 3
    r = run(tmp_path, ["api", "call", "-s", "S", "session.focus_block", '{"block_id":"b1"}'], script)
    assert r.returncode == 0


def test_target_resolve_without_session_and_autostart(tmp_path):
    resolve = {"results": [{"status": "resolved", "target": {"session_id": "s9", "block_id": "b1"}}]}
    r = run(tmp_path, ["api", "call", "--autostart=false", "target.resolve", '{"kinds":["block"],"queries":["b1"]}'],
            {"resolve": resolve})
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == resolve
    entry = logged(tmp_path)[0]
    assert entry["autostart"] is False
    assert entry["session"] is None


def test_session_view_answers_the_script(tmp_path):
    view = {"windows": [{"window_id": "w1"}]}
    r = run(tmp_path, ["api", "call", "-s", "S", "session.view", "{}"], {"view": view})
    assert json.loads(r.stdout) == view


@pytest.mark.parametrize("code", [2, 3, 4, 130])
def test_faults_per_method(tmp_path, code):
    script = {"faults": {"session.view": {"code": code, "stderr": "broke\n"}}}
    r = run(tmp_path, ["api", "call", "-s", "S", "session.view", "{}"], script)
    assert r.returncode == code
    assert r.stderr == "broke\n"
    assert run(tmp_path, ["api", "call", "-s", "S", "session.new_layer", "{}"], script).returncode == 0


def test_calls_log_their_environment(tmp_path, monkeypatch):
    monkeypatch.setenv("TRELL_BLOCK", "b1")
    monkeypatch.setenv("VANTEL_TRELL_REASON", "why")
    monkeypatch.setenv("OSC7577_TOKEN", "t" * 22)
    monkeypatch.setenv("HOME_OTHER", "x")
    run(tmp_path, ["api", "call", "-s", "S", "session.view", "{}"])
    env = logged(tmp_path)[0]["env"]
    assert env["TRELL_BLOCK"] == "b1"
    assert env["VANTEL_TRELL_REASON"] == "why"
    assert env["OSC7577_TOKEN"] == "t" * 22
    assert "HOME_OTHER" not in env
    assert not any(k.startswith("TRELL_STANDIN_") for k in env)


def test_server_run_answers_while_it_runs(tmp_path):
    sock = tmp_path / "v.sock"
    env = dict(os.environ)
    env["TRELL_STANDIN_LOG"] = str(tmp_path / "trell.log")
    server = subprocess.Popen(
        [BIN, "server", "run", "--listen", "unix://" + str(sock), "--state-dir", str(tmp_path / "v"), "--json"],
        env=env, stdout=subprocess.PIPE, text=True)
    try:
        assert "listening on unix://" in server.stdout.readline()
        started = logged(tmp_path)[0]
        assert started["method"] == "server.run"
        assert started["pid"] == server.pid
        assert (tmp_path / "v").is_dir()
        r = run(tmp_path, ["-S", "unix://" + str(sock), "api", "list", "--json"])
        assert r.returncode == 0, r.stderr
    finally:
        server.terminate()
        server.wait(timeout=10)
    r = run(tmp_path, ["-S", "unix://" + str(sock), "api", "list", "--json"])
    assert r.returncode == 4


def test_server_run_ends_when_its_socket_is_gone(tmp_path):
    sock = tmp_path / "v.sock"
    env = dict(os.environ)
    env["TRELL_STANDIN_LOG"] = str(tmp_path / "trell.log")
    server = subprocess.Popen(
        [BIN, "server", "run", "--listen", "unix://" + str(sock), "--state-dir", str(tmp_path / "v")],
        env=env, stdout=subprocess.PIPE, text=True)
    try:
        server.stdout.readline()
        os.unlink(sock)
        assert server.wait(timeout=10) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def test_ls_new_and_run(tmp_path):
    r = run(tmp_path, ["ls", "--json"], {"ls": {"sessions": [{"session_id": "g1", "label": "alice"}]}})
    assert json.loads(r.stdout) == {"sessions": [{"session_id": "g1", "label": "alice"}]}
    assert run(tmp_path, ["ls", "--json"], {}).stdout.strip() == '{"sessions": []}'
    r = run(tmp_path, ["new", "alice@lab", "--shell=none", "--json", "--", "/bin/vantel", "x"], {})
    assert json.loads(r.stdout) == {"session_id": "g1", "window_id": "nw1", "block_ids": ["nb1"]}
    r = run(tmp_path, ["run", "-s", "g7", "--focus=false", "--shell=none", "--json", "--", "cmd"], {})
    assert json.loads(r.stdout) == {"session_id": "g7", "window_id": "nw2", "block_ids": ["nb2"]}
    calls = [c for c in logged(tmp_path) if c["method"] in ("new", "run")]
    assert calls[0]["command"] == ["/bin/vantel", "x"] and calls[0]["focus"]
    assert calls[1]["session"] == "g7" and not calls[1]["focus"]
    r = run(tmp_path, ["run", "-s", "g7", "--json", "--", "cmd"], {"faults": {"run": {"code": 1, "stderr": "no\n"}}})
    assert r.returncode == 1 and r.stderr == "no\n"


def test_session_view_per_session(tmp_path):
    script = {"view": {"label": "any"}, "views": {"g1": {"label": "one"}, "gone": None}}
    assert json.loads(run(tmp_path, ["api", "call", "-s", "g1", "session.view", "{}"], script).stdout) == {"label": "one"}
    assert json.loads(run(tmp_path, ["api", "call", "-s", "g2", "session.view", "{}"], script).stdout) == {"label": "any"}
    assert run(tmp_path, ["api", "call", "-s", "gone", "session.view", "{}"], script).returncode == 3


def view_blocks(tmp_path, script, session):
    r = run(tmp_path, ["api", "call", "-s", session, "session.view", "{}"], script)
    assert r.returncode == 0, r.stderr
    return [(w["window_id"], b["block_id"], b.get("label", ""))
            for w in json.loads(r.stdout).get("windows", []) for layer in w["layers"] for b in layer["blocks"]]


@pytest.mark.parametrize("appear,shown", [(None, False), (0, True), (600, False)])
def test_an_opened_block_appears_in_its_group_after_the_delay(tmp_path, appear, shown):
    script = {"views": {"g2": {"windows": [{"window_id": "w1", "layers": [{"blocks": [{"block_id": "b1"}]}]}]}}}
    if appear is not None:
        script["appear"] = appear
    assert run(tmp_path, ["run", "-s", "g2", "--shell=none", "--json", "--", "cmd"], script).returncode == 0
    run(tmp_path, ["api", "call", "-s", "g2", "session.set_block_label", '{"block_id":"nb1","label":"vantel:k:u:s"}'],
        script)
    blocks = view_blocks(tmp_path, script, "g2")
    assert blocks == [("w1", "b1", "")] + ([("nw1", "nb1", "vantel:k:u:s")] if shown else [])
    assert view_blocks(tmp_path, script, "g3") == [], "only in its own group"


def test_closing_an_opened_block_or_its_window_or_group_hides_it(tmp_path):
    script = {"appear": 0}
    for args in (["run", "-s", "g2", "--json", "--", "a"], ["run", "-s", "g2", "--json", "--", "b"],
                 ["new", "t", "--json", "--", "c"]):
        assert run(tmp_path, args, script).returncode == 0
    assert [b for _, b, _ in view_blocks(tmp_path, script, "g2")] == ["nb1", "nb2"]
    assert [b for _, b, _ in view_blocks(tmp_path, script, "g3")] == ["nb3"]
    run(tmp_path, ["api", "call", "-s", "g2", "block.close", '{"block_id":"nb1"}'], script)
    run(tmp_path, ["api", "call", "-s", "g2", "session.close_window", '{"window_id":"nw2"}'], script)
    run(tmp_path, ["api", "call", "-s", "g3", "session.destroy", "{}"], script)
    assert view_blocks(tmp_path, script, "g2") == []
    assert view_blocks(tmp_path, script, "g3") == []


def test_a_failing_run_opens_nothing(tmp_path):
    script = {"appear": 0, "faults": {"run": {"code": 1}}}
    assert run(tmp_path, ["run", "-s", "g2", "--json", "--", "a"], script).returncode == 1
    assert view_blocks(tmp_path, script, "g2") == []


@pytest.mark.parametrize("hangup", [True, False])
def test_closing_a_block_hangs_up_on_its_labeller(tmp_path, hangup):
    """The labeller is the stand-in's parent: a shell that labels b1 and waits."""
    script = {"hangup": hangup}
    p = tmp_path / "script.json"
    p.write_text(json.dumps(script))
    env = dict(os.environ, TRELL_STANDIN_LOG=str(tmp_path / "trell.log"), TRELL_STANDIN_SCRIPT=str(p))
    labelled = tmp_path / "labelled"
    labeller = subprocess.Popen(
        ["/bin/sh", "-c", '"$0" api call -s g1 session.set_block_label \'{"block_id":"b1","label":"x"}\'; '
                          ': > "$1"; exec sleep 60', BIN, str(labelled)], env=env)
    try:
        deadline = time.monotonic() + 30
        while not labelled.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert labelled.exists()
        r = subprocess.run([BIN, "api", "call", "-s", "g1", "block.close", '{"block_id":"b1"}'], env=env,
                           capture_output=True, text=True, check=False)
        assert r.returncode == 0, r.stderr
        if hangup:
            assert labeller.wait(timeout=30) == -signal.SIGHUP
        else:
            with pytest.raises(subprocess.TimeoutExpired):
                labeller.wait(timeout=0.5)
    finally:
        if labeller.poll() is None:
            labeller.kill()
            labeller.wait()


@pytest.fixture
def tmux(tmp_path):
    """A private tmux server and the $TMUX that names it."""
    if shutil.which("tmux") is None:
        pytest.skip("no tmux")
    name = "trell-standin-%d" % os.getpid()
    base = ["tmux", "-L", name, "-f", "/dev/null"]
    subprocess.run(base + ["new-session", "-d", "sleep", "600"], check=True)
    try:
        path = subprocess.run(base + ["display-message", "-p", "#{socket_path}"], check=True, capture_output=True,
                              text=True).stdout.strip()
        yield base, "%s,0,0" % path
    finally:
        subprocess.run(base + ["kill-server"], check=False)


def test_run_starts_the_command_in_a_tmux_window_of_the_new_block(tmp_path, tmux):
    base, tmux_env = tmux
    script = tmp_path / "script.json"
    script.write_text(json.dumps({"window": True}))
    env = dict(os.environ, TRELL_STANDIN_LOG=str(tmp_path / "trell.log"), TRELL_STANDIN_SCRIPT=str(script),
               TMUX=tmux_env, TRELL_BLOCK="b1", TRELL_SESSION="g1", KEPT="yes")
    out = tmp_path / "env"
    cmd = ["/bin/sh", "-c", 'echo "$TRELL_BLOCK $TRELL_SESSION $KEPT ${TRELL_SERVER-none}" > "$0"; exec sleep 600',
           str(out)]
    r = subprocess.run([BIN, "run", "-s", "g2", "--shell=none", "--json", "--"] + cmd, env=env, capture_output=True,
                       text=True, check=False)
    assert r.returncode == 0, r.stderr
    window = logged(tmp_path)[0]["window"]
    deadline = time.monotonic() + 30
    while not out.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert out.read_text() == "nb1 g2 yes none\n"
    windows = subprocess.run(base + ["list-windows", "-a", "-F", "#{window_id}"], capture_output=True, text=True,
                             check=True).stdout.split()
    assert window["id"] in windows
    r = subprocess.run([BIN, "api", "call", "-s", "g2", "block.close", '{"block_id":"nb1"}'], env=env,
                       capture_output=True, text=True, check=False)
    assert r.returncode == 0, r.stderr
    windows = subprocess.run(base + ["list-windows", "-a", "-F", "#{window_id}"], capture_output=True, text=True,
                             check=True).stdout.split()
    assert window["id"] not in windows
