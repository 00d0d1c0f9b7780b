"""Who is attached to a pty session, as its listing reports it.

Every pty stream is noted here from its attach to its end, and every
session.sync stream (a viewer's live screen, sync.py) while it runs, with
its login's device (the key line's comment), fingerprint and hello
(client_kind, client_via, client_version). While a session has streams its listing
reports, as the daemon does:
  connected                true
  attached_by, attached_fp, attached_kind, attached_via,
  attached_client_version  the writing client's (the latest stream's when
                           nobody writes)
  writer                   that client's writer record (device, fp, kind,
                           via, version, mode "write"), while it writes
  viewers                  the streams that do not write
  connections              one entry per stream: device, fp, kind, via,
                           role ("writer" or "viewer"), stream ("pty" or
                           "sync"), since
                           (a writer room lists its own, writers.py)
Who writes is the session's writer room's choice (writers.py) when it has
one; without one the earliest pty stream still attached writes. Once a client
has left, last_attached_by, last_attached_fp, last_attached_kind,
last_attached_via and last_attached_at say who was attached last.

A listed record that already names who is attached (attached_by,
attached_fp or connections, or a writer when the session has no writer
room) is the scenario's word and gets none of these.
"""

import contextlib
import itertools
import threading
import time

from . import listing, writers

SCRIPTED = ("attached_by", "attached_fp", "connections")

_lock = threading.Lock()
_order = itertools.count(1)
_streams = {}  # sid -> [Attached], in attach order
_last = {}     # sid -> the last_attached_* members of the last client to leave


class Attached:
    def __init__(self, stream, conn, kind="pty"):
        hello = conn.hello if isinstance(getattr(conn, "hello", None), dict) else {}
        key = getattr(conn, "login_key", None)
        self.stream = stream
        self.stream_kind = kind
        self.order = next(_order)
        self.since = int(time.time())
        self.device = listing.device_of(conn)
        self.fp = key[2] if key else ""
        self.kind = _text(hello.get("client_kind"))
        self.via = _text(hello.get("client_via"))
        self.version = _text(hello.get("client_version"))


def _text(value):
    return value if isinstance(value, str) else ""


def _omit_empty(record):
    return {k: v for k, v in record.items() if v not in ("", None)}


def attach(stream):
    """A pty stream of stream.sid began."""
    _add(stream.sid, Attached(stream, stream.conn))


def detach(stream):
    """A pty stream of stream.sid ended."""
    _remove(stream.sid, stream)


@contextlib.contextmanager
def watching(conn, sid, kind):
    """Lists conn as a viewer of sid while the block runs: a stream of that
    kind ("sync") that shows the session's screen and never writes."""
    token = object()
    _add(sid, Attached(token, conn, kind))
    try:
        yield
    finally:
        _remove(sid, token)


def _add(sid, entry):
    with _lock:
        _streams.setdefault(sid, []).append(entry)


def _remove(sid, stream):
    with _lock:
        listed = _streams.get(sid, [])
        gone = [a for a in listed if a.stream is stream]
        for a in gone:
            listed.remove(a)
            _last[sid] = _omit_empty({"last_attached_by": a.device, "last_attached_fp": a.fp,
                                      "last_attached_kind": a.kind, "last_attached_via": a.via,
                                      "last_attached_at": int(time.time())})
        if not listed:
            _streams.pop(sid, None)


def _writer_of(sid, listed):
    """The entry of listed that writes, or None."""
    room = writers.room_for(sid)
    if room is None:
        ptys = [a for a in listed if a.stream_kind == "pty"]
        return ptys[0] if ptys else None
    if room.released or room.writer_stream is None:
        return None
    for a in listed:
        if a.stream is room.writer_stream:
            return a
    return None


def listing_facts(sid):
    """What sid's listing reports of who is attached (see above)."""
    with _lock:
        listed = list(_streams.get(sid, []))
        last = dict(_last.get(sid, {}))
    facts = dict(last)
    if not listed:
        return facts
    writer = _writer_of(sid, listed)
    shown = writer if writer is not None else listed[-1]
    facts.update(_omit_empty({"connected": True, "attached_by": shown.device, "attached_fp": shown.fp,
                              "attached_kind": shown.kind, "attached_via": shown.via,
                              "attached_client_version": shown.version}))
    if writer is not None:
        facts["writer"] = _omit_empty({"device": writer.device, "fp": writer.fp, "kind": writer.kind,
                                       "via": writer.via, "version": writer.version, "mode": "write"})
    facts["viewers"] = sum(1 for a in listed if a is not writer)
    if writers.room_for(sid) is not None:
        return facts  # a writer room lists its own connections
    facts["connections"] = [
        _omit_empty({"device": a.device, "fp": a.fp, "kind": a.kind, "via": a.via,
                     "role": "writer" if a is writer else "viewer", "stream": a.stream_kind, "since": a.since})
        for a in listed]
    return facts


def merge(record, sid):
    """record with sid's facts of who is attached added, unless the record
    already names who is attached; members it has are kept."""
    if any(key in record for key in SCRIPTED):
        return record
    if "writer" in record and writers.room_for(sid) is None:
        return record  # a scripted writer: the scenario says who writes
    for key, value in listing_facts(sid).items():
        record.setdefault(key, value)
    return record
