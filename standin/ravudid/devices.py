"""The device keys a box trusts, and the queue of keys that knock.

A login whose key is pending approval (listed as pending, or unknown under
"unknown_keys": "pending") records a knock: the key's fingerprint, the
device name its hello line carried (the comment after the key), the number
of knocks and the first and latest time seen. Only a stream logged in with
an enrolled key may use the five verbs:

  devices.list                    the enrolled keys (records seeded by the
                                  scenario, then every key that logged in
                                  enrolled, then approved knocks) and the
                                  knocks, in the order they arrived
  devices.approve {fp,label,role} enrols a knock: a real knock's key logs in
                                  from then on, for the user it knocked as
  devices.role {fp,role}          sets an enrolled key's role
  devices.label {fp,label}        sets an enrolled key's label ("" clears it)
  devices.revoke {fp}             drops an enrolled key (it no longer logs
                                  in) or a knock

A scenario that scripts a verb itself keeps its scripted reply. The login
object's "devices" member (all optional) seeds the records and picks a mode:
  {"enrolled": [{"fp": "SHA256:...", "label": "...", "device": "...",
                 "added_at": "...", "role": "viewer"}],
   "pending": [{"fp": "...", "device": "...", "first_seen": "...",
                "last_seen": "...", "count": 2}],
   "mode": "serve",        "serve"; "old_daemon": role and label are
                           unknown verbs; "refuse": every change is refused
   "refusal": "...",       the reason of "refuse"
   "list_error": "..."}    devices.list answers ok false with this error
The command `devices-hold on|off` holds every devices.list answer until it
is turned off again, so a test can see what a client shows while it waits.
Each change is noted on the connection ("approved <fp>", "role <fp> <role>",
"label <fp> <label>", "revoked <fp>").

The state lives in the stand-in's memory, shared by every connection.
"""

import json
import threading
import time

from . import commands

VERBS = ("devices.list", "devices.approve", "devices.role", "devices.label", "devices.revoke")
MODES = ("serve", "old_daemon", "refuse")
ENROLLED_KEYS = ("fp", "label", "device", "added_at", "role")
PENDING_KEYS = ("fp", "device", "first_seen", "last_seen", "count")


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _records(items, allowed, what):
    if not isinstance(items, list):
        raise ValueError("login.devices.%s must be a list" % what)
    out = []
    for i, item in enumerate(items):
        if not isinstance(item, dict) or set(item) - set(allowed) or not isinstance(item.get("fp"), str):
            raise ValueError("login.devices.%s[%d] takes %s, fp a string" % (what, i, ", ".join(allowed)))
        out.append(dict(item))
    return out


class Options:
    """The login object's "devices" member."""

    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise ValueError("login.devices must be an object")
        extra = sorted(set(obj) - {"enrolled", "pending", "mode", "refusal", "list_error"})
        if extra:
            raise ValueError("login.devices has unknown keys %s" % ", ".join(extra))
        self.enrolled = _records(obj.get("enrolled", []), ENROLLED_KEYS, "enrolled")
        self.pending = _records(obj.get("pending", []), PENDING_KEYS, "pending")
        self.mode = obj.get("mode", "serve")
        if self.mode not in MODES:
            raise ValueError("login.devices.mode must be one of %s" % ", ".join(MODES))
        self.refusal = obj.get("refusal", "device changes are refused here")
        self.list_error = obj.get("list_error")
        if not isinstance(self.refusal, str) or (self.list_error is not None and not isinstance(self.list_error, str)):
            raise ValueError("login.devices.refusal and list_error must be strings")


class Registry:
    """Mutable trust of one scenario: enrolled keys per user, and knocks."""

    def __init__(self, enrolled, pending, options=None):
        self.options = options or Options({})
        self.lock = threading.Lock()
        self.enrolled = {u: set(k) for u, k in enrolled.items()}
        self.pending = {u: set(k) for u, k in pending.items()}
        # dicts: user, kid (None for a seeded knock), fp, device, count, first_seen, last_seen
        self.knocks = [dict(p, user=None, kid=None) for p in self.options.pending]
        # fp -> {"rec": the listed record, "user", "kid"}, in listing order
        self.records = {}
        for rec in self.options.enrolled:
            self.records[rec["fp"]] = {"rec": dict(rec), "user": None, "kid": None}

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

    def seen_enrolled(self, user, kid, fp):
        """Notes a key that logged in enrolled, so that the listing names it."""
        with self.lock:
            entry = self.records.get(fp)
            if entry is None:
                self.records[fp] = {"rec": {"fp": fp}, "user": user, "kid": kid}
            elif entry["kid"] is None:
                entry["user"], entry["kid"] = user, kid

    def approve(self, fp, label="", role=""):
        """Enrols the knock with that fingerprint; False when none knocks."""
        with self.lock:
            for k in self.knocks:
                if k["fp"] == fp:
                    self.knocks.remove(k)
                    if k["kid"] is not None:
                        self.enrolled.setdefault(k["user"], set()).add(k["kid"])
                        self.pending.get(k["user"], set()).discard(k["kid"])
                    rec = {"fp": fp, "added_at": _now()}
                    for name, value in (("label", label), ("device", k.get("device") or ""), ("role", role)):
                        if value:
                            rec[name] = value
                    self.records[fp] = {"rec": rec, "user": k["user"], "kid": k["kid"]}
                    return True
            return False

    def set_member(self, fp, name, value):
        """Sets (or, for "", drops) a member of an enrolled record; False when none."""
        with self.lock:
            entry = self.records.get(fp)
            if entry is None:
                return False
            if value:
                entry["rec"][name] = value
            else:
                entry["rec"].pop(name, None)
            return True

    def revoke(self, fp):
        """Drops the enrolled key or the knock; False when neither exists."""
        with self.lock:
            entry = self.records.pop(fp, None)
            if entry is not None:
                if entry["kid"] is not None:
                    self.enrolled.get(entry["user"], set()).discard(entry["kid"])
                return True
            for k in self.knocks:
                if k["fp"] == fp:
                    self.knocks.remove(k)
                    return True
            return False

    def enrolled_listing(self):
        with self.lock:
            return [dict(e["rec"]) for e in self.records.values()]

    def listing(self):
        with self.lock:
            pending = [{name: k[name] for name in PENDING_KEYS if name in k} for k in self.knocks]
        for p in pending:
            if not p.get("device"):
                p.pop("device", None)
        return pending


# Set while devices.list answers wait (`devices-hold on`).
_RELEASED = threading.Event()
_RELEASED.set()
HOLD_LIMIT = 120.0


@commands.command("devices-hold")
def _hold(channel, args):
    if len(args) != 1 or args[0] not in ("on", "off"):
        raise commands.CommandError("devices-hold takes on or off")
    if args[0] == "on":
        _RELEASED.clear()
    else:
        _RELEASED.set()


def _ack(ok, error=None):
    return _compact({"ok": True} if ok else {"ok": False, "error": error})


def answer(conn, verb, decoded):
    """The reply payload text for a devices verb, or None for other verbs."""
    if verb not in VERBS:
        return None
    registry = conn.scenario.login.registry
    options = registry.options
    who = getattr(conn, "login_key", None)
    if who is None or not registry.is_enrolled(*who[:2]):
        return _compact({"ok": False, "error": "only an enrolled device may manage devices"})
    registry.seen_enrolled(*who)
    if verb == "devices.list":
        if not _RELEASED.is_set():
            conn.note("devices.list held")
            _RELEASED.wait(HOLD_LIMIT)
        if options.list_error is not None:
            return _compact({"ok": False, "error": options.list_error})
        reply = {"ok": True}
        enrolled = registry.enrolled_listing()
        if enrolled:
            reply["enrolled"] = enrolled
        pending = registry.listing()
        if pending:
            reply["pending"] = pending
        return _compact(reply)
    if options.mode == "old_daemon" and verb in ("devices.role", "devices.label"):
        return conn.scenario.unknown_verb_reply(verb)
    if options.mode == "refuse":
        return _ack(False, options.refusal)
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    payload = payload if isinstance(payload, dict) else {}
    fp = payload.get("fp")
    if not isinstance(fp, str) or not fp:
        return _ack(False, "%s needs fp" % verb)
    if verb == "devices.approve":
        label, role = payload.get("label", ""), payload.get("role", "")
        if not registry.approve(fp, label if isinstance(label, str) else "", role if isinstance(role, str) else ""):
            return _ack(False, "no pending knock for %s" % fp)
        conn.note("approved %s" % fp)
        return _ack(True)
    if verb == "devices.revoke":
        if not registry.revoke(fp):
            return _ack(False, "no device %s" % fp)
        conn.note("revoked %s" % fp)
        return _ack(True)
    name = "role" if verb == "devices.role" else "label"
    value = payload.get(name)
    if not isinstance(value, str) or (name == "role" and value not in ("owner", "viewer")):
        return _ack(False, "%s needs a %s" % (verb, name))
    if not registry.set_member(fp, name, value):
        return _ack(False, "no enrolled key %s" % fp)
    conn.note("%s %s %s" % (name, fp, value))
    return _ack(True)
