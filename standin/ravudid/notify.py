"""Notifications and notices kept in memory, in either generation of daemon.

A scenario turns them on with the control entry "notify.*"; its optional
reply configures them (every member optional):

  "control": {"notify.*": {"reply": {
      "generation": "older",           "older": per-session notification
                                       queues; "newer": notices per topic
                                       and subject
      "sent": {SID: [NotifySentEntry, ...]},       each session's sent and
      "received": {SID: [NotifyReceivedEntry, ...]},  received logs at start
      "post_id": null,                 a text: every notify.post answers it
                                       as the new notification's id
      "post_from": "cli@localhost/00000000",  the sender of a posted one
      "refuse_processed": [ID, ...],   the first notify.processed of each
                                       of these ids is refused
      "activity_report": true,         false: activity.report is unknown
      "notices": [Notice, ...],        (newer) the notices held at start
      "endpoint": "d:laptop"}}}        (newer) the publisher of what is
                                       published here

Verbs the scenario lists itself keep their scripted replies. The state lives
in the stand-in's memory, shared by every connection, until it exits.

Older generation:
  notify.post {target_sid, code, ref} queues a notification on the target
  under a new 26-character id and answers {ok, id}; while one of the same
  code and ref is still queued there it answers that one's id with
  coalesced true instead.
  notify.enqueue {origin_sid, notification} queues the notification on the
  origin session and answers {"ok":true}, or {"ok":true,"duplicate":true}
  when that session already holds its id.
  Both send every open session.watch a session.event {"sid": <the session>,
  "event": "notify.queued", "notification": …} for a new entry.
  notify.list {sid, log} answers {"sent": […]} or {"received": […]} of
  that session (the member left out when the log is empty); a sent
  entry's recipients are served as written (null, [] or listed).
  notify.processed {sid, id, via} marks a queued entry processed with its
  via and the time ("notification not found" otherwise); the first mark
  of each id in `refuse_processed` is refused with "queue busy".
  activity.report is acknowledged and kept, or, with activity_report false,
  refused as an unknown verb; notify.topics always is.
Newer generation:
  notify.post and notify.list are refused with "<verb> is retired: …".
  notify.publish {topic, subject, fields, ttl_s} keeps the latest notice
  per topic and subject and answers {id}; a repeat for a topic and subject
  already held replaces that notice under its id and answers coalesced
  true. The topics the daemon publishes itself (DAEMON_TOPICS) are refused.
  notify.latest {topics, subjects} answers the notices held whose topic is
  named (site.* and x.* name a whole family) and whose subject is, when
  subjects are given, in their order of first publication.
  notify.topics answers the nine built-in schemas (SCHEMAS).

Unknown verbs are answered "unknown verb: <verb>", as the daemon does.

The command channel pushes session events to every open session.watch:
  session-event SID notify JSON     {"sid":SID,"event":"notify",
                                     "notification":JSON}
  session-event SID activity JSON   {"sid":SID,"event":"activity",
                                     "activity":JSON (a list of records)}
  session-event SID dead            {"sid":SID,"event":"dead"}
  session-event SID closed          {"sid":SID,"event":"closed"}
"""

import copy
import json
import threading
import time

from . import commands, envelopes, messages, watches

KEY = "notify.*"
GENERATIONS = ("older", "newer")
OLDER_VERBS = ("notify.post", "notify.enqueue", "notify.list", "notify.processed", "activity.report",
               "notify.topics")
NEWER_VERBS = ("notify.post", "notify.list", "notify.publish", "notify.latest", "notify.topics")
RETIRED = {
    "notify.post": "notify.post is retired: notifications are notices now; publish one with notify.publish",
    "notify.list": "notify.list is retired: notifications are notices now; read them with notify.latest",
}
DAEMON_TOPICS = ("session.state", "session.conn", "harness.state", "harness.turn", "harness.quota", "box.health")
NOT_FOUND = "notification not found"
BUSY = "queue busy"
QUEUED_EVENT = "notify.queued"
EVENT_WORDS = ("notify", "activity", "dead", "closed")


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def _error(text):
    return _compact({"error": text})


def _unknown(verb):
    return _error("unknown verb: %s" % verb)


def _fields(*pairs):
    out = []
    for key, kind, *values in pairs:
        field = {"key": key, "type": kind}
        if values:
            field["values"] = values[0]
        out.append(field)
    return out


_PROGRAM_STATE = _fields(("state", "enum", ["starting", "running", "exited", "interrupted"]),
                         ("attention", "enum", ["done", "blocked", "error", "idle", "working"]),
                         ("exit_code", "int"), ("program", "string"))
# The built-in schemas, in the daemon's order.
SCHEMAS = [
    {"topic": "session.state", "fields": _PROGRAM_STATE},
    {"topic": "session.conn", "fields": _fields(("event", "enum", ["attach", "detach", "take", "release"]),
                                                ("by", "string"), ("role", "string"), ("route", "string"))},
    {"topic": "harness.state", "fields": _PROGRAM_STATE},
    {"topic": "harness.turn", "fields": _fields(
        ("message", "string"), ("state", "enum", ["queued", "running", "done", "failed", "cancelled"]),
        ("reason", "string"), ("stop_reason", "string"))},
    {"topic": "session.wake", "fields": _fields(("wakeable", "enum", ["push", "pending", "pull"]))},
    {"topic": "project.state", "fields": _fields(
        ("feature", "string"), ("state", "enum", ["review", "approved", "blocked", "answered", "closed"]),
        ("commit", "string"))},
    {"topic": "site.*", "fields": _fields(("up", "bool"), ("status", "int"), ("latency_ms", "int"),
                                          ("cert_days", "int"))},
    {"topic": "harness.quota", "fields": _fields(
        ("kind", "string"), ("auth", "enum", ["signed_in", "auth_required", "not_installed", "unknown"]),
        ("state", "enum", ["ok", "not_logged_in", "old_harness", "timeout", "failed", "no_reader"]),
        ("worst_percent", "number"), ("measured_at", "string"))},
    {"topic": "box.health", "fields": _fields(("load", "number"), ("mem_free_mb", "int"), ("disk_free_gb", "int"),
                                              ("harnesses", "int"))},
]


def _topic_named(topic, names):
    for name in names:
        if name == topic or (name in ("site.*", "x.*") and topic.startswith(name[:-1])):
            return True
    return False


def _logs(config, member):
    logs = config.get(member, {})
    if not isinstance(logs, dict):
        raise ValueError("notify.* %s must be an object keyed by session id" % member)
    return {sid: [dict(e) for e in entries] for sid, entries in logs.items()}


class Store:
    def __init__(self, config):
        config = config or {}
        self.lock = threading.Lock()
        self.generation = config.get("generation", "older")
        if self.generation not in GENERATIONS:
            raise ValueError("notify.* generation %s is not one of %s" % (
                json.dumps(self.generation), ", ".join(GENERATIONS)))
        self.sent = _logs(config, "sent")
        self.received = _logs(config, "received")
        self.post_id = config.get("post_id")
        self.post_from = config.get("post_from", "cli@localhost/00000000")
        self.refuse_processed = set(config.get("refuse_processed", []))
        self.activity_report = config.get("activity_report", True) is not False
        self.reports = []
        self.endpoint = config.get("endpoint", "d:laptop")
        self.notices = [copy.deepcopy(n) for n in config.get("notices", [])]

    def verbs(self):
        return OLDER_VERBS if self.generation == "older" else NEWER_VERBS

    # --- the older generation ---

    def _queued_event(self, sid, notification):
        return {"sid": sid, "event": QUEUED_EVENT, "notification": notification}

    def post(self, request):
        target = request.get("target_sid", "")
        code, ref = request.get("code", ""), request.get("ref", "")
        with self.lock:
            queue = self.received.setdefault(target, [])
            for e in queue:
                if e.get("state") == "queued" and e.get("code") == code and e.get("ref", "") == ref:
                    return _compact({"ok": True, "id": e["id"], "coalesced": True}), None
            at = _now()
            nid = self.post_id if isinstance(self.post_id, str) else messages.new_id()
            notification = {"id": nid, "code": code, "from": self.post_from, "at": at}
            if ref:
                notification["ref"] = ref
            queue.append(dict(notification, enqueued_at=at, state="queued"))
        return _compact({"ok": True, "id": nid}), self._queued_event(target, notification)

    def enqueue(self, request):
        origin = request.get("origin_sid", "")
        notification = request.get("notification")
        if not isinstance(notification, dict):
            return _error("notification missing"), None
        with self.lock:
            queue = self.received.setdefault(origin, [])
            if any(e.get("id") == notification.get("id") for e in queue):
                return _compact({"ok": True, "duplicate": True}), None
            queue.append(dict(notification, enqueued_at=_now(), state="queued"))
        return _compact({"ok": True}), self._queued_event(origin, notification)

    def list(self, request):
        sid, log = request.get("sid", ""), request.get("log", "")
        if log not in ("sent", "received"):
            return _error("unknown log %s" % json.dumps(log))
        with self.lock:
            entries = list((self.sent if log == "sent" else self.received).get(sid, []))
        return _compact({log: entries} if entries else {})

    def processed(self, request):
        sid, nid, via = request.get("sid", ""), request.get("id", ""), request.get("via", "")
        with self.lock:
            if nid in self.refuse_processed:
                self.refuse_processed.discard(nid)
                return _error(BUSY)
            queues = [self.received.get(sid, [])] if sid else list(self.received.values())
            for queue in queues:
                for e in queue:
                    if e.get("id") == nid:
                        e.update(state="processed", via=via, processed_at=_now())
                        return _compact({"ok": True})
        return _error(NOT_FOUND)

    def report(self, verb, request):
        if not self.activity_report:
            return _unknown(verb)
        with self.lock:
            self.reports.append(request)
        return _compact({"ok": True})

    # --- the newer generation ---

    def publish(self, request):
        topic, subject = request.get("topic", ""), request.get("subject", "")
        if topic in DAEMON_TOPICS:
            return _error("topic %s is published by the daemon itself" % topic)
        notice = {"v": 1, "id": "", "from": {"address": self.endpoint}, "class": "", "topic": topic,
                  "subject": subject, "at": _now()}
        if request.get("fields"):
            notice["fields"] = request["fields"]
        if request.get("ttl_s"):
            notice["ttl_s"] = request["ttl_s"]
        with self.lock:
            for i, held in enumerate(self.notices):
                if held.get("topic") == topic and held.get("subject") == subject:
                    notice["id"] = held.get("id", "")
                    self.notices[i] = notice
                    return _compact({"id": notice["id"], "coalesced": True})
            notice["id"] = messages.new_id()
            self.notices.append(notice)
        return _compact({"id": notice["id"]})

    def latest(self, request):
        topics = request.get("topics") or []
        subjects = request.get("subjects") or []
        with self.lock:
            found = [copy.deepcopy(n) for n in self.notices if _topic_named(n.get("topic", ""), topics)
                     and (not subjects or n.get("subject") in subjects)]
        return _compact({"notices": found})

    def answer(self, verb, request):
        """The reply to verb, and the session event it queued (or None)."""
        if self.generation == "newer":
            if verb in RETIRED:
                return _error(RETIRED[verb]), None
            if verb == "notify.publish":
                return self.publish(request), None
            if verb == "notify.latest":
                return self.latest(request), None
            return _compact({"topics": SCHEMAS}), None
        if verb == "notify.post":
            return self.post(request)
        if verb == "notify.enqueue":
            return self.enqueue(request)
        if verb == "notify.list":
            return self.list(request), None
        if verb == "notify.processed":
            return self.processed(request), None
        if verb == "activity.report":
            return self.report(verb, request), None
        return _unknown(verb), None


def serve(conn, verb, req_id, decoded):
    """Answers a notify verb when the scenario keeps notifications; whether it did."""
    if not verb.startswith("notify.") and verb != "activity.report":
        return False
    store = conn.scenario.store(KEY, Store)
    if store is None or verb not in store.verbs():
        return False
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    reply, event = store.answer(verb, payload if isinstance(payload, dict) else {})
    envelopes.send(conn, "control", verb, req_id, reply)
    if event is not None:
        watches.push(event)
    return True


@commands.command("session-event")
def _session_event(channel, args):
    if len(args) < 2 or args[1] not in EVENT_WORDS:
        raise commands.CommandError("session-event takes SID and one of %s" % ", ".join(EVENT_WORDS))
    sid, word = args[0], args[1]
    event = {"sid": sid, "event": word}
    if word in ("notify", "activity"):
        try:
            value = json.loads(" ".join(args[2:]))
        except ValueError as exc:
            raise commands.CommandError("not JSON: %s" % exc)
        if word == "notify" and not isinstance(value, dict):
            raise commands.CommandError("a notification is a JSON object")
        if word == "activity" and not isinstance(value, list):
            raise commands.CommandError("activity is a JSON list of records")
        event["notification" if word == "notify" else "activity"] = value
    elif len(args) > 2:
        raise commands.CommandError("session-event %s takes no JSON" % word)
    for conn in watches.take(keep=True):
        watches.send(conn, event)
