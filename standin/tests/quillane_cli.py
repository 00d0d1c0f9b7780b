"""`quillane-cli` of the relay stand-in, run through its PATH wrapper with a
scenario of the test's own (or none)."""

import json
import os
import subprocess

from conftest import child_env

BIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "quillane", "bin")


def run_cli(tmp_path, scenario, args):
    env = child_env()
    env.pop("QUILLANE_STANDIN_SCENARIO", None)
    if scenario is not None:
        path = tmp_path / "scenario.json"
        path.write_text(json.dumps(scenario))
        env["QUILLANE_STANDIN_SCENARIO"] = str(path)
    return subprocess.run([os.path.join(BIN, "quillane-cli"), *args], env=env, capture_output=True, timeout=20)
