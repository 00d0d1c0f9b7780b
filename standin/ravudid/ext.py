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
             {"kind": "exit", "code": 256},             members written as given
             {"raw": "{...}"}]}                         payload text, verbatim
The frames are composed here rather than by any client codec, so invalid
ones (a code out of range, data on exit, an unknown kind, too much data)
reach the client as a faulty daemon would send them. Without "reply" the
reply is {"ok":true}. A stream request gets the reply and then the close.
"""

import base64
import json

from . import frames

FRAME_KEYS = ("kind", "data", "data_len", "code", "raw")


class ExtConfigError(ValueError):
    pass


def _keys(obj, allowed, what):
    if not isinstance(obj, dict):
        raise ExtConfigError("%s must be an object" % what)
    extra = sorted(set(obj) - set(allowed))
    if extra:
        raise ExtConfigError("%s has unknown keys %s" % (what, ", ".join(extra)))


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _call_frame(obj, what):
    _keys(obj, FRAME_KEYS, what)
    if "raw" in obj:
        if len(obj) != 1 or not isinstance(obj["raw"], str):
            raise ExtConfigError("%s: raw stands alone and is a string" % what)
        return obj["raw"].encode("utf-8")
    if "data" in obj and "data_len" in obj:
        raise ExtConfigError("%s: data or data_len, not both" % what)
    out = {}
    if "kind" in obj:
        out["kind"] = obj["kind"]
    data = None
    if "data" in obj:
        data = obj["data"].encode("utf-8")
    elif "data_len" in obj:
        data = b"a" * int(obj["data_len"])
    if data is not None:
        out["data"] = base64.b64encode(data).decode("ascii")
    if "code" in obj:
        out["code"] = obj["code"]
    return _compact(out).encode("utf-8")


class Config:
    def __init__(self, obj):
        _keys(obj, ("reply", "reply_raw", "silent", "frames"), "ext")
        if "reply" in obj and "reply_raw" in obj:
            raise ExtConfigError("ext: reply or reply_raw, not both")
        if "reply_raw" in obj:
            self.reply = obj["reply_raw"].encode("utf-8")
        else:
            self.reply = _compact(obj.get("reply", {"ok": True})).encode("utf-8")
        self.silent = bool(obj.get("silent", False))
        steps = obj.get("frames", [])
        if not isinstance(steps, list):
            raise ExtConfigError("ext.frames must be a list")
        self.frames = [_call_frame(f, "ext.frames[%d]" % i) for i, f in enumerate(steps)]


def _send(conn, payload):
    conn.log.write(conn.number, "frame", "out", payload=payload)
    conn.send(frames.encode_frame(payload))


def serve(conn):
    cfg = conn.scenario.ext
    if cfg.silent:
        conn.note("ext: silent")
        try:
            while True:
                conn.reader.read_frame(frames.MAX_FRAME)
        except frames.EndOfStream:
            conn.note("closed by the client")
        return
    _send(conn, cfg.reply)
    if conn.line.get("op") != "call":
        return
    for payload in cfg.frames:
        _send(conn, payload)
