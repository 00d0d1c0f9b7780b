"""ext streams: the reply to the init line and a call's frames."""

import base64
import json

CALL = '{"kind":"ext","ext":"notes","op":"call","action":"list"}'


def test_call_gets_the_reply_then_the_scripted_frames(standin):
    s = standin({"ext": {"frames": [{"kind": "stdout", "data": "hello\n"},
                                    {"kind": "stdout", "data_len": 65537},
                                    {"kind": "exit", "code": 256},
                                    {"kind": "progress"},
                                    {"raw": "{\"kind\":\"exit\"}"}]}})
    with s.connect() as c:
        c.send_json(CALL)
        assert c.read_frame() == b'{"ok":true}'
        assert c.read_frame() == b'{"kind":"stdout","data":"%s"}' % base64.b64encode(b"hello\n")
        assert len(base64.b64decode(json.loads(c.read_frame())["data"])) == 65537
        assert c.read_frame() == b'{"kind":"exit","code":256}'
        assert c.read_frame() == b'{"kind":"progress"}'
        assert c.read_frame() == b'{"kind":"exit"}'
        assert c.closed_by_peer()


def test_refusal_and_stream_get_only_the_reply(standin):
    s = standin({"ext": {"reply": {"ok": False, "error": "x"}, "frames": [{"kind": "exit"}]}})
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"notes","op":"stream"}')
        assert c.read_frame() == b'{"ok":false,"error":"x"}'
        assert c.closed_by_peer()


def test_silent_answers_nothing_until_the_client_closes(standin):
    s = standin({"ext": {"silent": True}})
    with s.connect() as c:
        c.send_json(CALL)
        c.shut_write()
        assert c.closed_by_peer()
    assert "ext: silent" in [e.get("note") for e in s.log()]
