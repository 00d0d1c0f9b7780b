"""The device keys a box trusts, and the queue of keys that knock.

A login whose key is pending approval (listed as pending, or unknown under
"unknown_keys": "pending") records a knock: the key's fingerprint, the
device name its hello line carried (the comment after the key), the number
of knocks and the first and latest time seen. `devices.list` answers the
enrolled keys of the logged-in user and the knocks; `devices.approve {fp}`
from a stream logged in with an enrolled key enrols the knocking key at once
for the user it knocked as, and drops its knock. A scenario that scripts
either verb itself keeps its scripted reply.

The state lives in the stand-in's memory, shared by every connection.
"""

import json
import threading
import time

VERBS = ("devices.list", "devices.approve")


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Registry:
    """Mutable trust of one scenario: enrolled keys per user, and knocks."""

    def __init__(self, enrolled, pending):
        self.lock = threading.Lock()
        self.enrolled = {u: set(k) for u, k in enrolled.items()}
        self.pending = {u: set(k) for u, k in pending.items()}
        self.knocks = []  # dicts: user, kid, fp, device, count, first_seen, last_seen

    def is_enrolled(self, user, kid):
        with self.lock:
            return kid in self.enrolled.get(user, ())

    def is_pending(self, user, kid):
        with self.lock:
            return kid in self.pending.get(user, ())

    def knock(self, user, kid, fp, device):
        with self.lock:
            stamp = _now()
            for k in self.knocks:
                if k["user"] == user and k["kid"] == kid:
                    k["count"] += 1
                    k["last_seen"] = stamp
                    if device:
                        k["device"] = device
                    return
            self.knocks.append({"user": user, "kid": kid, "fp": fp, "device": device, "count": 1,
                                "first_seen": stamp, "last_seen": stamp})

    def approve(self, fp):
        """Enrols the knock with that fingerprint; False when none knocks."""
        with self.lock:
            for k in self.knocks:
                if k["fp"] == fp:
                    self.knocks.remove(k)
                    self.enrolled.setdefault(k["user"], set()).add(k["kid"])
                    self.pending.get(k["user"], set()).discard(k["kid"])
                    return True
            return False

    def listing(self):
        with self.lock:
            pending = [{"fp": k["fp"], "device": k["device"], "first_seen": k["first_seen"],
                        "last_seen": k["last_seen"], "count": k["count"]} for k in self.knocks]
        for p in pending:
            if not p["device"]:
                del p["device"]
        return pending


def answer(conn, verb, decoded):
    """The reply payload text for a devices verb, or None for other verbs."""
    if verb not in VERBS:
        return None
    registry = conn.scenario.login.registry
    who = getattr(conn, "login_key", None)
    if who is None or not registry.is_enrolled(*who[:2]):
        return _compact({"ok": False, "error": "only an enrolled device may manage devices"})
    if verb == "devices.list":
        reply = {"ok": True, "enrolled": [{"fp": who[2]}]}
        pending = registry.listing()
        if pending:
            reply["pending"] = pending
        return _compact(reply)
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    fp = payload.get("fp") if isinstance(payload, dict) else None
    if not isinstance(fp, str) or not fp:
        return _compact({"ok": False, "error": "devices.approve needs fp"})
    if not registry.approve(fp):
        return _compact({"ok": False, "error": "no pending knock for %s" % fp})
    conn.note("approved %s" % fp)
    return _compact({"ok": True})
