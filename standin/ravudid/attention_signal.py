"""session.signal: an adapter's report of a listed session's attention.

{sid, kind, text, notification_type} sets the session's listed attention to
{"kind", "text", "since", "source": "hook"} ("none" clears it), sends every
open session.watch the "attention" event of the change (without an attention
when it was cleared) and acks; a sid the store does not list is refused with
"session not found". Scripted
replies (an unknown verb) win, as for every verb.
"""

import json
import time

from . import sessions

VERB = "session.signal"


def answer(conn, decoded):
    """The reply text, or None when the scenario serves no sessions."""
    store = sessions.store_for(conn.scenario)
    if store is None:
        return None
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    kind = request.get("kind", "")
    attention = None
    if kind != "none":
        attention = {"kind": kind, "since": int(time.time()), "source": "hook"}
        if request.get("text"):
            attention["text"] = request["text"]
    if not store.set_attention(request.get("sid"), attention):
        return json.dumps({"ok": False, "error": sessions.NOT_FOUND}, separators=(",", ":"))
    return '{"ok":true}'
