"""ext streams: the reply to the init line and a call's frames."""

import base64
import json
import time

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


def test_frames_carry_raw_bytes_and_repeat(standin):
    s = standin({"ext": {"frames": [{"kind": "stdout", "data_len": 3, "repeat": 2},
                                    {"kind": "stdout", "data_hex": "61e282"},
                                    {"kind": "exit", "code": 0}]}})
    with s.connect() as c:
        c.send_json(CALL)
        assert c.read_frame() == b'{"ok":true}'
        for _ in range(2):
            assert base64.b64decode(json.loads(c.read_frame())["data"]) == b"aaa"
        assert base64.b64decode(json.loads(c.read_frame())["data"]) == b"a\xe2\x82"
        assert c.read_frame() == b'{"kind":"exit","code":0}'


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


def test_services_echo_write_and_drain_after_the_reply(standin):
    s = standin({"ext": {"services": {"echo": "echo", "big": {"write": 5}, "count": "drain"}}})
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"echo","op":"stream"}')
        assert c.read_frame() == b'{"ok":true}'
        c.sock.sendall(b"hello")
        assert c.read_exact(5) == b"hello"
        c.shut_write()
        assert c.closed_by_peer()
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"big","op":"stream"}')
        assert c.read_frame() == b'{"ok":true}'
        assert c.read_exact(5) == b"aaaaa"
        assert c.closed_by_peer()
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"count","op":"stream"}')
        assert c.read_frame() == b'{"ok":true}'
        c.sock.sendall(b"x" * 70000)
        c.shut_write()
        assert c.read_exact(5) == b"70000"
        assert c.closed_by_peer()


def test_actions_by_ext_and_action_echo_args_and_hold(standin):
    s = standin({"ext": {"frames": [{"kind": "exit", "code": 1}],
                         "actions": {"demo": {
                             "args": {"echo_args": True, "frames": [{"kind": "exit", "code": 0}]},
                             "slow": {"frames": [{"kind": "stdout", "data": "tick\n"}], "hold": True}}}}})
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"demo","op":"call","action":"args","args":["a","b c"]}')
        assert c.read_frame() == b'{"ok":true}'
        frame = json.loads(c.read_frame())
        assert base64.b64decode(frame["data"]) == b'["a","b c"]\n'
        assert c.read_frame() == b'{"kind":"exit","code":0}'
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"demo","op":"call","action":"other"}')
        assert c.read_frame() == b'{"ok":true}'
        assert c.read_frame() == b'{"kind":"exit","code":1}'
    with s.connect() as c:
        c.send_json('{"kind":"ext","ext":"demo","op":"call","action":"slow"}')
        assert c.read_frame() == b'{"ok":true}'
        assert c.read_frame() == b'{"kind":"stdout","data":"%s"}' % base64.b64encode(b"tick\n")
    deadline = time.time() + 10
    while "closed by the client" not in [e.get("note") for e in s.log()]:
        assert time.time() < deadline, "the client's close was not logged"
        time.sleep(0.02)
