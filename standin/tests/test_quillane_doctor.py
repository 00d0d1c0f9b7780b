"""`quillane-cli doctor [--fix] [--yes]` of the relay stand-in, run through its PATH wrapper."""

import json
import os

from quillane_cli import run_cli


def run(tmp_path, scenario, args=("doctor",)):
    return run_cli(tmp_path, scenario, args)


def test_default_report_passes(tmp_path):
    r = run(tmp_path, None)
    assert (r.returncode, r.stdout.decode()) == (0, "✓ relay program ok\n")


def test_scripted_lines_stderr_and_exit(tmp_path):
    r = run(tmp_path, {"doctor": {"lines": ["✓ a", "  ✗ b"], "stderr": "warn\n", "exit": 1}})
    assert (r.returncode, r.stdout.decode(), r.stderr.decode()) == (1, "✓ a\n  ✗ b\n", "warn\n")


def test_fix_exit_applies_under_fix_only(tmp_path):
    scenario = {"doctor": {"exit": 0, "fix_exit": 4}}
    assert run(tmp_path, scenario).returncode == 0
    assert run(tmp_path, scenario, ("doctor", "--fix", "--yes")).returncode == 4


def test_unknown_command_mode(tmp_path):
    r = run(tmp_path, {"doctor": {"unknown_command": True}})
    assert r.returncode == 2 and b"unknown command" in r.stderr and r.stdout == b""


def test_arguments_are_logged_and_checked(tmp_path):
    log = tmp_path / "doctor.log"
    scenario = {"doctor": {"log": str(log)}}
    assert run(tmp_path, scenario, ("doctor", "--fix", "--yes")).returncode == 0
    assert run(tmp_path, scenario, ("doctor", "--frob")).returncode == 2
    lines = [json.loads(line) for line in log.read_text().splitlines()]
    assert lines == [{"argv": ["--fix", "--yes"]}, {"argv": ["--frob"]}]


def test_status_error_and_undecodable_modes():
    # Imported here: the daemon helpers live with the daemon's own tests.
    import tempfile
    import shutil
    from test_quillane import start, stop, request, read_frame

    for status, check in (
        ({"error": "gateway binding missing"},
         lambda body: json.loads(body) == {"ok": False, "error": "gateway binding missing"}),
        ({"non_json": "not a record"}, lambda body: body == b"not a record"),
    ):
        home = tempfile.mkdtemp(dir="/tmp")
        sock = os.path.join(home, "t.sock")
        proc, _ = start("quillane-cli", home, {"status": status}, sock)
        try:
            s = request(sock, {"op": "status"})
            body = read_frame(s)
            s.close()
        finally:
            stop(proc)
            shutil.rmtree(home)
        assert check(body), body
