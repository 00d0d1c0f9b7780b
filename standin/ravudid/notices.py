"""Notice subscriptions: notify.subscribe streams kept open for pushed notices.

A scenario answers notify.subscribe with its scripted reply (the ack), as any
verb. When that ack is {"ok":true} the stream stays open as a subscription,
noted "subscribed" on its connection, until the client closes it. Right after
the ack the subscription gets the latest notices: those of the scenario's
notify.latest reply whose topic it names (and whose subject, when it names
subjects), one "notice" event each, in the reply's order.

The command channel then steers every open subscription:
  notice-push JSON     one "notice" event {"kind":"notice","notice":JSON}
  notice-end           an "end" event {"kind":"end"}, then the stream ends
                       (end of file), noted "subscription ended"
  notice-error TEXT…   an "error" event {"kind":"error","error":TEXT}; the
                       stream stays open
"""

import json
import socket
import threading

from . import commands, envelopes

VERB = "notify.subscribe"
EVENT = "notice"

_subscribers = []
_lock = threading.Lock()


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _latest(conn, request):
    """The scenario's latest notices the subscription request selects."""
    entry = conn.scenario.control.get("notify.latest")
    if entry is None or entry.reply is None:
        return []
    try:
        notices = json.loads(entry.reply).get("notices") or []
    except (ValueError, AttributeError):
        return []
    payload = request.get("payload") if isinstance(request, dict) else None
    payload = payload if isinstance(payload, dict) else {}
    topics = payload.get("topics") or []
    subjects = payload.get("subjects") or []
    return [n for n in notices if isinstance(n, dict) and n.get("topic") in topics
            and (not subjects or n.get("subject") in subjects)]


def replied(conn, verb, reply, request=None):
    """Called once a scripted reply is sent: an acknowledged subscribe opens
    here, its latest notices first."""
    if verb != VERB:
        return
    try:
        ok = json.loads(reply).get("ok") is True
    except (ValueError, AttributeError):
        ok = False
    if not ok:
        return
    for notice in _latest(conn, request):
        envelopes.send(conn, "event", EVENT, 0, _compact({"kind": "notice", "notice": notice}))
    with _lock:
        _subscribers.append(conn)
    conn.note("subscribed")


def stream_over(conn):
    with _lock:
        if conn in _subscribers:
            _subscribers.remove(conn)


def _taken(keep=True):
    with _lock:
        taken = list(_subscribers)
        if not keep:
            _subscribers.clear()
    if not taken:
        raise commands.CommandError("no subscription")
    return taken


@commands.command("notice-push")
def _notice_push(channel, args):
    text = " ".join(args)
    try:
        notice = json.loads(text)
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(notice, dict):
        raise commands.CommandError("a notice is a JSON object")
    frame = _compact({"kind": "notice", "notice": notice})
    for conn in _taken():
        envelopes.send(conn, "event", EVENT, 0, frame)


@commands.command("notice-end")
def _notice_end(channel, args):
    if args:
        raise commands.CommandError("notice-end takes no arguments")
    for conn in _taken(keep=False):
        envelopes.send(conn, "event", EVENT, 0, _compact({"kind": "end"}))
        conn.note("subscription ended")
        conn.sock.shutdown(socket.SHUT_WR)


@commands.command("notice-error")
def _notice_error(channel, args):
    if not args:
        raise commands.CommandError("notice-error takes a text")
    frame = _compact({"kind": "error", "error": " ".join(args)})
    for conn in _taken():
        envelopes.send(conn, "event", EVENT, 0, frame)
