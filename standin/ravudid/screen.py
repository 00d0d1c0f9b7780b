"""session.screen: a session's screen from a small line model of its ring.

The model (linemodel.py) reads the pty session's output ring (ptysession)
from its start. The screen is the last `rows` rows of that at the pty's size (80 x 24 when it
has none). Format "text" sends the rows (trailing blanks cut, the last row
without a line end); "ansi" (and an empty format) sends ESC[H ESC[2J and the
rows joined by CR LF. Each chunk carries cols, rows, cursor_x, cursor_y,
alt (always false), offset (the ring's end) and payload (base64).

Without follow one chunk with `end`. With follow one chunk now and one per
burst of output after it, then {"end":true} once the program exits. A sid
with no pty session gets one chunk {"error":"session not found","end":true}.

The command `screen-silent on|off` makes a stand-in that answers a screen
with its first chunk only, without `end`, and then stays silent until the
client leaves. Scripted replies (an unknown verb, a chunk with an error such
as "holder too old for session.screen") win, as for every verb.
"""

import base64
import json

from . import commands, envelopes, ptysession, ptyfollow
from .linemodel import render  # noqa: F401 (harnesses read their rings through it too)

VERB = "session.screen"
NOT_FOUND = "session not found"

_silent = [False]

def chunk_for(session, fmt):
    with session.cond:
        _, data = session.read_from(0)
        offset = session.end_offset()
    cols = session.cols or 80
    rows = session.rows or 24
    shown, cx, cy = render(data, cols, rows)
    if fmt == "text":
        payload = b"\n".join(shown)
    else:
        payload = b"\x1b[H\x1b[2J" + b"\r\n".join(shown)
    return {"cols": cols, "rows": rows, "cursor_x": cx, "cursor_y": cy, "offset": offset,
            "payload": base64.b64encode(payload).decode("ascii")}


def _compact(value):
    return json.dumps(value, separators=(",", ":"))


def serve(conn, req_id, decoded):
    """Answers one session.screen on conn; returns once its stream is over."""
    def send(members):
        envelopes.send(conn, "control", VERB, req_id, _compact(members))

    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    session = ptysession.running(request.get("sid"))
    if session is None:
        send({"error": NOT_FOUND, "end": True})
        return
    fmt = request.get("format", "")
    follow = bool(request.get("follow"))
    first = chunk_for(session, fmt)
    if _silent[0]:
        send(first)
        while not ptyfollow._client_gone(conn):
            with session.cond:
                session.cond.wait(0.2)
        return
    if not follow:
        first["end"] = True
        send(first)
        return
    send(first)
    offset = first["offset"]
    while True:
        with session.cond:
            while session.end_offset() <= offset and not session.ended:
                if not session.cond.wait(1.0) and ptyfollow._client_gone(conn):
                    conn.note("screen of %s ended by the client" % session.sid)
                    return
            ended = session.ended
        try:
            if session.end_offset() > offset:
                snap = chunk_for(session, fmt)
                offset = snap["offset"]
                send(snap)
            if ended:
                send({"end": True})
                return
        except OSError:
            return


@commands.command("screen-silent")
def _screen_silent(channel, args):
    if len(args) != 1 or args[0] not in ("on", "off"):
        raise commands.CommandError("screen-silent takes on or off")
    _silent[0] = args[0] == "on"
