"""Init lines: the stand-in refuses what the client's check refuses, in the same order."""

import pytest

P = "protocol: invalid init-line: "

REFUSED = [
    ('{"kind":"pty"}', P + "pty requires sid"),
    ('{"kind":"control","cols":80}', P + "control carries no session fields"),
    ('{"kind":"download","from_offset":-1}', P + "download carries no session fields"),
    # The harness-field rule comes before any pty rule.
    ('{"kind":"pty","view":true}', P + "pty carries no harness fields"),
    ('{"kind":"upload","ext":"x"}', P + "upload carries no ext fields"),
    ('{"kind":"nope"}', P + 'unknown kind "nope"'),
    ('{}', P + 'unknown kind ""'),
    ('{"kind":"pty","sid":"s","from_offset":-1,"reattach_screens":3}', P + "negative from_offset"),
    ('{"kind":"pty","sid":"s","reattach_screens":3}', P + "reattach_screens 3 is not 0, 2 or 5"),
    ('{"kind":"pty","sid":"s","hop_view":"Ab"}', P + 'hop_view "Ab" is not [0-9a-z-]{1,64}'),
    ('{"kind":"pty","sid":"s","client_id":"abcdefg"}', P + 'client_id "abcdefg"'),
    ('{"kind":"harness","harness":"2026-01-02-site/a","sid":"s"}',
     P + "harness carries no sid, demote_in_place or pane_role"),
    ('{"kind":"harness","harness":"2026-01-02-site/a","action":"x"}', P + "harness carries no ext fields"),
    ('{"kind":"harness","harness":"2026-01-02-site/..a"}',
     P + 'protocol: harness reference holds ..: "2026-01-02-site/..a"'),
    ('{"kind":"harness","harness":"2026-01-02-Site/a"}',
     P + 'protocol: harness project id holds upper case: "2026-01-02-Site"'),
    ('{"kind":"harness","harness":"2026-01-02-site/a\\u00e9"}',
     P + "protocol: harness reference has a control or non-ASCII byte: 0xc3 at index 17"),
    ('{"kind":"ext","ext":"Bad","op":"stream"}', P + 'ext "Bad" is not an extension name'),
    ('{"kind":"ext","ext":"files","op":"stream","args":[]}', P + "an ext stream carries no action or args"),
    ('{"kind":"ext","ext":"files","op":"call"}', P + 'an ext call needs an action name, not ""'),
    ('{"kind":"ext","ext":"files","op":"run"}', P + 'ext op "run" is not stream or call'),
    ('{"kind":"ext","ext":"files","op":"call","action":"ls","args":[%s]}' % ",".join(['"a"'] * 33),
     P + "33 ext args, at most 32"),
    ('{"kind":"ext","ext":"files","op":"call","action":"ls","args":["ok","a\\u0000b"]}',
     P + "ext arg 1 is over 4096 bytes, not UTF-8 or holds a NUL"),
    # Strict reading: JSON the client's encoder could not have written.
    ('{"kind":"control","Kind":"control"}', 'init line has unknown member "Kind"'),
    ('{"kind":"control","kind":"control"}', 'repeated member "kind"'),
    ('{"kind":"pty","sid":"s","cols":1.5}', "cols: want an integer, got 1.5"),
    ('{"kind":"pty","sid":"s","cols":65536}', "cols: 65536 is out of range [0, 65535]"),
    ('["control"]', "init line is not a JSON object"),
]


@pytest.mark.parametrize("line,error", REFUSED)
def test_refused_line_closes_the_stream_with_the_reason_logged(standin, line, error):
    s = standin()
    with s.connect() as c:
        c.send_json(line)
        assert c.closed_by_peer()
    inits = [entry for entry in s.log() if entry["kind"] == "init"]
    assert len(inits) == 1
    assert inits[0]["raw"] == line
    assert inits[0]["error"] == error


def test_frame_that_is_not_utf8_is_logged_as_an_error(standin):
    s = standin()
    with s.connect() as c:
        c.send_frame(b'{"kind":"\xff"}')
        assert c.closed_by_peer()
    (init,) = [entry for entry in s.log() if entry["kind"] == "init"]
    assert init["error"].startswith("not UTF-8")
    assert init["raw_b64"] == "eyJraW5kIjoi/yJ9"


# pty, harness, upload, download and ext streams are served (test_ptysession.py,
# test_harness_attach.py, test_transfer.py, test_ext.py); a valid line the
# stream's server cannot serve is accepted, noted and closed.
ACCEPTED = [
    ('{"kind":"harness","cols":80,"rows":24,"harness":"2026-01-02-site/agent-1","view":true}', "harness",
     "harness attach 2026-01-02-site/agent-1: harness not found"),
]
EXT_LINES = [
    '{"kind":"ext","ext":"files","op":"call","action":"ls","args":["a"]}',
    '{"kind":"ext","ext":"files","op":"stream"}',
]


@pytest.mark.parametrize("line", EXT_LINES)
def test_valid_ext_line_is_accepted_and_answered(standin, line):
    s = standin()
    with s.connect() as c:
        c.send_json(line)
        assert c.read_frame() == b'{"ok":true}'
        assert c.closed_by_peer()
    (init,) = [entry for entry in s.log() if entry["kind"] == "init"]
    assert "error" not in init
    assert init["json"]["kind"] == "ext"


@pytest.mark.parametrize("line,kind,note", ACCEPTED)
def test_valid_line_of_an_unserved_kind_is_accepted_then_closed(standin, line, kind, note):
    s = standin()
    with s.connect() as c:
        c.send_json(line)
        assert c.closed_by_peer()
    log = s.log()
    (init,) = [entry for entry in log if entry["kind"] == "init"]
    assert "error" not in init
    assert init["json"]["kind"] == kind
    assert note in [e.get("note") for e in log]
