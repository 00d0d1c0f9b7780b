"""One writer per session among several pty streams, and the take handshake
between a viewer and the writer.

On when the scenario's "pty" block has "writers" (an object, every key
optional):
  {"take": "request",     how a take of a busy writer is asked: "request"
                          (a take_request with a 30 s deadline to the
                          writer's watches) or "pending" (a take_pending to
                          every watch)
   "idle_after": 30,      seconds after the writer's last input past which a
                          take is granted at once
   "request_secs": 30}    the take_request's deadline, from now

The first stream to attach to a session writes: its login's key and hello
kind are the writer's. Every stream gets a role frame (28: 1 writes, 0
views) and, at v0.5.0 or later, a mode frame (32: {mode, writer,
writer_input_at}) stamped with the writer's last input; viewers get a fresh
one when the writer types (at most once a second). Each attach is noted
"pty writer|viewer FP KIND". Input frames from a
viewer are dropped (noted "input dropped from a viewer"). A pane take (8)
from a stream whose principal (fingerprint and kind) writes in another pane
swaps the two panes' roles; any other is refused ("pane take refused") and
answered all the same, as a pane take always is, with the stream's role
frame as it stands, then its mode frame.

session.take from a viewer: taken at once when the writer is idle (or there
is none, or write was released); else, by "take", a take_pending {fp,
by_kind, from_device, req_id} to every watch, or a take_request {fp,
from_device, req_id, deadline} to the writer's watches. session.take.accept
grants ("take accept req N"), session.take.refuse answers the taker "writer
refused" ("take refuse req N"), an unanswered request grants at its
deadline ("take timeout req N"), session.take.cancel withdraws it
("take cancel req N", a take_cancelled to every watch, the taker answered
"take cancelled"). A grant sends frame 32, then 28, to every stream of the
session, a "role" event to every watch (role "writer" to the taker's, role
"viewer" with by_device, by_kind and by_fp to the others), resizes the pty
to the taker's last size ("resize CxR on take"), lists the taker as the
session's writer and answers {"ok":true}. session.release by the writer
releases write ("take release"): keys still reach the session until someone
takes it, and the next take is instant.
"""

import itertools
import json
import select
import socket
import threading
import time

from . import listing, ptyframes, watches

DEFAULT_IDLE_AFTER = 30
REQUEST_SECS = 30
REFUSED = "writer refused"
CANCELLED = "take cancelled"
TAKES = ("request", "pending")

_lock = threading.Lock()
_rooms = {}  # sid -> Room
_ids = itertools.count(1)


class ConfigError(ValueError):
    pass


def config(obj):
    """The validated "writers" block, or None when it is absent."""
    if obj is None:
        return None
    if not isinstance(obj, dict):
        raise ConfigError("pty.writers must be an object")
    extra = sorted(set(obj) - {"take", "idle_after", "request_secs"})
    if extra:
        raise ConfigError("pty.writers has unknown keys %s" % ", ".join(extra))
    take = obj.get("take", "request")
    if take not in TAKES:
        raise ConfigError("pty.writers.take must be \"request\" or \"pending\"")
    idle = obj.get("idle_after", DEFAULT_IDLE_AFTER)
    if isinstance(idle, bool) or not isinstance(idle, (int, float)) or idle < 0:
        raise ConfigError("pty.writers.idle_after must be a number of seconds")
    secs = obj.get("request_secs", REQUEST_SECS)
    if isinstance(secs, bool) or not isinstance(secs, int) or secs < 1:
        raise ConfigError("pty.writers.request_secs must be a whole number of seconds above 0")
    return {"take": take, "idle_after": idle, "request_secs": secs}


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _principal(conn):
    key = getattr(conn, "login_key", None)
    return (key[2] if key else "", conn.hello.get("client_kind", ""))


_device = listing.device_of


def _writer_record(conn):
    fp, kind = _principal(conn)
    record = {"device": _device(conn), "fp": fp, "mode": "write"}
    if kind:
        record["kind"] = kind
    return record


class Pending:
    def __init__(self, sid, taker_conn, mode, deadline):
        self.sid = sid
        self.req_id = next(_ids)
        self.taker = taker_conn
        self.fp, self.kind = _principal(taker_conn)
        self.mode = mode
        self.deadline = deadline
        self.done = threading.Event()
        self.outcome = None  # "grant", "refuse" or "cancel"


class Room:
    """The pty streams of one session and who writes it."""

    def __init__(self, sid, session, cfg, version):
        self.sid = sid
        self.session = session
        self.cfg = cfg
        self.version = version
        self.streams = []
        self.writer = None  # the conn whose principal writes, or None
        self.writer_stream = None
        self.input_at = None  # time.time() of the writer's last input
        self.released = False
        self.pending = None

    def mode_frame(self, stream):
        record = _writer_record(self.writer) if self.writer is not None else None
        at = ""
        if self.input_at is not None:
            at = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(self.input_at)) + \
                ".%09dZ" % int((self.input_at % 1) * 1e9)
        return {"mode": "write" if stream is self.writer_stream else "view", "bound": False,
                "writer": record, "writer_input_at": at}


def _modes_on(version):
    return ptyframes.version_at_least(version, (0, 5, 0))


def _send_roles(room, mode_first):
    for st in list(room.streams):
        if mode_first and _modes_on(room.version):
            st.send(ptyframes.MODE, _compact(room.mode_frame(st)).encode("utf-8"))
        st.send(ptyframes.ROLE, bytes([1 if st is room.writer_stream else 0]))
        if not mode_first and _modes_on(room.version):
            st.send(ptyframes.MODE, _compact(room.mode_frame(st)).encode("utf-8"))


def claim(stream, session, cfg, version):
    """A pty stream joins sid: its role is settled before its replay goes
    out (the first one writes), so a stream attaching right after it finds
    the writer in place. It hears the room's frames from attach on."""
    with _lock:
        room = _rooms.get(stream.sid)
        if room is None:
            room = _rooms[stream.sid] = Room(stream.sid, session, cfg, version)
        if room.writer_stream is None and (room.writer is None or _principal(room.writer) == _principal(stream.conn)):
            room.writer = stream.conn
            room.writer_stream = stream
            _list_writer(stream.conn, room.sid, _writer_record(stream.conn))
    return room


def attach(stream, room):
    """After the replay: the stream joins the room's frames and gets its role."""
    with _lock:
        room.streams.append(stream)
        writes = stream is room.writer_stream
        stream.conn.note("pty %s %s %s" % ("writer" if writes else "viewer", *_principal(stream.conn)))
        stream.send(ptyframes.ROLE, bytes([1 if writes else 0]))
        if _modes_on(room.version):
            stream.send(ptyframes.MODE, _compact(room.mode_frame(stream)).encode("utf-8"))
    return room


def detach(stream):
    with _lock:
        room = _rooms.get(stream.sid)
        if room is None:
            return
        if stream in room.streams:
            room.streams.remove(stream)
        if room.writer_stream is stream:
            room.writer_stream = None


def admits(room, stream):
    """Whether stream's input reaches the session; the writer's stamps its
    time, and the viewers hear of it (at most once a second)."""
    with _lock:
        if stream is room.writer_stream or (room.released and room.writer is not None
                                            and _principal(room.writer) == _principal(stream.conn)):
            now = time.time()
            stale = room.input_at is None or now - room.input_at >= 1
            room.input_at = now
            if stale and _modes_on(room.version):
                for st in room.streams:
                    if st is not room.writer_stream:
                        st.send(ptyframes.MODE, _compact(room.mode_frame(st)).encode("utf-8"))
            return True
    stream.conn.note("input dropped from a viewer")
    return False


def resized(room, stream, cols, rows):
    """Notes the stream's size; only the writer's reaches the pty."""
    stream.size = (cols, rows)
    with _lock:
        return stream is room.writer_stream


def pane_take(room, stream):
    """Frame 8: swaps roles with the pane of the same principal that writes."""
    with _lock:
        w = room.writer_stream
        if w is None or w is stream or _principal(w.conn) != _principal(stream.conn):
            stream.conn.note("pane take refused")
            # The taker waits for the role frame that answers its take.
            stream.send(ptyframes.ROLE, bytes([1 if w is stream else 0]))
            if _modes_on(room.version):
                stream.send(ptyframes.MODE, _compact(room.mode_frame(stream)).encode("utf-8"))
            return
        room.writer_stream = stream
        room.writer = stream.conn
        stream.conn.note("pane take")
        _send_roles(room, mode_first=False)


def listing_facts(sid):
    """What a listing says of a room: its connections, one per stream."""
    with _lock:
        room = _rooms.get(sid)
        if room is None:
            return {}
        out = []
        for st in room.streams:
            fp, kind = _principal(st.conn)
            rec = {"device": _device(st.conn), "fp": fp, "role": "writer" if st is room.writer_stream else "viewer",
                   "stream": "pty"}
            if kind:
                rec["kind"] = kind
            out.append(rec)
        return {"connections": out}


def room_for(sid):
    with _lock:
        return _rooms.get(sid)


# Who hears that a session's writer changed: the session store (sessions.py)
# lists it. The store sits above the pty streams, so it registers here.
_writer_listeners = []


def on_writer(fn):
    """Registers fn(conn, sid, record), called when conn's principal becomes
    sid's writer (record, its listed writer record) or releases write (None)."""
    _writer_listeners.append(fn)
    return fn


def _list_writer(conn, sid, record):
    for fn in _writer_listeners:
        fn(conn, sid, record)


def _push(event, only=None):
    for conn in watches.open_watches():
        if only is not None and not only(conn):
            continue
        watches.send(conn, event)


def client_closed(conn):
    """Whether the client closed its stream (nothing else reads it meanwhile);
    waits up to 0.1 s for it."""
    try:
        ready, _, _ = select.select([conn.sock], [], [], 0.1)
        if not ready:
            return False
        return conn.sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def serves(conn, sid):
    return room_for(sid) is not None


def take(conn, sid):
    """session.take from conn; the reply text, or None when the taker left."""
    room = room_for(sid)
    with _lock:
        idle = room.writer is None or room.released or room.writer_stream is None or room.input_at is None or \
            time.time() - room.input_at > room.cfg["idle_after"]
        if room.writer is not None and _principal(room.writer) == _principal(conn):
            idle = True
        if idle:
            _grant(room, conn)
            conn.note("take instant")
            return _compact({"ok": True})
        mode = room.cfg["take"]
        deadline = int(time.time()) + room.cfg["request_secs"] if mode == "request" else 0
        p = room.pending = Pending(sid, conn, mode, deadline)
        writer_principal = _principal(room.writer)
    fp, kind = p.fp, p.kind
    if mode == "pending":
        _push({"sid": sid, "event": "take_pending", "fp": fp, "by_kind": kind,
               "from_device": _device(conn), "req_id": p.req_id})
    else:
        _push({"sid": sid, "event": "take_request", "fp": fp, "from_device": _device(conn),
               "req_id": p.req_id, "deadline": deadline},
              only=lambda w: _principal(w) == writer_principal)
    conn.note("take %s req %d" % (mode, p.req_id))
    while not p.done.wait(0.1):
        if mode == "request" and time.time() >= deadline:
            _decide(room, p, "grant", "timeout")
            break
        if client_closed(conn):
            with _lock:
                if room.pending is p:
                    room.pending = None
            conn.note("take abandoned by the client")
            return None
    if p.outcome == "grant":
        return _compact({"ok": True})
    return _compact({"ok": False, "error": REFUSED if p.outcome == "refuse" else CANCELLED})


def _decide(room, p, outcome, how):
    with _lock:
        if p.done.is_set():
            return False
        if room.pending is p:
            room.pending = None
        p.outcome = outcome
        if outcome == "grant":
            _grant(room, p.taker)
        p.done.set()
    p.taker.note("take %s req %d" % (how, p.req_id))
    if outcome == "cancel":
        _push({"sid": room.sid, "event": "take_cancelled", "fp": p.fp, "req_id": p.req_id})
    return True


def _grant(room, conn):
    """Under _lock: conn's principal writes; frames, events and the resize follow."""
    previous = room.writer
    principal = _principal(conn)
    mine = [st for st in room.streams if _principal(st.conn) == principal]
    room.writer = conn
    room.writer_stream = mine[-1] if mine else None
    room.released = False
    room.input_at = None
    _list_writer(conn, room.sid, _writer_record(conn))
    _send_roles(room, mode_first=True)
    taker = _writer_record(conn)
    by = {"by_device": taker["device"], "by_kind": taker.get("kind", ""), "by_fp": taker["fp"]}
    _push({"sid": room.sid, "event": "role", "role": "writer"}, only=lambda w: _principal(w) == principal)
    _push(dict({"sid": room.sid, "event": "role", "role": "viewer"}, **by),
          only=lambda w: _principal(w) != principal)
    size = getattr(room.writer_stream, "size", None) if room.writer_stream is not None else None
    if size:
        room.session.resize(*size)
        conn.note("resize %dx%d on take" % size)
    if previous is not None and previous is not conn:
        previous.note("write taken by %s" % taker["device"])


def answer(conn, verb, sid, request):
    """accept, refuse and cancel of a pending take; None when nothing pends."""
    room = room_for(sid)
    with _lock:
        p = room.pending if room is not None else None
    if p is None:
        return None
    if verb == "session.take.cancel":
        _decide(room, p, "cancel", "cancel")
        return _compact({"ok": True})
    req = request.get("req_id", 0)
    if req and req != p.req_id:
        return _compact({"ok": False, "error": "no such request"})
    if verb == "session.take.accept":
        _decide(room, p, "grant", "accept")
    else:
        _decide(room, p, "refuse", "refuse")
    return _compact({"ok": True})


def release(conn, sid):
    """session.release in a room: the writer's principal only."""
    room = room_for(sid)
    with _lock:
        if room.writer is None or room.released or _principal(room.writer) != _principal(conn) or not _principal(conn)[0]:
            return _compact({"ok": False, "error": "not the writer"})
        room.released = True
    conn.note("take release")
    _list_writer(conn, sid, None)
    return _compact({"ok": True})


def reset():
    with _lock:
        _rooms.clear()


def control(conn, verb, decoded):
    """The reply to a take verb for a session with a writer room; None
    leaves the verb to the plain take and room verbs. A taker that left
    gives the text "" (nothing is sent)."""
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    sid = request.get("sid", "")
    if room_for(sid) is None:
        return None
    if verb == "session.take":
        reply = take(conn, sid)
        return "" if reply is None else reply
    if verb == "session.release":
        return release(conn, sid)
    if verb in ("session.take.accept", "session.take.refuse", "session.take.cancel"):
        return answer(conn, verb, sid, request)
    return None
