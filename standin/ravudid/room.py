"""Join and take requests of a session's room, and its other pushed events.

A test pushes a request or an event to every open session.watch through the
command channel:

  join-request SID DEVICE…
                a "join_request" event from DEVICE (the words joined by
                spaces) for SID
  take-request SID SECS DEVICE…
                a "take_request" event; with SECS above 0 its `deadline` is
                now + SECS (Unix seconds), else it carries none
  attention SID JSON
                an "attention" event carrying the attention record JSON
  activity SID JSON
                an "activity" event carrying the list of activity records JSON
  activity SID N STATE
                the same with N records of STATE, paths "p00", "p01", …,
                since 1000, 999, … (the session's own user and box)
  activity-table SID JSON | activity-table SID N STATE
                SID's new table: session.list reports these records as the
                listed session's `activity` from now on, and the "activity"
                event carries them to the open watches (none is no fault)
  renamed SID   a "renamed" event (change the listed name first with
                session-set SID {"name": …})

Each request gets the next request id (1, 2, …) and the fingerprint
"SHA256:room-N". The answers session.join.approve, session.join.refuse,
session.take.accept and session.take.refuse are acknowledged with
{"ok":true} unless the scenario scripts them, and each is noted on its
connection as "room VERB req N" (N the answered request id, 0 when absent).
"""

import itertools
import json
import threading
import time

from . import commands, sessions, watches, writers

VERBS = ("session.join.approve", "session.join.refuse", "session.take.accept", "session.take.refuse")

_ids = itertools.count(1)
_ids_lock = threading.Lock()


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def answer(conn, verb, decoded):
    """The acknowledgement of one answer, noted on its connection."""
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    req = payload.get("req_id", 0) if isinstance(payload, dict) else 0
    conn.note("room %s req %s" % (verb, req))
    reply = writers.control(conn, verb, decoded)  # a take pending in a session with several pty streams
    return reply if reply else _compact({"ok": True})


def _push(event):
    for conn in watches.take(keep=True):
        watches.send(conn, event)


def _next_id():
    with _ids_lock:
        return next(_ids)


@commands.command("join-request")
def _join_request(channel, args):
    if len(args) < 2:
        raise commands.CommandError("join-request takes a sid and a device")
    n = _next_id()
    _push({"sid": args[0], "event": "join_request", "from_device": " ".join(args[1:]),
           "fp": "SHA256:room-%d" % n, "req_id": n})


@commands.command("take-request")
def _take_request(channel, args):
    if len(args) < 3:
        raise commands.CommandError("take-request takes a sid, seconds and a device")
    try:
        secs = int(args[1])
    except ValueError:
        raise commands.CommandError("take-request seconds are not a number")
    n = _next_id()
    event = {"sid": args[0], "event": "take_request", "from_device": " ".join(args[2:]),
             "fp": "SHA256:room-%d" % n, "req_id": n}
    if secs > 0:
        event["deadline"] = int(time.time()) + secs
    _push(event)


def _json_arg(words, what):
    try:
        return json.loads(" ".join(words))
    except ValueError:
        raise commands.CommandError("%s is not JSON" % what)


@commands.command("attention")
def _attention(channel, args):
    if len(args) < 2:
        raise commands.CommandError("attention takes a sid and a record")
    _push({"sid": args[0], "event": "attention", "attention": _json_arg(args[1:], "the attention record")})


def _records(verb, args):
    """The records of an activity command's words after the sid: a JSON
    list, or N and a state."""
    if len(args) < 2:
        raise commands.CommandError("%s takes a sid and records" % verb)
    if len(args) == 3 and args[1].isdigit():
        return [{"path": "p%02d" % i, "state": args[2], "since": 1000 - i,
                 "session": {"user": "alice", "box": "local", "sid": "c%02d" % i}}
                for i in range(int(args[1]))]
    records = _json_arg(args[1:], "the activity records")
    if not isinstance(records, list):
        raise commands.CommandError("the activity records are not a list")
    return records


@commands.command("activity")
def _activity(channel, args):
    records = _records("activity", args)
    _push({"sid": args[0], "event": "activity", "activity": records})


@commands.command("activity-table")
def _activity_table(channel, args):
    records = _records("activity-table", args)
    store = sessions.store_for(channel.server.scenario)
    if store is None:
        raise commands.CommandError("the scenario serves no sessions")
    with store.lock:
        session = store._find(args[0])
        if session is None:
            raise commands.CommandError(sessions.NOT_FOUND)
        session["activity"] = records
    watches.push({"sid": args[0], "event": "activity", "activity": records})


@commands.command("renamed")
def _renamed(channel, args):
    if len(args) != 1:
        raise commands.CommandError("renamed takes a sid")
    _push({"sid": args[0], "event": "renamed"})
