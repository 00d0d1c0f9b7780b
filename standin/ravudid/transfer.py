"""Upload and download streams: transfer frames after the init line.

A transfer frame is one base frame whose first payload byte is the step:
1 upload init (JSON), 2 resume offset (8 bytes), 3 data, 4 end, 5 upload
ack; 16 download init (JSON), 17 meta (JSON), 18 offset to send from,
19 cancel, 20 download ack.

Scenario blocks (every key optional):
  "upload":   {"resume_offset": 0, "refuse": null, "reject": null,
               "resume": false, "busy": 0, "offset_past_size": false,
               "wrong_sub": null, "old_archive": false,
               "close_after": {"bytes": N, "streams": [1]},
               "stall_after": {"bytes": N, "streams": [1]}}
      refuse: answer the init with an ack {ok false, error} instead of an
      offset; reject: answer the end with {ok false, error}.
      resume: for an init that asks to resume, answer the bytes held for its
      upload_id, across streams (the rest is appended); without it the
      fixed resume_offset is answered.
      busy: the first N inits are answered "upload busy".
      offset_past_size: answer an offset one past the total size.
      wrong_sub: answer the init with a frame of that sub-type instead.
      old_archive: an archive init is refused "rejected dest", as a daemon
      from before folder uploads does.
      close_after / stall_after: on the listed upload streams (counted from 1
      in the order they began), close the stream once N data bytes arrived
      on it, or stop reading (until the client goes away); what arrived
      stays held for a resume.
  An ok ack with an upload root (login.result's upload_root) writes the
  bytes to <root>/<dest>; an archive is unpacked there with tar -xzf.
  "download": {"files": {"/remote/path": {"data": "text", "mtime": 1}},
               "meta": {...}, "skipped": 0, "reject": null,
               "root": "/a/folder", "ignore_offset": false,
               "close_after": {"bytes": N, "streams": [1]},
               "hold_after": {"bytes": N, "streams": [1]},
               "members": ["../x", …]}
      meta: members that replace the meta computed from the file (for a
      meta error, a negative size or a folder, or a hostile name).
      root: a path not in files is served from this folder (a relative
      path under it): a file with its real size and stamp (nanoseconds),
      from the offset asked for; a folder as the output of tar -czf of it
      from its parent (members under its name; kind "dir", the size that
      of the archive).
      ignore_offset: send from 0 whatever offset was asked for.
      close_after / hold_after: on the listed download streams (counted
      from 1), close the stream once N data bytes were sent on it, or stop
      sending until the command download-release.
      members: a folder is sent as an archive of these member names, each
      holding its own name, in place of the folder's contents.
Uploaded bytes are kept in memory per upload id until an ok ack, so a
resumed upload is whole; each stream notes its init, the offset it answered
and what it received. An upload has one writer: a stream that begins for an
upload id takes it over before its offset is answered, and an earlier stream
of that id (a killed client's, still reading what was on the way) writes
nothing more and ends.
"""

import io
import json
import os
import select
import struct
import subprocess
import tarfile
import tempfile
import threading
import time

from . import blobs, commands, frames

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


def _fault(obj, key):
    """A close_after or stall_after block: (bytes, set of stream numbers)."""
    block = obj.get(key)
    if block is None:
        return None
    _keys(block, ("bytes", "streams"), "upload.%s" % key)
    count, streams = block.get("bytes"), block.get("streams", [1])
    if isinstance(count, bool) or not isinstance(count, int) or count < 0 or not isinstance(streams, list) \
            or not all(isinstance(n, int) and not isinstance(n, bool) for n in streams):
        raise TransferConfigError("upload.%s needs a count of bytes and a list of stream numbers" % key)
    return count, frozenset(streams)


class UploadConfig:
    def __init__(self, obj):
        _keys(obj, ("resume_offset", "refuse", "reject", "resume", "busy", "offset_past_size", "wrong_sub",
                    "old_archive", "close_after", "stall_after"), "upload")
        self.resume_offset = int(obj.get("resume_offset", 0))
        self.refuse = obj.get("refuse")
        self.reject = obj.get("reject")
        self.resume = bool(obj.get("resume", False))
        self.busy = int(obj.get("busy", 0))
        self.offset_past_size = bool(obj.get("offset_past_size", False))
        self.wrong_sub = obj.get("wrong_sub")
        self.old_archive = bool(obj.get("old_archive", False))
        self.close_after = _fault(obj, "close_after")
        self.stall_after = _fault(obj, "stall_after")
        # Shared by every stream of the stand-in.
        self._lock = threading.Lock()
        self._streams = 0
        self._held = {}  # upload_id -> bytearray
        # upload_id -> the number of the stream that writes its bytes: one
        # writer per upload, as the daemon has it. A resume takes the upload
        # over, and what an earlier stream still reads after that (a killed
        # client's bytes on the way) is not written.
        self._writer = {}

    def begin(self):
        """The number of a new upload stream, and whether it is answered busy."""
        with self._lock:
            self._streams += 1
            busy = self.busy > 0
            if busy:
                self.busy -= 1
            return self._streams, busy

    def take(self, upload_id, stream):
        """The upload's held bytes, its writer from now on the stream; no
        earlier stream writes another byte of it."""
        with self._lock:
            self._writer[upload_id] = stream
            return self._held.setdefault(upload_id, bytearray())

    def write(self, upload_id, stream, body):
        """Appends the stream's bytes; False when another stream took the
        upload over."""
        with self._lock:
            if self._writer.get(upload_id) != stream:
                return False
            self._held[upload_id].extend(body)
            return True

    def writes(self, upload_id, stream):
        with self._lock:
            return self._writer.get(upload_id) == stream

    def forget(self, upload_id, stream):
        with self._lock:
            if self._writer.get(upload_id) == stream:
                self._held.pop(upload_id, None)
                self._writer.pop(upload_id, None)


class DownloadConfig:
    def __init__(self, obj):
        _keys(obj, ("files", "meta", "skipped", "reject", "root", "ignore_offset", "close_after", "hold_after",
                    "members"), "download")
        self.files = obj.get("files", {})
        self.meta = obj.get("meta", {})
        self.skipped = int(obj.get("skipped", 0))
        self.reject = obj.get("reject")
        self.root = obj.get("root")
        self.ignore_offset = bool(obj.get("ignore_offset", False))
        self.close_after = _fault(obj, "close_after")
        self.hold_after = _fault(obj, "hold_after")
        self.members = obj.get("members")
        self._lock = threading.Lock()
        self._streams = 0

    def begin(self):
        with self._lock:
            self._streams += 1
            return self._streams


_download_release = threading.Event()


@commands.command("download-release")
def _cmd_download_release(channel, args):
    _download_release.set()


def _tar_of(path, members):
    """A folder as tar -czf gives it, or an archive of hostile member names."""
    if members is not None:
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz") as t:
            for name in members:
                body = name.encode("utf-8")
                info = tarfile.TarInfo(name)
                info.size = len(body)
                t.addfile(info, io.BytesIO(body))
        return buf.getvalue()
    parent, name = os.path.split(os.path.normpath(path))
    r = subprocess.run(["tar", "-czf", "-", "-C", parent, name], capture_output=True, check=True)
    return r.stdout


def _from_root(cfg, path):
    """(meta, data) of a path under the scenario's folder, or None."""
    if not cfg.root:
        return None
    full = os.path.join(cfg.root, path.lstrip("/"))
    if not os.path.exists(full):
        return None
    st = os.stat(full)
    name = os.path.basename(full.rstrip("/"))
    if os.path.isdir(full):
        data = _tar_of(full, cfg.members)
        return {"kind": "dir", "name": name, "size": len(data), "mtime": st.st_mtime_ns}, data
    with open(full, "rb") as f:
        data = f.read()
    return {"kind": "file", "name": name, "size": len(data), "mtime": st.st_mtime_ns}, data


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


def _fault_hit(fault, stream, got):
    return fault is not None and stream in fault[1] and got >= fault[0]


def _wait_for_the_client_to_go(conn, bound=120.0):
    """Reads nothing more; returns once the client has closed its end."""
    poller = select.poll()
    poller.register(conn.sock.fileno(), select.POLLRDHUP | select.POLLHUP)
    end = time.monotonic() + bound
    while time.monotonic() < end:
        for _fd, events in poller.poll(200):
            if events & (select.POLLRDHUP | select.POLLHUP):
                return


def _store(conn, init, data):
    """The bytes of an accepted upload at <root>/<dest>; an error text or None."""
    root = conn.scenario.login.result.get("upload_root")
    if not root:
        return None
    dest = os.path.join(root, init.get("dest", ""))
    if init.get("archive"):
        os.makedirs(dest, exist_ok=True)
        with tempfile.NamedTemporaryFile(suffix=".tar.gz") as f:
            f.write(data)
            f.flush()
            r = subprocess.run(["tar", "-xzf", f.name, "-C", dest], capture_output=True)
        if r.returncode != 0:
            return "unpack failed: %s" % r.stderr.decode("utf-8", "replace").strip()
        return None
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    with open(dest, "wb") as f:
        f.write(data)
    return None


def _upload(conn):
    cfg = conn.scenario.upload
    stream, busy = cfg.begin()
    sub, body = _read(conn)
    if sub != UPLOAD_INIT:
        conn.note("upload: expected init, got sub %d" % sub)
        return
    init = json.loads(body.decode("utf-8"))
    upload_id = init.get("upload_id", "")
    total = init.get("total_size", 0)
    conn.note("upload to %s of %d bytes" % (init.get("dest", ""), total))
    conn.note("upload stream %d: id %s dest %s" % (stream, upload_id, init.get("dest", "")))
    refusal = cfg.refuse
    if refusal is None and busy:
        refusal = "upload busy"
    if refusal is None and init.get("archive") and cfg.old_archive:
        refusal = "rejected dest"
    if refusal is not None:
        _send(conn, UPLOAD_ACK, _compact({"ok": False, "error": refusal}))
        return
    if cfg.wrong_sub is not None:
        _send(conn, int(cfg.wrong_sub))
        return
    held = cfg.take(upload_id, stream)
    if cfg.resume:
        if not init.get("resume"):
            del held[:]
        offset = len(held)
    elif cfg.offset_past_size:
        offset = total + 1
    else:
        offset = cfg.resume_offset
    # What the client sends from here on follows the offset it was told.
    del held[offset:]
    held.extend(bytes(offset - len(held)))
    conn.note("upload %s offset %d" % (upload_id, offset))
    _send(conn, UPLOAD_OFFSET, struct.pack(">q", offset))
    got = 0
    while True:
        sub, body = _read(conn)
        if sub == DATA:
            got += len(body)
            if not cfg.write(upload_id, stream, body):
                conn.note("upload stream %d: %s taken over by a resume" % (stream, upload_id))
                return
            if _fault_hit(cfg.close_after, stream, got):
                conn.note("upload stream %d closed after %d bytes" % (stream, got))
                return
            if _fault_hit(cfg.stall_after, stream, got):
                conn.note("upload stream %d stalled after %d bytes" % (stream, got))
                _wait_for_the_client_to_go(conn)
                return
        elif sub == END:
            if not cfg.writes(upload_id, stream):
                conn.note("upload stream %d: %s taken over by a resume" % (stream, upload_id))
                return
            break
        else:
            conn.note("upload: unexpected sub %d" % sub)
            return
    received = "upload %s received %d bytes from offset %d" % (upload_id, got, offset)
    error = cfg.reject
    if error is None:
        error = _store(conn, init, bytes(held))
    if error is not None:
        body = _compact({"ok": False, "error": error})
    else:
        body = _compact({"ok": True})
        cfg.forget(upload_id, stream)
    done = threading.Event()

    def send():
        try:
            _send(conn, UPLOAD_ACK, body)
        finally:
            done.set()

    # Noted once the final ack is sent or waits on the hold: storing a big
    # upload takes a while, and a test that releases the hold at the note
    # would otherwise release nothing and leave the ack held for good.
    blobs.held(send, noted=lambda: conn.note(received))
    done.wait()


def _download(conn):
    cfg = conn.scenario.download
    stream = cfg.begin()
    sub, body = _read(conn)
    if sub != DOWNLOAD_INIT:
        conn.note("download: expected init, got sub %d" % sub)
        return
    init = json.loads(body.decode("utf-8"))
    path = init.get("path", "")
    entry = cfg.files.get(path)
    served = None if entry is not None else _from_root(cfg, path)
    if served is not None:
        meta, data = served
    else:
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
    conn.note("download stream %d: %s from %d" % (stream, path, offset))
    rest = data if cfg.ignore_offset else data[offset:]
    sent = 0
    for i in range(0, len(rest), DATA_CHUNK):
        _send(conn, DATA, rest[i:i + DATA_CHUNK])
        sent += len(rest[i:i + DATA_CHUNK])
        if _fault_hit(cfg.close_after, stream, sent):
            conn.note("download stream %d closed after %d bytes" % (stream, sent))
            return
        if _fault_hit(cfg.hold_after, stream, sent) and not _download_release.is_set():
            conn.note("download stream %d held after %d bytes" % (stream, sent))
            _download_release.wait(120)
    _send(conn, END)
    ack = {"ok": cfg.reject is None}
    if cfg.reject is not None:
        ack["error"] = cfg.reject
    if cfg.skipped:
        ack["skipped"] = cfg.skipped
    _send(conn, DOWNLOAD_ACK, _compact(ack))
