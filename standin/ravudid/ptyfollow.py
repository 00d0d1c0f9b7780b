"""Typing into and following the store's pty sessions: session.input and
session.follow.

The store's sessions (sessions.py) that run on a pty, the created ones and
the scripted ones marked "pty": true, take input and serve their output as
text. Options in the store's configuration:

  "input_refuse": "read-only: writer is laptop (tui)"
                    every session.input is refused with this text
  "input_refuse_nth": 2
                    with input_refuse: only the 2nd session.input (counted
                    over the whole stand-in, from 1) is refused
  "follow_refuse": "follow refused here"
                    every session.follow is answered with one chunk
                    {"offset":0,"error":TEXT,"end":true}

session.input {sid, bytes (base64)} writes the bytes to the session's pty
and acks; a sid without a pty is refused with "session not found".

session.follow {sid, tail, follow, from_offset} serves the session's
output ring as text (escape sequences dropped, CR LF read as LF, a lone CR
dropped). Each chunk carries `offset`, the ring offset after the bytes its
text came from. Without from_offset the first chunk holds the last `tail`
lines (-1 all, 0 none); with it, what the ring holds past that offset, with
`gap` when the ring no longer holds all of it. With follow false that
chunk also carries `end`; with follow true new output follows as it comes,
and the stream ends with {"offset":N,"end":true} once the program exits.
A follow whose client has gone stops at its next wake-up (at most 1 s).

The command `follow-drop` cuts every open follow stream (with follow true)
as a failing network does, and so does `drop` (with the pty streams); each
is noted "follow dropped". `chunk SID
BYTES` sends every open follow of SID one chunk of BYTES bytes of text
("x"), at an offset BYTES past the stream's, without the end, as a daemon
sends a piece of a long stretch of output; the follow then goes on from
where it was. Each is noted "chunk of BYTES bytes sent".
"""

import base64
import json
import re
import socket
import threading

from . import commands, envelopes, ptysession

NOT_FOUND = "session not found"
# Escape sequences: CSI, OSC (ended by BEL or ST), other two-byte escapes.
_ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]|\x1b.")
# An escape sequence not yet complete at the end of what the ring holds.
_OPEN_ESCAPE = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*|\][^\x07\x1b]*)?$")


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def to_text(data):
    """(text, used): the text of data and how many of its bytes it used (an
    unfinished escape sequence at the end is left for later)."""
    used = len(data)
    tail = _OPEN_ESCAPE.search(data)
    if tail is not None:
        used = tail.start()
    body = _ESCAPES.sub(b"", data[:used])
    body = body.replace(b"\r\n", b"\n").replace(b"\r", b"")
    return body.decode("utf-8", errors="replace"), used


def tail_lines(text, count):
    """The last count lines of text (-1: all, 0: none); an unterminated last
    line counts."""
    if count < 0:
        return text
    if count == 0:
        return ""
    end = len(text)
    if end and text[end - 1] == "\n":
        end -= 1
    seen = 0
    while end > 0:
        nl = text.rfind("\n", 0, end)
        if nl < 0:
            break
        seen += 1
        if seen == count:
            return text[nl + 1:]
        end = nl
    return text


class Inputs:
    """The store's input refusals; shared by every connection."""

    def __init__(self, config):
        self.refuse = config.get("input_refuse")
        self.nth = config.get("input_refuse_nth")
        self.count = 0
        self.follow_refuse = config.get("follow_refuse")

    def input(self, conn, request):
        self.count += 1
        if self.refuse is not None and (self.nth is None or self.nth == self.count):
            conn.note("input refused %d" % self.count)
            return _compact({"ok": False, "error": self.refuse})
        session = ptysession.running(request.get("sid"))
        if session is None:
            return _compact({"ok": False, "error": NOT_FOUND})
        try:
            data = base64.b64decode(request.get("bytes") or "", validate=True)
        except ValueError:
            return _compact({"ok": False, "error": "bytes are not base64"})
        try:
            if session.ended:
                raise OSError("ended")
            session.write(data)
        except OSError:
            return _compact({"ok": False, "error": "session not running"})
        return _compact({"ok": True})


def _client_gone(conn):
    try:
        return conn.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


_follows = set()
_follows_lock = threading.Lock()
# Per open follow (its conn): its sid, and the chunk sizes `chunk` queued for it.
_follow_sids = {}
_follow_chunks = {}


@commands.command("chunk")
def _chunk(channel, args):
    if len(args) != 2 or not args[1].isdigit() or int(args[1]) <= 0:
        raise commands.CommandError("chunk takes a sid and a byte count")
    sid, size = args[0], int(args[1])
    with _follows_lock:
        live = [conn for conn, s in _follow_sids.items() if s == sid]
        for conn in live:
            _follow_chunks.setdefault(conn, []).append(size)
    if not live:
        raise commands.CommandError("no follow stream of %s" % sid)
    session = ptysession.running(sid)
    if session is not None:
        with session.cond:
            session.cond.notify_all()


def _queued_chunks(conn):
    with _follows_lock:
        return _follow_chunks.pop(conn, [])


def cut_follows():
    """Cuts every open follow stream; the number cut."""
    # The cut streams are no longer open follows from here on, even before
    # their serving threads notice the cut.
    with _follows_lock:
        live = list(_follows)
        _follows.clear()
    for conn in live:
        conn.note("follow dropped")
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return len(live)


ptysession.also_dropped.append(cut_follows)


@commands.command("follow-drop")
def _follow_drop(channel, args):
    if args:
        raise commands.CommandError("follow-drop takes no arguments")
    if cut_follows() == 0:
        raise commands.CommandError("no follow stream")


def serve(conn, req_id, request, inputs):
    """Answers one session.follow on conn; returns once its stream is over."""
    if not request.get("follow"):
        return _serve(conn, req_id, request, inputs)
    with _follows_lock:
        _follows.add(conn)
        _follow_sids[conn] = request.get("sid")
    try:
        return _serve(conn, req_id, request, inputs)
    except OSError:
        return None  # the stream broke under us
    finally:
        with _follows_lock:
            _follows.discard(conn)
            _follow_sids.pop(conn, None)
            _follow_chunks.pop(conn, None)


def _serve(conn, req_id, request, inputs):
    """Answers one session.follow on conn; returns once its stream is over."""
    def chunk(**members):
        envelopes.send(conn, "control", "session.follow", req_id, _compact(members))

    if inputs.follow_refuse is not None:
        chunk(offset=0, error=inputs.follow_refuse, end=True)
        return
    session = ptysession.running(request.get("sid"))
    if session is None:
        chunk(offset=0, error=NOT_FOUND, end=True)
        return
    follow = bool(request.get("follow"))
    tail = int(request.get("tail", 0))
    from_offset = int(request.get("from_offset", 0) or 0)
    with session.cond:
        if from_offset > 0:
            start, data = session.read_from(from_offset)
            gap = start > from_offset
        else:
            start, data = session.read_from(0)
            gap = False
    text, used = to_text(data)
    offset = start + used
    if from_offset <= 0:
        text = tail_lines(text, tail)
    first = {"offset": offset}
    if text:
        first["text"] = text
    if gap:
        first["gap"] = True
    if not follow:
        first["end"] = True
        chunk(**first)
        return
    chunk(**first)
    while True:
        queued = []
        with session.cond:
            while session.end_offset() <= offset and not session.ended:
                queued = _queued_chunks(conn)
                if queued:
                    break
                if not session.cond.wait(1.0) and _client_gone(conn):
                    conn.note("follow of %s ended by the client" % session.sid)
                    return
            start, data = session.read_from(offset)
            ended = session.ended
        for size in queued:
            chunk(offset=offset + size, text="x" * size)
            conn.note("chunk of %d bytes sent" % size)
        if queued:
            continue
        text, used = to_text(data)
        if text or start > offset:
            members = {"offset": start + used}
            if text:
                members["text"] = text
            if start > offset:
                members["gap"] = True
            try:
                chunk(**members)
            except OSError:
                return
        offset = start + used
        if ended and session.end_offset() <= offset + (len(data) - used):
            try:
                chunk(offset=offset, end=True)
            except OSError:
                pass
            conn.note("follow of %s ended: the program exited" % session.sid)
            return
        if not text and used == 0 and not ended:
            # Only an unfinished escape sequence: wait for more bytes.
            with session.cond:
                session.cond.wait(0.05)
