"""The trell stand-in: call shapes, logging, scripted answers and failures."""

import json
import os
import subprocess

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
