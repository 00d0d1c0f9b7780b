"""Uploads as the daemon takes them from the client: in-band blobs on a pty
stream (frame type 3: 0x01 header with the name and size, 0x02 chunks, 0x03
end, answered by a blob ack), and the hold that lets a test act while an
upload is still in flight.

Each finished blob is noted as "blob NAME SIZE bytes" (NAME as sent), before
its ack goes out, or once the ack waits on the hold. With an upload root (login.result's upload_root) an
accepted blob is stored at <root>/<NAME>, whole, before the note (a test reads
it once it sees the note); a name that leaves the root is refused "bad name".

Commands:
  blob-hold on|off     acks of finished blobs (and upload streams' final acks)
                       wait until released; off releases what waits
  blob-release         sends every ack that waits
  blob-reject MSG…|off answers every later blob with {ok false, error MSG}
"""

import json
import os
import struct
import threading

from . import commands

_lock = threading.Lock()
_hold = False
_waiting = []  # functions that send a held ack
_reject = None


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _store(conn, name, data):
    """Writes an accepted blob under the upload root; an error text or None."""
    root = conn.scenario.login.result.get("upload_root")
    if not root:
        return None
    parts = name.split("/")
    if not name or name.startswith("/") or ".." in parts:
        return "bad name"
    dest = os.path.join(root, name)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    # Written beside and renamed in place: the file is whole whenever seen.
    part = dest + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, dest)
    return None


def held(send, noted=None):
    """Runs send now, or later when acks are held. noted (the note a test
    waits for before it releases) runs once the ack is sent or is waiting,
    never before: a release that follows the note finds the ack."""
    with _lock:
        if _hold:
            _waiting.append(send)
            waits = True
        else:
            waits = False
    if waits:
        if noted:
            noted()
        return
    if noted:
        noted()
    send()


def _release():
    with _lock:
        sends = list(_waiting)
        _waiting.clear()
    for send in sends:
        try:
            send()
        except OSError:
            pass  # the client closed the stream meanwhile


def step(conn, stream, blob, payload, ack_type):
    """Collects blob steps; the end step is answered with a blob ack."""
    if not payload:
        return blob
    kind = payload[0]
    if kind == 0x01 and len(payload) >= 7:
        (n,) = struct.unpack(">H", payload[1:3])
        name = payload[3:3 + n]
        (size,) = struct.unpack(">I", payload[3 + n:7 + n])
        return {"name": name, "size": size, "got": 0, "data": bytearray()}
    if kind == 0x02 and blob is not None:
        blob["got"] += len(payload) - 1
        blob["data"] += payload[1:]
        return blob
    if kind == 0x03:
        note = None
        if blob is None:
            ack = {"ok": False, "error": "no blob header"}
        elif blob["got"] != blob["size"]:
            ack = {"ok": False, "error": "got %d of %d bytes" % (blob["got"], blob["size"])}
        else:
            with _lock:
                reject = _reject
            name = blob["name"].decode("utf-8", "replace")
            error = reject if reject is not None else _store(conn, name, bytes(blob["data"]))
            note = "blob %s %d bytes" % (name, blob["got"])
            ack = {"ok": False, "error": error} if error else {"ok": True}
        body = _compact(ack)
        held(lambda: stream.send(ack_type, body), noted=(lambda: conn.note(note)) if note else None)
        return None
    return blob


@commands.command("blob-hold")
def _cmd_hold(channel, args):
    global _hold
    if args not in (["on"], ["off"]):
        raise commands.CommandError("usage: blob-hold on|off")
    with _lock:
        _hold = args == ["on"]
    if args == ["off"]:
        _release()


@commands.command("blob-release")
def _cmd_release(channel, args):
    _release()


@commands.command("blob-reject")
def _cmd_reject(channel, args):
    global _reject
    if not args:
        raise commands.CommandError("usage: blob-reject MSG…|off")
    with _lock:
        _reject = None if args == ["off"] else " ".join(args)
