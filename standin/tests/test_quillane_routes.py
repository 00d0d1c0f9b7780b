"""`quillane-cli routes --json` of the relay stand-in, run through its PATH wrapper."""

from quillane_cli import run_cli


def run(tmp_path, scenario, args=("routes", "--json")):
    return run_cli(tmp_path, scenario, args)


def test_fixture_is_printed_byte_for_byte(tmp_path):
    export = b'{"schema":2,"gateways":[{"id":"gw1"}],"defaults":{"gateway":"gw1"}}\n'
    (tmp_path / "routes.json").write_bytes(export)
    r = run(tmp_path, {"routes": {"fixture": "routes.json"}})
    assert (r.returncode, r.stdout) == (0, export)


def test_exit_code_and_stderr_from_the_scenario(tmp_path):
    (tmp_path / "routes.json").write_text("{}")
    r = run(tmp_path, {"routes": {"fixture": "routes.json", "exit": 3, "stderr": "boom\n"}})
    assert (r.returncode, r.stderr) == (3, b"boom\n")


def test_no_routes_fails(tmp_path):
    for scenario in (None, {}):
        r = run(tmp_path, scenario)
        assert r.returncode == 1 and r.stdout == b""


def test_other_words_are_usage(tmp_path):
    assert run(tmp_path, None, ("routes",)).returncode == 2
