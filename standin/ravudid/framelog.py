"""The frame log: one JSON object per line for every frame received and sent.

Each line holds
  t      seconds since the epoch
  conn   the connection's number, counted from 1 in order of acceptance
  dir    "in" (from the client) or "out" (to the client); absent on notes
  kind   "auth" (login frames), "init", "control" (requests and replies),
         "event" (stream events sent), "frame" (a frame not read as any of
         those, terminal and transfer frames among them) or "note"
         (something that happened on the connection, in `note`)
  len    the payload length (for a header sent alone: the length announced)
  raw    the payload as text, when it is UTF-8 (else `raw_b64`); payloads
         over RAW_LIMIT bytes are cut there and marked `raw_cut`
  json   the payload decoded, when it is JSON
  verb, id   of a control envelope
  error  why a frame was refused
Tests read the log to check what the client sent, byte for byte. A frame is
logged before it is sent, and a frame received before it is answered, so a
client that has read a reply finds it, and all that came before, in the log;
likewise a connection's "closed" note is written before the stand-in closes it.
"""

import base64
import json
import os
import threading
import time

RAW_LIMIT = 64 * 1024

# The line's form, made once: json.dumps would make an encoder per line.
_encode = json.JSONEncoder(ensure_ascii=False, separators=(",", ":")).encode
_text = json.encoder.encode_basestring  # a JSON string, as _encode writes it


class FrameLog:
    """Appends lines to a file (mode 0600); safe to call from any thread."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = None
        if path is not None:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
            self._file = os.fdopen(fd, "w", encoding="utf-8")

    def write(self, conn, kind, direction=None, payload=None, length=None, decoded=None,
              verb=None, req_id=None, error=None, note=None):
        if direction is not None and payload is not None and length is None and decoded is None and \
                verb is None and req_id is None and error is None and note is None:
            text = _frame_line(conn, kind, direction, payload)
        else:
            text = _line(conn, kind, direction, payload, length, decoded, verb, req_id, error, note)
        with self._lock:
            if self._file is not None:
                self._file.write(text + "\n")
                self._file.flush()

    def close(self):
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None


def _frame_line(conn, kind, direction, payload):
    """The line of a frame sent or received, written out directly: the very
    text _line makes of it, in a fraction of the time (every frame of a pty
    stream is logged on its way)."""
    if type(conn) is not int or type(kind) is not str or type(direction) is not str:
        return _line(conn, kind, direction, payload)
    cut = payload[:RAW_LIMIT]
    try:
        raw = '"raw":' + _text(cut.decode("utf-8"))
    except UnicodeDecodeError:
        raw = '"raw_b64":"' + base64.b64encode(cut).decode("ascii") + '"'
    return '{"t":%r,"conn":%d,"dir":%s,"kind":%s,"len":%d,%s%s}' % (
        time.time(), conn, _text(direction), _text(kind), len(payload), raw,
        ',"raw_cut":true' if len(payload) > RAW_LIMIT else "")


def _line(conn, kind, direction=None, payload=None, length=None, decoded=None,
          verb=None, req_id=None, error=None, note=None):
    """A log line as JSON, member by member in the order above."""
    line = {"t": time.time(), "conn": conn}
    if direction is not None:
        line["dir"] = direction
    line["kind"] = kind
    if payload is not None:
        line["len"] = len(payload)
        cut = payload[:RAW_LIMIT]
        try:
            line["raw"] = cut.decode("utf-8")
        except UnicodeDecodeError:
            line["raw_b64"] = base64.b64encode(cut).decode("ascii")
        if len(payload) > RAW_LIMIT:
            line["raw_cut"] = True
    elif length is not None:
        line["len"] = length
    for key, value in (("json", decoded), ("verb", verb), ("id", req_id), ("error", error), ("note", note)):
        if value is not None:
            line[key] = value
    # Decoded values hold no lone surrogates (strictjson refuses or mends them).
    return _encode(line)
