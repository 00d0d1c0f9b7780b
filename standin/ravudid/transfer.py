"""Upload and download streams: transfer frames after the init line.

A transfer frame is one base frame whose first payload byte is the step:
1 upload init (JSON), 2 resume offset (8 bytes), 3 data, 4 end, 5 upload
ack; 16 download init (JSON), 17 meta (JSON), 18 offset to send from,
19 cancel, 20 download ack.

Scenario blocks (every key optional):
  "upload":   {"resume_offset": 0, "refuse": null, "reject": null}
      refuse: answer the init with an ack {ok false, error} instead of an
      offset; reject: answer the end with {ok false, error}.
  "download": {"files": {"/remote/path": {"data": "text", "mtime": 1}},
               "meta": {...}, "skipped": 0, "reject": null}
      meta: members that replace the meta computed from the file (for a
      meta error, a negative size or a folder).
Uploaded bytes are kept in memory per upload id, so a resumed upload can be
checked whole; each stream notes what it received.
"""

import json
import os
import struct
import threading

from . import blobs, frames

UPLOAD_INIT, UPLOAD_OFFSET, DATA, END, UPLOAD_ACK = 1, 2, 3, 4, 5
DOWNLOAD_INIT, META, FROM, CANCEL, DOWNLOAD_ACK = 16, 17, 18, 19, 20
DATA_CHUNK = 64 * 1024


class TransferConfigError(ValueError):
    pass


def _keys(obj, allowed, what):
    if not isinstance(obj, dict):
        raise TransferConfigError("%s must be an object" % what)
    extra = sorted(set(obj) - set(allowed))
    if extra:
        raise TransferConfigError("%s has unknown keys %s" % (what, ", ".join(extra)))


class UploadConfig:
    def __init__(self, obj):
        _keys(obj, ("resume_offset", "refuse", "reject"), "upload")
        self.resume_offset = int(obj.get("resume_offset", 0))
        self.refuse = obj.get("refuse")
        self.reject = obj.get("reject")


class DownloadConfig:
    def __init__(self, obj):
        _keys(obj, ("files", "meta", "skipped", "reject"), "download")
        self.files = obj.get("files", {})
        self.meta = obj.get("meta", {})
        self.skipped = int(obj.get("skipped", 0))
        self.reject = obj.get("reject")


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _send(conn, sub, body=b""):
    payload = bytes([sub]) + body
    conn.log.write(conn.number, "frame", "out", payload=payload)
    conn.send(frames.encode_frame(payload))


def _read(conn):
    payload = conn.reader.read_frame(frames.MAX_FRAME)
    conn.log.write(conn.number, "frame", "in", payload=payload)
    if not payload:
        raise frames.UnexpectedEnd()
    return payload[0], payload[1:]


def serve_upload(conn):
    try:
        _upload(conn)
    except frames.EndOfStream:
        conn.note("closed by the client")
    except ValueError as exc:  # an init record that is not JSON
        conn.note("bad transfer init: %s" % exc)


def serve_download(conn):
    try:
        _download(conn)
    except frames.EndOfStream:
        conn.note("closed by the client")
    except ValueError as exc:  # an init record that is not JSON
        conn.note("bad transfer init: %s" % exc)


def _upload(conn):
    cfg = conn.scenario.upload
    sub, body = _read(conn)
    if sub != UPLOAD_INIT:
        conn.note("upload: expected init, got sub %d" % sub)
        return
    init = json.loads(body.decode("utf-8"))
    conn.note("upload to %s of %d bytes" % (init.get("dest", ""), init.get("total_size", 0)))
    if cfg.refuse is not None:
        _send(conn, UPLOAD_ACK, _compact({"ok": False, "error": cfg.refuse}))
        return
    _send(conn, UPLOAD_OFFSET, struct.pack(">q", cfg.resume_offset))
    got = 0
    while True:
        sub, body = _read(conn)
        if sub == DATA:
            got += len(body)
        elif sub == END:
            break
        else:
            conn.note("upload: unexpected sub %d" % sub)
            return
    conn.note("upload %s received %d bytes from offset %d" % (init.get("upload_id", ""), got, cfg.resume_offset))
    if cfg.reject is not None:
        body = _compact({"ok": False, "error": cfg.reject})
    else:
        body = _compact({"ok": True})
    done = threading.Event()

    def send():
        try:
            _send(conn, UPLOAD_ACK, body)
        finally:
            done.set()

    blobs.held(send)
    done.wait()


def _download(conn):
    cfg = conn.scenario.download
    sub, body = _read(conn)
    if sub != DOWNLOAD_INIT:
        conn.note("download: expected init, got sub %d" % sub)
        return
    init = json.loads(body.decode("utf-8"))
    path = init.get("path", "")
    entry = cfg.files.get(path)
    data = entry.get("data", "").encode("utf-8") if entry else b""
    meta = {"kind": "file", "name": os.path.basename(path), "size": len(data),
            "mtime": entry.get("mtime", 0) if entry else 0}
    if entry is None:
        meta["error"] = "no such file: %s" % path
    meta.update(cfg.meta)
    _send(conn, META, _compact(meta))
    if meta.get("error"):
        return
    sub, body = _read(conn)
    if sub == CANCEL:
        conn.note("download cancelled")
        return
    if sub != FROM or len(body) != 8:
        conn.note("download: expected offset, got sub %d" % sub)
        return
    (offset,) = struct.unpack(">q", body)
    rest = data[offset:]
    for i in range(0, len(rest), DATA_CHUNK):
        _send(conn, DATA, rest[i:i + DATA_CHUNK])
    _send(conn, END)
    ack = {"ok": cfg.reject is None}
    if cfg.reject is not None:
        ack["error"] = cfg.reject
    if cfg.skipped:
        ack["skipped"] = cfg.skipped
    _send(conn, DOWNLOAD_ACK, _compact(ack))
