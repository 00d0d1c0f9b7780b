"""The scripted behaviour of the stand-in, read from a JSON file.

  {"daemon_version": "v0.5.0",          version the login will report
   "auth": "none",                      streams begin with the init line;
                                        "required": the login runs first
   "login": {...},                      the login's keys and faults (auth.py)
   "control": {                         control replies keyed by verb
     "session.list": {"reply": {...}},  reply payload, written compactly
     "x.raw": {"reply_raw": "{...}"},   reply payload text, written verbatim
     "session.watch": {"reply": {"ok": true},
                       "events": [{"verb": "session.event", "payload": {...}},
                                  {"verb": "other", "payload_raw": "...",
                                   "with_id": true}]}},
   "unknown_verb": "unknown verb: %s",  refusal text for verbs not listed
   "faults": {"silent": false,          read everything, answer nothing
              "close_after_bytes": null,  close once N bytes have arrived
              "oversized_header": false,  answer with a header of MaxFrame+1
              "silent_verbs": []},        verbs that are never answered
   "socket_verb": "path",                the `socket` verb's answer (socketverb.py)
   "box_names": {...},                  box.name.set answers (boxnames.py)
   "exec": {"mode": "run"}}             the exec verb's answers (execverb.py)

The upload root (login.result's upload_root) and the download root may
begin with "~": they are then under the stand-in's HOME, as the daemon's
are under its account's.

An entry with neither `reply` nor `reply_raw` sends no reply, only its events
(the shape of verbs such as session.follow). An event is sent without an id
unless `with_id` asks for the request's id.

Unknown keys are refused, so that a typo in a test's scenario fails loudly.
"""

import json
import os
import threading

from . import auth, boxnames, execverb, ext, ptysession, transfer

# Login modes: "none" begins every stream with the init line, "required"
# runs the login (auth.py) before it.
AUTH_MODES = ("none", "required")
# The answers of the `socket` verb (socketverb.py).
SOCKET_VERB_MODES = ("path", "two_lines", "relative", "empty", "unknown_command")


class ScenarioError(Exception):
    """The scenario file is not usable."""


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _keys(obj, allowed, what):
    if not isinstance(obj, dict):
        raise ScenarioError("%s must be an object" % what)
    extra = sorted(set(obj) - set(allowed))
    if extra:
        raise ScenarioError("%s has unknown keys %s" % (what, ", ".join(extra)))


def _payload_text(obj, what):
    """The payload text an entry or event carries, or None for none."""
    if "reply_raw" in obj or "payload_raw" in obj:
        raw = obj.get("reply_raw", obj.get("payload_raw"))
        if not isinstance(raw, str):
            raise ScenarioError("%s: the raw payload must be a string" % what)
        return raw
    for key in ("reply", "payload"):
        if key in obj:
            return _compact(obj[key])
    return None


class Event:
    def __init__(self, obj, what):
        _keys(obj, ("verb", "payload", "payload_raw", "with_id"), what)
        self.verb = obj.get("verb")
        if not isinstance(self.verb, str) or not self.verb:
            raise ScenarioError("%s needs a verb" % what)
        self.payload = _payload_text(obj, what)
        self.with_id = bool(obj.get("with_id", False))


class Entry:
    def __init__(self, verb, obj):
        what = "control[%s]" % json.dumps(verb)
        _keys(obj, ("reply", "reply_raw", "events", "delay_ms"), what)
        self.reply = _payload_text(obj, what)
        # The answer waits this long, noted on the connection.
        self.delay_ms = obj.get("delay_ms", 0)
        if isinstance(self.delay_ms, bool) or not isinstance(self.delay_ms, int) or self.delay_ms < 0:
            raise ScenarioError("%s.delay_ms must be a count of milliseconds" % what)
        events = obj.get("events", [])
        if not isinstance(events, list):
            raise ScenarioError("%s.events must be a list" % what)
        self.events = [Event(e, "%s.events[%d]" % (what, i)) for i, e in enumerate(events)]


class Faults:
    def __init__(self, obj):
        _keys(obj, ("silent", "close_after_bytes", "oversized_header", "silent_verbs"), "faults")
        self.silent = bool(obj.get("silent", False))
        self.close_after_bytes = obj.get("close_after_bytes")
        if self.close_after_bytes is not None and (
                isinstance(self.close_after_bytes, bool)
                or not isinstance(self.close_after_bytes, int)
                or self.close_after_bytes < 0):
            raise ScenarioError("faults.close_after_bytes must be null or a count of bytes")
        self.oversized_header = bool(obj.get("oversized_header", False))
        verbs = obj.get("silent_verbs", [])
        if not isinstance(verbs, list) or not all(isinstance(v, str) for v in verbs):
            raise ScenarioError("faults.silent_verbs must be a list of verbs")
        self.silent_verbs = frozenset(verbs)


class Scenario:
    def __init__(self, obj):
        _keys(obj, ("daemon_version", "auth", "login", "control", "unknown_verb", "faults",
                    "pty", "upload", "download", "ext", "socket_verb", "box_names",
                    "exec"), "scenario")
        self.daemon_version = obj.get("daemon_version", "dev")
        if not isinstance(self.daemon_version, str):
            raise ScenarioError("daemon_version must be a string")
        self.auth = obj.get("auth", "none")
        if self.auth not in AUTH_MODES:
            raise ScenarioError("auth %s is not one of %s" % (json.dumps(self.auth), ", ".join(AUTH_MODES)))
        try:
            self.login = auth.Policy(obj.get("login", {}))
        except (auth.LoginError, ValueError, TypeError) as exc:
            raise ScenarioError(str(exc)) from None
        control = obj.get("control", {})
        if not isinstance(control, dict):
            raise ScenarioError("control must be an object keyed by verb")
        self.control = {verb: Entry(verb, entry) for verb, entry in control.items()}
        self.unknown_verb = obj.get("unknown_verb", "unknown verb: %s")
        if not isinstance(self.unknown_verb, str):
            raise ScenarioError("unknown_verb must be a string")
        self.faults = Faults(obj.get("faults", {}))
        self.socket_verb = obj.get("socket_verb", "path")
        if self.socket_verb not in SOCKET_VERB_MODES:
            raise ScenarioError("socket_verb %s is not one of %s" % (
                json.dumps(self.socket_verb), ", ".join(SOCKET_VERB_MODES)))
        try:
            self.pty = ptysession.Config(obj.get("pty", {}))
            self.upload = transfer.UploadConfig(obj.get("upload", {}))
            self.download = transfer.DownloadConfig(obj.get("download", {}))
            self.ext = ext.Config(obj.get("ext", {}))
            self.box_names = boxnames.Config(obj.get("box_names", {}))
            self.exec = execverb.Config(obj.get("exec", {}))
        except ValueError as exc:
            raise ScenarioError(str(exc)) from None
        # The daemon's folders are its account's: a "~" path is under the
        # stand-in's HOME.
        root = self.login.result.get("upload_root")
        if isinstance(root, str) and root.startswith("~"):
            self.login.result = dict(self.login.result, upload_root=os.path.expanduser(root))
        if isinstance(self.download.root, str) and self.download.root.startswith("~"):
            self.download.root = os.path.expanduser(self.download.root)
        self._stores = {}
        self._stores_lock = threading.Lock()

    def store(self, key, make):
        """The in-memory store of the control entry key, made once by
        make(decoded reply or None) and shared by every connection; None
        when the scenario has no such entry."""
        entry = self.control.get(key)
        if entry is None:
            return None
        with self._stores_lock:
            if key not in self._stores:
                self._stores[key] = make(json.loads(entry.reply) if entry.reply else None)
            return self._stores[key]

    def unknown_verb_reply(self, verb):
        """The refusal payload for a verb the scenario does not list."""
        text = self.unknown_verb.replace("%s", verb)
        return _compact({"error": text})


def load(path):
    """Reads a scenario file; no path gives the empty scenario."""
    if path is None:
        return Scenario({})
    try:
        with open(path, "rb") as f:
            obj = json.loads(f.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as exc:
        raise ScenarioError("%s: %s" % (path, exc)) from None
    return Scenario(obj)
