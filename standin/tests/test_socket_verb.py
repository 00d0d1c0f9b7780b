"""The `socket` verb: each scripted answer, and verbs the stand-in does not know."""

import json
import subprocess

import pytest

from conftest import STANDIN, WAIT

SOCK = "/run/x/ravudid.sock"


def run(tmp_path, argv, scenario=None):
    cmd = ["/usr/bin/python3", STANDIN] + argv
    if scenario is not None:
        path = tmp_path / "scenario.json"
        path.write_text(json.dumps(scenario))
        cmd += ["--scenario", str(path)]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=WAIT)


@pytest.mark.parametrize("mode, status, out, err", [
    (None, 0, SOCK + "\n", ""),
    ("path", 0, SOCK + "\n", ""),
    ("two_lines", 0, SOCK + "\n" + SOCK + ".old\n", ""),
    ("relative", 0, "ravudid.sock\n", ""),
    ("empty", 0, "", ""),
    ("unknown_command", 1, "", 'ravudid: unknown command "socket"\n'),
])
def test_answers(tmp_path, mode, status, out, err):
    scenario = {} if mode is None else {"socket_verb": mode}
    r = run(tmp_path, ["socket", "--socket", SOCK], scenario)
    assert (r.returncode, r.stdout, r.stderr) == (status, out, err)


def test_without_a_scenario_prints_the_path(tmp_path):
    r = run(tmp_path, ["socket", "--socket", SOCK])
    assert (r.returncode, r.stdout) == (0, SOCK + "\n")


def test_a_bad_mode_is_refused(tmp_path):
    r = run(tmp_path, ["socket", "--socket", SOCK], {"socket_verb": "twolines"})
    assert r.returncode == 2
    assert "socket_verb" in r.stderr


def test_another_verb_is_unknown(tmp_path):
    r = run(tmp_path, ["sockets"])
    assert (r.returncode, r.stdout) == (1, "")
    assert "unknown command sockets" in r.stderr
