"""Write-role changes: session.take, session.take.cancel, session.release and
session.takes, over the listed sessions of the "session.*" store.

A session.take is held until the command channel decides it: `take-grant`
grants every held take (the taker becomes the listed writer and a "take"
entry joins the session's take log), `take-refuse TEXT` refuses them with
that text. While held, the session is listed with the taker as its `take`.
A key listed in the store's "take_viewers" (fingerprints) is enrolled
viewer-only: its take is refused at once with "read-only device".
session.take.cancel acks and ends the held takes of its sid with
"take cancelled"; a taker that closes its stream abandons its take.
session.release clears the listed writer when the login's key and hello
kind are the writer's ("release" joins the log), else "not the writer".
session.takes answers {"entries": the log, oldest first}, its last `max`
when `max` is given. `take-log SID JSON` adds a scripted log entry.
Scripted replies for these verbs (an unknown verb, {"ok":false}) win, as
for every verb.
"""

import json
import threading
import time

from . import commands, sessions, writers

VERBS = ("session.take", "session.take.cancel", "session.release", "session.takes")
CANCELLED = "take cancelled"

_lock = threading.Lock()
_held = []  # [Held]
_logs = {}  # sid -> [entry]


class Held:
    def __init__(self, sid):
        self.sid = sid
        self.done = threading.Event()
        self.outcome = None  # ("grant",) or ("refuse", text)


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _refusal(text):
    return _compact({"ok": False, "error": text})


def _login(conn):
    key = getattr(conn, "login_key", None)
    fp = key[2] if key else ""
    return fp, conn.hello.get("client_kind", "")


def _writer_of(conn):
    fp, kind = _login(conn)
    writer = {"device": sessions.DEFAULT_DEVICE, "fp": fp}
    if kind:
        writer["kind"] = kind
    return writer


def _viewers(scenario):
    entry = scenario.control.get(sessions.KEY)
    try:
        config = json.loads(entry.reply) if entry is not None and entry.reply else {}
    except ValueError:
        config = {}
    return list(config.get("take_viewers", [])) if isinstance(config, dict) else []


def _log(sid, entry):
    with _lock:
        _logs.setdefault(sid, []).append(entry)


def serves(conn):
    """Whether the scenario's sessions serve the take verbs."""
    return sessions.store_for(conn.scenario) is not None


def answer(conn, verb, decoded):
    """The reply text of a take verb; None when the taker closed its stream."""
    store = sessions.store_for(conn.scenario)
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    sid = request.get("sid", "")
    reply = writers.control(conn, verb, decoded)  # a session with several pty streams
    if reply is not None:
        return reply or None
    with store.lock:
        session = store._find(sid)
        if session is None:
            return _refusal(sessions.NOT_FOUND)
    if verb == "session.take":
        return _take(conn, store, sid, _viewers(conn.scenario))
    if verb == "session.take.cancel":
        with _lock:
            for h in _held:
                if h.sid == sid and not h.done.is_set():
                    h.outcome = ("refuse", CANCELLED)
                    h.done.set()
        return _compact({"ok": True})
    if verb == "session.release":
        fp, kind = _login(conn)
        with store.lock:
            session = store._find(sid)
            writer = store._listed(session).get("writer") if session else None
            if not isinstance(writer, dict) or not fp or writer.get("fp") != fp or writer.get("kind", "") != kind:
                return _refusal("not the writer")
            session.pop("writer", None)
        _log(sid, {"at": int(time.time()), "how": "release", "by": writer})
        return _compact({"ok": True})
    # session.takes
    with _lock:
        entries = list(_logs.get(sid, []))
    limit = request.get("max")
    if isinstance(limit, int) and limit > 0:
        entries = entries[-limit:]
    return _compact({"entries": entries})


def _take(conn, store, sid, viewers):
    fp, _ = _login(conn)
    if fp and fp in viewers:
        return _refusal("read-only device")
    taker = _writer_of(conn)
    held = Held(sid)
    with _lock:
        _held.append(held)
    with store.lock:
        session = store._find(sid)
        if session is not None:
            session["take"] = dict(taker)
    conn.note("take held for %s" % sid)
    try:
        while not held.done.wait(0.1):
            if writers.client_closed(conn):
                conn.note("take abandoned by the client")
                return None
    finally:
        with _lock:
            if held in _held:
                _held.remove(held)
        with store.lock:
            session = store._find(sid)
            if session is not None:
                session.pop("take", None)
    if held.outcome[0] == "grant":
        with store.lock:
            session = store._find(sid)
            previous = session.get("writer") if session else None
            if session is not None:
                session["writer"] = dict(taker)
        entry = {"at": int(time.time()), "how": "take", "by": taker}
        if isinstance(previous, dict):
            entry["from"] = previous
        _log(sid, entry)
        return _compact({"ok": True})
    return _refusal(held.outcome[1])


def _decide(outcome):
    with _lock:
        pending = [h for h in _held if not h.done.is_set()]
    if not pending:
        raise commands.CommandError("no take held")
    for h in pending:
        h.outcome = outcome
        h.done.set()


@commands.command("take-grant")
def _take_grant(channel, args):
    _decide(("grant",))


@commands.command("take-refuse")
def _take_refuse(channel, args):
    _decide(("refuse", " ".join(args)))


@commands.command("take-log")
def _take_log(channel, args):
    if len(args) < 2:
        raise commands.CommandError("take-log takes a sid and a JSON entry")
    try:
        entry = json.loads(" ".join(args[1:]))
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(entry, dict):
        raise commands.CommandError("an entry is a JSON object")
    _log(args[0], entry)
