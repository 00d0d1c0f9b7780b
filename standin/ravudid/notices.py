"""Notice subscriptions: notify.subscribe streams kept open for pushed notices.

A scenario answers notify.subscribe with its scripted reply (the ack), as any
verb. When that ack is {"ok":true} the stream stays open as a subscription,
noted "subscribed" on its connection, until the client closes it. The
command channel's `notice-push JSON` sends every open subscription one
"notice" event whose payload is {"kind":"notice","notice":JSON}.
"""

import json
import threading

from . import commands, envelopes

VERB = "notify.subscribe"
EVENT = "notice"

_subscribers = []
_lock = threading.Lock()


def replied(conn, verb, reply):
    """Called once a scripted reply is sent: an acknowledged subscribe opens here."""
    if verb != VERB:
        return
    try:
        ok = json.loads(reply).get("ok") is True
    except (ValueError, AttributeError):
        ok = False
    if not ok:
        return
    with _lock:
        _subscribers.append(conn)
    conn.note("subscribed")


def stream_over(conn):
    with _lock:
        if conn in _subscribers:
            _subscribers.remove(conn)


@commands.command("notice-push")
def _notice_push(channel, args):
    text = " ".join(args)
    try:
        notice = json.loads(text)
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(notice, dict):
        raise commands.CommandError("a notice is a JSON object")
    with _lock:
        taken = list(_subscribers)
    if not taken:
        raise commands.CommandError("no subscription")
    frame = json.dumps({"kind": "notice", "notice": notice}, separators=(",", ":"), ensure_ascii=False)
    for conn in taken:
        envelopes.send(conn, "event", EVENT, 0, frame)
