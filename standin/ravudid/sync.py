"""session.sync: a pty session's live screen as a seed, then its output.

The stream answers {sid, ...} (transcript members are read and ignored: no
transcript pages are sent) with frames of verb session.sync, each one
SessionSyncChunk:

  seed    once, first: cols and rows (the pty's size, 80 x 24 when it has
          none), cursor_x, cursor_y, offset (the ring's end) and payload:
          the ring from its start while it has dropped nothing, which a
          fresh screen of that size replays as the program drew it; once it
          has dropped output, ESC[H ESC[2J and the rows of the line model
          (screen.py) joined by CR LF
  live    the output written after the seed, in order (offset: where the
          payload begins), in pieces of at most 32 KiB
  resize  the pty's new size, when it changes
  end     once the program has exited; the stream is over
  error   {"kind":"error","error":"ring gap","ring_gap":true} when the ring
          dropped output the stream had not sent yet; the stream is over

A sid with no pty session is refused with one {"error":"session not found"}
(no kind, as a daemon's refusal comes). The command `sync-refuse TEXT…`
refuses every later session.sync with {"error": TEXT} (the words joined by
spaces; "holder too old for session.sync", say), `sync-refuse off` serves
them again. `pty-resize SID COLS ROWS` sizes a pty session as a writer's
resize does. Scripted replies (an unknown verb) win, as for every verb. The
stream ends when the client closes its side. While it runs the session's
listing counts the client among its viewers (attached.py).
"""

import base64
import json

from . import attached, commands, envelopes, ptyfollow, ptysession, screen, sessions

VERB = "session.sync"
NOT_FOUND = "session not found"
RING_GAP = "ring gap"
LIVE_CHUNK = 32 * 1024
POLL = 0.2

_refusal = [None]


def _compact(value):
    return json.dumps(value, separators=(",", ":"))


def _b64(data):
    return base64.b64encode(data).decode("ascii")


def seed_for(session):
    """The seed chunk of session now (ring and size read under its lock)."""
    with session.cond:
        start, data = session.read_from(0)
        offset = session.end_offset()
        whole = session.base == 0
        cols = session.cols or 80
        rows = session.rows or 24
    shown, cx, cy = screen.render(data, cols, rows)
    payload = data if whole else b"\x1b[H\x1b[2J" + b"\r\n".join(shown)
    chunk = {"kind": "seed", "cols": cols, "rows": rows, "offset": offset, "payload": _b64(payload)}
    if cx:
        chunk["cursor_x"] = cx
    if cy:
        chunk["cursor_y"] = cy
    return chunk, offset, (cols, rows)


def serve(conn, req_id, decoded):
    """Answers one session.sync on conn; returns once its stream is over."""
    def send(members):
        envelopes.send(conn, "control", VERB, req_id, _compact(members))

    if _refusal[0] is not None:
        send({"error": _refusal[0]})
        return
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    # The store starts the pty sessions it lists on first use.
    sessions.store_for(conn.scenario)
    session = ptysession.running(request.get("sid"))
    if session is None:
        send({"error": NOT_FOUND})
        return
    try:
        with attached.watching(conn, session.sid, "sync"):
            stream_screen(conn, session, send)
    except OSError:
        conn.note("sync of %s ended by the client" % session.sid)


def stream_screen(conn, session, send):
    """The seed, then live output and resizes until the program ends (then
    the end chunk) or the client leaves; a harness stream is this too."""
    chunk, offset, size = seed_for(session)
    send(chunk)
    while True:
        with session.cond:
            while (session.end_offset() <= offset and not session.ended
                   and (session.cols or 80, session.rows or 24) == size):
                if not session.cond.wait(POLL) and ptyfollow._client_gone(conn):
                    conn.note("sync of %s ended by the client" % session.sid)
                    return
            start, data = session.read_from(offset)
            ended = session.ended
            now = (session.cols or 80, session.rows or 24)
        if start > offset:
            send({"kind": "error", "error": RING_GAP, "ring_gap": True})
            return
        for at in range(0, len(data), LIVE_CHUNK):
            send({"kind": "live", "offset": offset + at, "payload": _b64(data[at:at + LIVE_CHUNK])})
        offset += len(data)
        if now != size:
            size = now
            send({"kind": "resize", "cols": size[0], "rows": size[1]})
        if ended:
            send({"kind": "end"})
            return


@commands.command("sync-refuse")
def _sync_refuse(channel, args):
    if not args:
        raise commands.CommandError("sync-refuse takes a text, or off")
    _refusal[0] = None if args == ["off"] else " ".join(args)


@commands.command("pty-resize")
def _pty_resize(channel, args):
    if len(args) != 3:
        raise commands.CommandError("pty-resize takes a sid, columns and rows")
    session = ptysession.running(args[0])
    if session is None:
        raise commands.CommandError("no pty session %s" % args[0])
    try:
        cols, rows = int(args[1]), int(args[2])
    except ValueError:
        raise commands.CommandError("pty-resize columns and rows are numbers")
    if not (0 < cols < 65536 and 0 < rows < 65536):
        raise commands.CommandError("pty-resize columns and rows are 1 to 65535")
    with session.cond:
        session.resize(cols, rows)
        session.cond.notify_all()
