"""Extension streams: the reply to the init line, then a call's output.

The daemon answers an ext init line with one reply frame, {ok, reason,
error}. After an accepted call it sends the action's output as call frames,
{kind, data (base64), code}, the last of kind exit. Every frame is one JSON
object in one base frame.

Scenario block (every key optional):
  "ext": {"reply": {"ok": true},       the reply, written compactly
          "reply_raw": "{...}",         or its payload text, written verbatim
          "silent": false,              answer nothing; wait for the close
          "frames": [                   call frames, sent in order after the reply
             {"kind": "stdout", "data": "hello\\n"},   data: text, sent as base64
             {"kind": "stdout", "data_len": 65537},     that many bytes of "a"
             {"kind": "stdout", "data_hex": "e282"},    these bytes, maybe not UTF-8
             {"kind": "stdout", "data_len": 9, "repeat": 3},  the frame 3 times
             {"kind": "exit", "code": 256},             members written as given
             {"raw": "{...}"}]}                         payload text, verbatim
          "services": {                 stream requests, by extension name
             "<ext>": "echo",              its bytes sent back until its end
             "<ext>": "drain",             read to the end, then the count, as text
             "<ext>": {"write": 5}},       that many bytes of "a", then the close
          "actions": {                  call requests, by extension and action
             "<ext>": {"<action>": {        reply, reply_raw, silent and frames as
                 "frames": [...],           above, for this action alone, and
                 "echo_args": true,         first a stdout frame: the args as JSON
                 "hold": true}}}}           after the frames, wait for the close
The frames are composed here rather than by any client codec, so invalid
ones (a code out of range, data on exit, an unknown kind, too much data)
reach the client as a faulty daemon would send them. Without "reply" the
reply is {"ok":true}. A call of an action not listed gets the block's own
reply and frames; a stream request of a service not listed, or one the
reply refuses, gets the reply and then the close. A service's bytes are
raw after the reply, as the daemon splices them.
"""

import base64
import json

from . import frames

FRAME_KEYS = ("kind", "data", "data_len", "data_hex", "code", "raw", "repeat")


class ExtConfigError(ValueError):
    pass


def _keys(obj, allowed, what):
    if not isinstance(obj, dict):
        raise ExtConfigError("%s must be an object" % what)
    extra = sorted(set(obj) - set(allowed))
    if extra:
        raise ExtConfigError("%s has unknown keys %s" % (what, ", ".join(extra)))


def _object(obj, what):
    if not isinstance(obj, dict):
        raise ExtConfigError("%s must be an object" % what)
    return obj


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _call_frame(obj, what):
    _keys(obj, FRAME_KEYS, what)
    if "raw" in obj:
        if len(obj) != 1 or not isinstance(obj["raw"], str):
            raise ExtConfigError("%s: raw stands alone and is a string" % what)
        return obj["raw"].encode("utf-8")
    if len([k for k in ("data", "data_len", "data_hex") if k in obj]) > 1:
        raise ExtConfigError("%s: one of data, data_len and data_hex" % what)
    out = {}
    if "kind" in obj:
        out["kind"] = obj["kind"]
    data = None
    if "data" in obj:
        data = obj["data"].encode("utf-8")
    elif "data_len" in obj:
        data = b"a" * int(obj["data_len"])
    elif "data_hex" in obj:
        data = bytes.fromhex(obj["data_hex"])
    if data is not None:
        out["data"] = base64.b64encode(data).decode("ascii")
    if "code" in obj:
        out["code"] = obj["code"]
    return _compact(out).encode("utf-8")


SERVICES = ("echo", "drain")


class Script:
    """One scripted answer: the reply, then call frames."""

    def __init__(self, obj, what, extra=()):
        _keys(obj, ("reply", "reply_raw", "silent", "frames") + tuple(extra), what)
        if "reply" in obj and "reply_raw" in obj:
            raise ExtConfigError("%s: reply or reply_raw, not both" % what)
        if "reply_raw" in obj:
            self.reply = obj["reply_raw"].encode("utf-8")
        else:
            self.reply = _compact(obj.get("reply", {"ok": True})).encode("utf-8")
        self.silent = bool(obj.get("silent", False))
        steps = obj.get("frames", [])
        if not isinstance(steps, list):
            raise ExtConfigError("%s.frames must be a list" % what)
        self.frames = []
        for i, f in enumerate(steps):
            f = dict(f) if isinstance(f, dict) else f
            repeat = f.pop("repeat", 1) if isinstance(f, dict) else 1
            if not isinstance(repeat, int) or repeat < 1:
                raise ExtConfigError("%s.frames[%d].repeat must be a count of at least 1" % (what, i))
            self.frames.extend([_call_frame(f, "%s.frames[%d]" % (what, i))] * repeat)
        self.echo_args = bool(obj.get("echo_args", False))
        self.hold = bool(obj.get("hold", False))

    def accepts(self):
        try:
            reply = json.loads(self.reply)
        except ValueError:
            return False
        return isinstance(reply, dict) and reply.get("ok") is True


def _service(value, what):
    if value in SERVICES:
        return (value, 0)
    if isinstance(value, dict) and set(value) == {"write"} and isinstance(value["write"], int) \
            and value["write"] >= 0:
        return ("write", value["write"])
    raise ExtConfigError('%s must be "echo", "drain" or {"write": <n>}' % what)


class Config(Script):
    def __init__(self, obj):
        super().__init__(obj, "ext", extra=("services", "actions"))
        services = _object(obj.get("services", {}), "ext.services")
        self.services = {name: _service(v, "ext.services.%s" % name) for name, v in services.items()}
        actions = _object(obj.get("actions", {}), "ext.actions")
        self.actions = {}
        for ext_name, table in actions.items():
            for action, entry in _object(table, "ext.actions.%s" % ext_name).items():
                what = "ext.actions.%s.%s" % (ext_name, action)
                self.actions[(ext_name, action)] = Script(entry, what, extra=("echo_args", "hold"))


def _send(conn, payload):
    conn.log.write(conn.number, "frame", "out", payload=payload)
    conn.send(frames.encode_frame(payload))


def _wait_for_close(conn):
    try:
        while True:
            conn.reader.read_frame(frames.MAX_FRAME)
    except frames.EndOfStream:
        conn.note("closed by the client")


def _serve_stream(conn, kind, n):
    sock = conn.sock
    if kind == "write":
        conn.send(b"a" * n)
        conn.note("ext: wrote %d bytes" % n)
        return
    total = 0
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            break
        total += len(chunk)
        if kind == "echo":
            conn.send(chunk)
    conn.note("ext: the client's input ended after %d bytes" % total)
    if kind == "drain":
        conn.send(str(total).encode("ascii"))


def serve(conn):
    cfg = conn.scenario.ext
    line = conn.line
    script = cfg
    if line.get("op") == "call":
        script = cfg.actions.get((line.get("ext"), line.get("action")), cfg)
    if script.silent:
        conn.note("ext: silent")
        _wait_for_close(conn)
        return
    _send(conn, script.reply)
    if line.get("op") != "call":
        service = cfg.services.get(line.get("ext"))
        if service is not None and script.accepts():
            _serve_stream(conn, *service)
        return
    if script.echo_args:
        data = (_compact(line.get("args", [])) + "\n").encode("utf-8")
        _send(conn, _compact({"kind": "stdout", "data": base64.b64encode(data).decode("ascii")}).encode("utf-8"))
    for payload in script.frames:
        _send(conn, payload)
    if script.hold:
        conn.note("ext: holding the call open")
        _wait_for_close(conn)
