"""Open session.watch streams, and the commands that feed them.

A session.watch acknowledged with {"ok":true} (from the in-memory sessions,
sessions.py) stays open and carries the session.event frames that the
verbs (a chat message, a take) and the command channel push. The commands:
`watch-event JSON` sends one to every open watch, `watch-end` ends each
watch stream cleanly (end of file) and `watch-drop` cuts each one part-way
through a frame, as a failing network does. Each watch that starts is noted
"watch started" on its connection.

The list lives here, below the session store and the pty streams, so that
any of them can push an event without importing the parts above it.
"""

import json
import socket
import struct
import threading

from . import commands, envelopes

VERB = "session.watch"
EVENT = "session.event"

_watchers = []
_watchers_lock = threading.Lock()


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def acknowledge(conn, verb, reply, send_reply):
    """Sends a served reply (send_reply); an acknowledged watch starts with
    it, the two under the list's lock, so that no event can overtake the
    acknowledgement and none pushed after it is missed."""
    if verb != VERB or json.loads(reply).get("ok") is not True:
        send_reply()
        return
    with _watchers_lock:
        send_reply()
        _watchers.append(conn)
    conn.note("watch started")


def stream_over(conn):
    """Forgets the watch of a stream that has ended."""
    with _watchers_lock:
        if conn in _watchers:
            _watchers.remove(conn)


def open_watches():
    """The streams watching now."""
    with _watchers_lock:
        return list(_watchers)


def take(keep):
    """The open watches (forgotten unless keep); CommandError when none."""
    with _watchers_lock:
        taken = list(_watchers)
        if not keep:
            del _watchers[:]
    if not taken:
        raise commands.CommandError("no watch stream")
    return taken


def send(conn, event):
    """Sends one watch the session.event frame of event (a dict)."""
    envelopes.send(conn, "event", EVENT, 0, _compact(event))


def push(event):
    """Sends every open watch the session.event frame of event; a watch that
    is gone is skipped."""
    for conn in open_watches():
        try:
            send(conn, event)
        except OSError:
            pass


@commands.command("watch-event")
def _watch_event(channel, args):
    # The command's words are joined by single spaces again.
    text = " ".join(args)
    try:
        event = json.loads(text)
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(event, dict):
        raise commands.CommandError("an event is a JSON object")
    for conn in take(keep=True):
        send(conn, event)


@commands.command("watch-end")
def _watch_end(channel, args):
    if args:
        raise commands.CommandError("watch-end takes no arguments")
    for conn in take(keep=False):
        conn.note("watch ended")
        conn.sock.shutdown(socket.SHUT_WR)


@commands.command("watch-drop")
def _watch_drop(channel, args):
    if args:
        raise commands.CommandError("watch-drop takes no arguments")
    for conn in take(keep=False):
        conn.note("watch dropped part-way through a frame")
        conn.send(struct.pack(">I", 64) + b'{"verb":')
        conn.sock.shutdown(socket.SHUT_RDWR)
