"""In-memory sessions for the session.* verbs.

A scenario turns them on with the control entry "session.*"; its optional
reply configures them:

  "control": {"session.*": {"reply": {"sessions": [SessionInfo, ...],
                                      "history_lines": 5}}}

Verbs the scenario lists itself keep their scripted replies. The sessions
live in the stand-in's memory, shared by every connection, until it exits.
session.new answers a fresh sid; rename, close and purge answer an ack (a
refusal {"ok":false,"error":"no such session"} for an unknown sid);
session.restart starts the sid's program again in place (the same ring: its
output offsets go on) and acks after `restart_delay_ms` (0 when absent); it
refuses a sid it neither lists nor runs with "session not found";
session.history answers the whole history (`raw`) for {sid} and a page
(`lines`, `first_line`, `total_lines`) for {sid, from_line, max_lines}.
"""

import base64
import json
import threading
import time

from . import ptysession

KEY = "session.*"
VERBS = ("session.list", "session.new", "session.rename", "session.close", "session.purge",
         "session.restart", "session.history")


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


class Store:
    def __init__(self, config):
        config = config or {}
        self.lock = threading.Lock()
        self.sessions = [dict(s) for s in config.get("sessions", [])]
        self.history_lines = int(config.get("history_lines", 5))
        self.restart_delay_ms = int(config.get("restart_delay_ms", 0))
        self.next = 1

    def _find(self, sid):
        for s in self.sessions:
            if s.get("sid") == sid:
                return s
        return None

    def answer(self, verb, request):
        """The reply payload text for one request."""
        if verb == "session.restart":
            return self._restart(request.get("sid"))
        with self.lock:
            if verb == "session.list":
                return _compact({"sessions": self.sessions})
            if verb == "session.new":
                sid = "sess-%d" % self.next
                self.next += 1
                self.sessions.append({"sid": sid, "name": sid, "shell": "/bin/sh",
                                      "cols": request.get("cols", 0), "rows": request.get("rows", 0),
                                      "created_at": 1, "last_interact_at": 1, "state": "running",
                                      "restart_count": 0, "alive": True})
                return _compact({"sid": sid})
            session = self._find(request.get("sid"))
            if session is None:
                return _compact({"ok": False, "error": "no such session"})
            if verb == "session.rename":
                session["name"] = request.get("name", "")
            elif verb == "session.close":
                session["alive"] = False
                session["state"] = "closed"
            elif verb == "session.purge":
                self.sessions.remove(session)
            elif verb == "session.history":
                lines = ["%s line %d" % (session["sid"], i) for i in range(self.history_lines)]
                if "from_line" not in request:
                    return _compact({"raw": _b64("".join(l + "\n" for l in lines)),
                                     "total_lines": len(lines), "first_line": 0})
                first = max(0, int(request.get("from_line", 0)))
                count = request.get("max_lines")
                page = lines[first:] if count is None else lines[first:first + max(0, int(count))]
                return _compact({"lines": [_b64(l) for l in page], "total_lines": len(lines),
                                 "first_line": first})
            return _compact({"ok": True})


    def _restart(self, sid):
        with self.lock:
            session = self._find(sid)
            if session is not None:
                session["restart_count"] = session.get("restart_count", 0) + 1
                session["state"] = "running"
                session["alive"] = True
        running = ptysession.restart(sid) if isinstance(sid, str) else False
        if session is None and not running:
            return _compact({"ok": False, "error": "session not found"})
        if self.restart_delay_ms > 0:
            time.sleep(self.restart_delay_ms / 1000.0)
        return _compact({"ok": True})


_stores = {}
_stores_lock = threading.Lock()


def store_for(scenario):
    """The scenario's store, or None when it has no "session.*" entry."""
    entry = scenario.control.get(KEY)
    if entry is None:
        return None
    with _stores_lock:
        store = _stores.get(id(scenario))
        if store is None:
            store = Store(json.loads(entry.reply) if entry.reply else None)
            _stores[id(scenario)] = store
        return store


def answer(scenario, verb, decoded):
    """The reply text for a session verb the in-memory sessions serve, else None."""
    if verb not in VERBS:
        return None
    store = store_for(scenario)
    if store is None:
        return None
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    return store.answer(verb, payload if isinstance(payload, dict) else {})
