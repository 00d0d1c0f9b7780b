"""The fault knobs: silence, a byte budget, an oversized header."""

import struct

CONTROL = b'{"kind":"control"}'
LIST = {"session.list": {"reply": {"sessions": []}}}


def test_silent_reads_everything_and_never_answers(standin):
    s = standin({"control": LIST, "faults": {"silent": True}})
    with s.connect() as c:
        c.send_frame(CONTROL)
        c.request("session.list", 1)
        c.request("session.list", 2)
        # Our end of writing makes the stand-in see the end of the stream; had it
        # answered, the reply would come before the close.
        c.shut_write()
        assert c.closed_by_peer()
    log = s.log()
    assert [e["id"] for e in log if e["kind"] == "control" and e["dir"] == "in"] == [1, 2]
    assert not [e for e in log if e.get("dir") == "out"]


def test_silent_verb_gets_no_answer_while_others_do(standin):
    s = standin({"control": LIST, "faults": {"silent_verbs": ["session.take"]}})
    with s.connect() as c:
        c.send_frame(CONTROL)
        c.request("session.take", 1, '{"sid":"s1"}')
        c.request("session.list", 2)
        # Replies keep request order, so the first one read shows the take went unanswered.
        assert c.read_reply() == {"verb": "session.list", "id": 2, "payload": {"sessions": []}}


def test_close_after_bytes_cuts_the_stream_mid_request(standin):
    budget = 4 + len(CONTROL) + 6
    s = standin({"control": LIST, "faults": {"close_after_bytes": budget}})
    with s.connect() as c:
        c.send_frame(CONTROL)
        c.request("session.list", 1)
        assert c.closed_by_peer()
    log = s.log()
    assert [e["kind"] for e in log if e.get("dir") == "in"] == ["init"]
    assert "closed after %d bytes received" % budget in [e.get("note") for e in log]


def test_oversized_header_is_sent_as_the_reply(standin):
    s = standin({"control": LIST, "faults": {"oversized_header": True}})
    with s.connect() as c:
        c.send_frame(CONTROL)
        c.request("session.list", 1)
        assert c.read_header() == 16 * 1024 * 1024 + 1
        c.shut_write()
        assert c.closed_by_peer()
    (out,) = [e for e in s.log() if e.get("dir") == "out"]
    assert (out["kind"], out["len"]) == ("frame", 16777217)


def test_oversized_request_header_ends_the_stream(standin):
    s = standin({"control": LIST})
    with s.connect() as c:
        c.send_frame(CONTROL)
        c.send_raw(struct.pack(">I", 16 * 1024 * 1024 + 1))
        assert c.closed_by_peer()
    (bad,) = [e for e in s.log() if e["kind"] == "frame"]
    assert bad["error"] == "frame exceeds MaxFrame: 16777217 bytes (max 16777216)"
