"""`quillane-cli relays probe --json [--socket S]` of the relay stand-in, run
through its PATH wrapper."""

import json
import os
import subprocess

from conftest import child_env
from quillane_cli import BIN, run_cli

REPORT = {"relays": [
    {"id": "gw1/r1", "state": "ok", "latency": "12ms"},
    {"id": "gw1/r2", "state": "ok", "latency": "3ms", "total_latency": "4.5ms"},
    {"id": "r3", "state": "error", "err": "dial: refused"},
]}


def probe(tmp_path, scenario, *extra):
    return run_cli(tmp_path, scenario, ("relays", "probe", "--json", *extra))


def test_the_report_with_a_latency_per_relay(tmp_path):
    r = probe(tmp_path, {"probe": {"report": REPORT}})
    assert r.returncode == 0
    assert json.loads(r.stdout) == REPORT
    assert probe(tmp_path, None).stdout == b'{"relays": []}\n'


def test_modes_of_the_run_without_the_socket(tmp_path):
    r = probe(tmp_path, {"probe": {"report": REPORT, "mode": "blank_lines"}})
    assert r.stdout.startswith(b"\n\n{") and json.loads(r.stdout) == REPORT
    r = probe(tmp_path, {"probe": {"mode": "plain"}})
    assert (r.returncode, r.stdout) == (0, b"not json\n")
    r = probe(tmp_path, {"probe": {"mode": "fail"}})
    assert r.returncode == 1
    assert r.stderr.decode().splitlines() == ["probe: no relay answered", "see the relay log for more"]


def test_the_run_with_the_socket_refuses_unless_told(tmp_path):
    r = probe(tmp_path, {"probe": {"report": REPORT}}, "--socket", "/s")
    assert (r.returncode, r.stderr) == (2, b"unknown flag: --socket\n")
    r = probe(tmp_path, {"probe": {"report": REPORT, "socket_mode": "ok"}}, "--socket", "/s")
    assert r.returncode == 0 and json.loads(r.stdout) == REPORT


def test_a_held_probe_answers_once_its_file_exists(tmp_path):
    scenario = tmp_path / "scenario.json"
    scenario.write_text(json.dumps({"probe": {"report": REPORT, "hold_until": "go"}}))
    env = child_env()
    env["QUILLANE_STANDIN_SCENARIO"] = str(scenario)
    p = subprocess.Popen([os.path.join(BIN, "quillane-cli"), "relays", "probe", "--json"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert p.poll() is None
        (tmp_path / "go").write_text("")
        out, _ = p.communicate(timeout=20)
    finally:
        p.kill()
    assert p.returncode == 0 and json.loads(out) == REPORT


def test_other_words_are_usage(tmp_path):
    assert run_cli(tmp_path, None, ("relays", "probe")).returncode == 2
