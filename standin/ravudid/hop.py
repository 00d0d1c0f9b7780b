"""Away and wake on a pty stream, the hop view's activity reports, and the
notices a daemon relays to an away client.

A pty init line's "hop_view", "away" and "reattach_screens" are noted as
"pty hop_view NAME away BOOL reattach_screens N" when it names a hop view
or starts away. An away frame (9) `{"away":true}` stops the stream's output
("away on"); the session goes on and its ring keeps what the program writes.
A wake `{"away":false,"from_offset":N,"cols":C,"rows":R}` is noted "wake
from_offset N cols C rows R" and answered, in order: the stream's role frame
(28) again when the session keeps one writer among several streams (roles
may have moved while it was away), reattach information (29, "join" when the
ring still holds offset N, else "skip"), then the output from N as a replay
(16, with its 8-byte offset prefix), then live output again ("wake answered
mode M offset N"). An activity frame (10) is noted "activity KIND".

Commands (commands.py):
  away-notice SID KIND HEX
                sends every pty stream of SID an away notice (30)
                {"kind":KIND,"raw":<the bytes HEX names>,"at":now}
  last-active SID true|false
                sends every pty stream of SID the last-active frame (31)
  wake-hold on|off
                with on, wakes are noted but not answered until off
"""

import base64
import json
import struct
import threading
import time

from . import commands, ptyframes, writers

_lock = threading.Lock()
_hold = False
_attached = {}  # stream -> session


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def attached(stream, session, line):
    """A pty stream opened with init line `line`."""
    stream.away = bool(line.get("away"))
    stream.wake = None
    with _lock:
        _attached[stream] = session
    hop_view = line.get("hop_view")
    if hop_view or stream.away:
        stream.conn.note("pty hop_view %s away %s reattach_screens %d" % (
            hop_view or "-", "true" if stream.away else "false", line.get("reattach_screens", 0)))


def detached(stream):
    with _lock:
        _attached.pop(stream, None)


def paused(stream):
    """The stream is away: no output goes to it. Under the session's cond."""
    return getattr(stream, "away", False)


def take_wake(stream):
    """A wake the stream is owed and may be answered now, taken; else None.
    Under the session's cond."""
    wake = getattr(stream, "wake", None)
    if wake is None:
        return None
    with _lock:
        if _hold:
            return None
    stream.wake = None
    return wake


def away_frame(stream, session, payload):
    """An away (9) frame from the client."""
    try:
        frame = json.loads(payload)
    except ValueError:
        stream.conn.note("away frame unreadable")
        return
    if not isinstance(frame, dict) or not isinstance(frame.get("away"), bool):
        stream.conn.note("away frame unreadable")
        return
    if frame["away"]:
        with session.cond:
            stream.away = True
            session.cond.notify_all()
        stream.conn.note("away on")
        return
    offset = frame.get("from_offset", 0)
    cols, rows = frame.get("cols", 0), frame.get("rows", 0)
    stream.conn.note("wake from_offset %d cols %d rows %d" % (offset, cols, rows))
    with session.cond:
        stream.away = False
        stream.wake = (offset, cols, rows)
        session.cond.notify_all()


def activity(stream, payload):
    """An activity (10) frame from the client."""
    try:
        kind = json.loads(payload).get("kind", "")
    except (ValueError, AttributeError):
        kind = "?"
    stream.conn.note("activity %s" % kind)


def answer_wake(stream, session, wake):
    """Answers a wake on the stream's live thread; the offset output goes
    on from."""
    offset = wake[0]
    room = writers.room_for(stream.sid)
    if room is not None:
        stream.send(ptyframes.ROLE, bytes([1 if room.writer_stream is stream else 0]))
    with session.cond:
        start, data = session.read_from(offset)
    mode = "join" if start == offset else "skip"
    stream.send(ptyframes.REATTACH, _compact({"mode": mode, "offset": start}))
    stream.send(ptyframes.REPLAY, struct.pack(">q", start) + data, offset=start + len(data))
    stream.conn.note("wake answered mode %s offset %d" % (mode, start))
    return start + len(data)


def _streams_of(sid):
    with _lock:
        return [(st, se) for st, se in _attached.items() if st.sid == sid]


def _now_text():
    now = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now)) + ".%03dZ" % (int(now * 1000) % 1000)


@commands.command("away-notice")
def _away_notice(channel, args):
    if len(args) != 3:
        raise commands.CommandError("away-notice takes a sid, a kind and the raw bytes in hex")
    try:
        raw = bytes.fromhex(args[2])
    except ValueError:
        raise commands.CommandError("away-notice: the raw bytes are not hex")
    live = _streams_of(args[0])
    if not live:
        raise commands.CommandError("no pty stream of %s" % args[0])
    payload = _compact({"kind": args[1], "raw": base64.b64encode(raw).decode("ascii"), "at": _now_text()})
    for stream, _ in live:
        stream.send(ptyframes.AWAY_NOTICE, payload)


@commands.command("last-active")
def _last_active(channel, args):
    if len(args) != 2 or args[1] not in ("true", "false"):
        raise commands.CommandError("last-active takes a sid and true or false")
    live = _streams_of(args[0])
    if not live:
        raise commands.CommandError("no pty stream of %s" % args[0])
    for stream, _ in live:
        stream.send(ptyframes.LAST_ACTIVE, _compact({"last": args[1] == "true"}))


@commands.command("wake-hold")
def _wake_hold(channel, args):
    global _hold
    if len(args) != 1 or args[0] not in ("on", "off"):
        raise commands.CommandError("wake-hold takes on or off")
    with _lock:
        _hold = args[0] == "on"
        live = list(_attached.values())
    for session in live:
        with session.cond:
            session.cond.notify_all()
