"""In-memory messages for the message, grant, policy and link verbs.

A scenario turns them on with the control entry "message.*"; its optional
reply configures them (every member optional):

  "control": {"message.*": {"reply": {
      "endpoint": "d:laptop",          the caller's own endpoint: the sender of
                                       what it sends, the issuer of its grants
      "inbox": [MessageEntry, ...],    the caller's messages, oldest first
      "history": [HistoryEntry, ...],  the history before this run; by default
                                       one "message" entry per inbox message
      "grants": [Grant, ...],          the live grants
      "links": [Link, ...],
      "policy": {"allowed": false, "rule": "default", "reason": "no grant"},
                                       the answer of every policy.check (by
                                       default allowed by rule "same-project")
      "refuse": {"grant.new": "only a person can grant", ...},
                                       a verb answered {"error": TEXT} always
      "person": true}}}                the caller is a person's session: what it
                                       sends is a draft the person confirms

Verbs the scenario lists itself keep their scripted replies. The state lives
in the stand-in's memory, shared by every connection, until it exits.

Who calls is told from the connection, as the daemon tells it: a client
whose process runs inside a pty session (ptysession.sid_of_process of the
socket's peer) is that session, s:<sid>: what it sends and grants comes
from there, its inbox holds the messages to it, its history and its
message.watch without an endpoint are its own. Any other caller is the
configured endpoint, and its inbox and history are the whole store's.

A send to s:<sid> of a running pty session reaches it at once: the message
joins the inbox "delivered" with its receipt (in the history too), every
message.watch of that address gets the "message" frame and every one of the
sender's address the "message.state" receipt.

message.send records a message from the caller's endpoint under a new
26-character id (48 bits of milliseconds and 80 random bits in Crockford's
base 32, as message ids are) in state "queued" ("draft" for a person's
session), and answers {id, state}.
message.inbox answers the inbox ({pending}: only queued or delivered; {limit}:
the newest N). message.status and message.ack know the sent and the inbox
messages ("message not found" otherwise); an ack sets "acked". message.wait
{id, until, timeout_ms} answers once the message's state ranks at least
`until` (queued < delivered < read < acked), at once for a state of no rank
(expired, refused), else when timeout_ms has passed; a draft waits like a
state short of `until`, and a dropped draft answers {"error": "not sent:
dropped by the user"}. A client that closes its connection during a wait
gets no answer; the wait ends, noted "wait abandoned by the client". message.history
answers the history ({limit}: the newest N), with every send and grant made
since appended. message.claim acknowledges. grant.new makes grant g1, g2, …
(kinds text,read and until project-end unless given), grant.list answers
the live grants and grant.revoke ends one ("grant not found" otherwise).
link.list answers the links ({endpoint}: those from or to it).

message.history {endpoint} keeps the entries of that endpoint: messages
from or to it and the receipts of those messages.

The drafts a harness wants to send, which the person of the attached session
confirms or drops: message.drafts answers {"drafts": [...]}, the open drafts
in the order they were pushed. message.confirm {id, as, body} sends an open
draft (its body replaced when one is given) and answers {id, state
"queued"}; message.discard {id} drops it, so that its status answers "not
sent: dropped by the user"; both answer "message not found" for an id that
is no open draft. message.handover {id} acknowledges a message the store
knows ("message not found" otherwise).

message.watch and link.watch acknowledge {"ok":true}, noted "stream
<verb>", and stay open for what the command channel pushes. A
message.watch with an endpoint gets only the messages to that endpoint
(and every receipt):
  push-message JSON       a "message" frame {"kind":"message","message":JSON}
                          on every message.watch; a message with an id the
                          store does not know joins it, "delivered", and
                          the history
  push-draft JSON         a draft joins the open drafts: created_at is now
                          and expires_at ten minutes on unless given
  settle-draft ID expired|dropped|sent
                          the draft leaves the open drafts; message.status
                          then answers state "expired", the error "not
                          sent: dropped by the user", or state "delivered"
  push-receipt JSON       a "message.state" frame {"kind":"receipt",
                          "receipt":JSON} on every message.watch
  push-link JSON          a "link.watch" frame of the link event JSON
                          {"op", "link"} on every link.watch
  set-state ID STATE [VIA]
                          the message's state from now on, with a receipt
                          (and its via) that every message.watch is pushed
                          and that ends a message.wait it satisfies; a
                          draft set delivered is one the person confirmed
  drop-draft ID           the person drops the draft: its waits answer
                          "not sent: dropped by the user"
  stream-refuse TEXT…     on every open stream a frame of the stream's verb,
                          id 1, payload {"error": TEXT}
  stream-stray VERB       on every open stream a frame of VERB, payload {}
  stream-end              ends every open stream cleanly (end of file)
"""

import json
import os
import select
import socket
import struct
import threading
import time

from . import commands, envelopes, ptysession

KEY = "message.*"
VERBS = ("message.send", "message.inbox", "message.status", "message.wait", "message.history",
         "message.claim", "message.ack", "message.watch", "message.drafts", "message.confirm",
         "message.discard", "message.handover", "grant.new", "grant.list", "grant.revoke",
         "policy.check", "link.list", "link.watch")
STREAMS = ("message.watch", "link.watch")
RANK = {"queued": 1, "delivered": 2, "read": 3, "acked": 4}
CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
NOT_FOUND = "message not found"
DROPPED = "not sent: dropped by the user"
DRAFT_LIFE = 600  # seconds from a draft's creation to its expiry
SETTLED = {"expired": "expired", "dropped": "dropped", "sent": "delivered"}
# What answer() gives when the request gets no reply at all.
NO_REPLY = object()
# How often a wait looks whether its client went away.
WAIT_SLICE = 0.05


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _refusal(text):
    return _compact({"error": text})


def _ok():
    return _compact({"ok": True})


def _now(ahead=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + ahead))


def new_id():
    """A message id: 48 bits of Unix milliseconds, then 80 random bits."""
    value = (int(time.time() * 1000) << 80) | int.from_bytes(os.urandom(10), "big")
    return "".join(CROCKFORD[(value >> (5 * i)) & 31] for i in range(25, -1, -1))


def _gone(conn):
    """Whether the client closed its end (its next bytes are the end)."""
    try:
        readable, _, _ = select.select([conn.sock], [], [], 0)
        return bool(readable) and conn.sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def caller_endpoint(conn, fallback):
    """The endpoint of the connection's caller: s:<sid> when its peer runs
    inside a pty session (the client typed at that session's prompt), as
    the daemon tells who calls from the credentials of the connection;
    else fallback."""
    try:
        creds = conn.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    except (OSError, AttributeError):
        return fallback
    pid = struct.unpack("3i", creds)[0]
    sid = ptysession.sid_of_process(pid) if pid > 0 else None
    return "s:" + sid if sid else fallback


def _session_of(address):
    """The running pty session an s:<sid> address names, else None."""
    if not isinstance(address, str) or not address.startswith("s:"):
        return None
    session = ptysession.running(address[2:])
    return session if session is not None and not session.ended and session.argv is None else None


def _newest(items, limit):
    return items[-limit:] if isinstance(limit, int) and not isinstance(limit, bool) and limit > 0 else items


class Store:
    def __init__(self, config):
        config = config or {}
        self.lock = threading.Condition()
        self.endpoint = config.get("endpoint", "d:laptop")
        self.inbox = [dict(e) for e in config.get("inbox", [])]
        if "history" in config:
            self.history = [dict(e) for e in config["history"]]
        else:
            self.history = [{"type": "message", "at": e.get("message", {}).get("at", ""), "message": e["message"]}
                            for e in self.inbox if isinstance(e.get("message"), dict)]
        self.grants = [dict(g) for g in config.get("grants", [])]
        self.links = [dict(l) for l in config.get("links", [])]
        self.policy = dict(config.get("policy", {"allowed": True, "rule": "same-project"}))
        self.refuse = dict(config.get("refuse", {}))
        self.person = config.get("person") is True
        # id -> {"message", "state", "receipts"}: what was sent, then the inbox.
        self.messages = {}
        for e in self.inbox:
            msg = e.get("message", {})
            if isinstance(msg, dict) and msg.get("id"):
                self.messages[msg["id"]] = {"message": msg, "state": e.get("state", "delivered"), "receipts": [],
                                            "entry": e}
        self.next_grant = 1
        self.drafts = []  # the open drafts, in the order they were pushed
        # What sends to running sessions owe the watches: (message, receipt).
        self.deliveries = []

    def answer(self, conn, verb, request):
        if verb in self.refuse:
            return _refusal(self.refuse[verb])
        if verb == "message.wait":
            return self._wait(conn, request)
        caller = caller_endpoint(conn, None)
        with self.lock:
            if verb == "message.send":
                return self._send(request, caller or self.endpoint)
            if verb == "message.inbox":
                entries = self.inbox
                if caller:
                    entries = [e for e in entries if e.get("message", {}).get("to", {}).get("address") == caller]
                if request.get("pending") is True:
                    entries = [e for e in entries if e.get("state") in ("queued", "delivered")]
                return _compact({"messages": _newest(entries, request.get("limit"))})
            if verb == "message.status":
                found = self.messages.get(request.get("id"))
                if found is not None and found["state"] == "dropped":
                    return _refusal(DROPPED)
                return _refusal(NOT_FOUND) if found is None else self._status(request["id"], found)
            if verb == "message.drafts":
                return _compact({"drafts": self.drafts})
            if verb in ("message.confirm", "message.discard"):
                return self._settle_request(verb, request)
            if verb == "message.handover":
                return _refusal(NOT_FOUND) if request.get("id") not in self.messages else _ok()
            if verb == "message.ack":
                found = self.messages.get(request.get("id"))
                if found is None:
                    return _refusal(NOT_FOUND)
                self._set_state(request["id"], found, "acked", "")
                return _ok()
            if verb == "message.history":
                entries = self.history
                if request.get("endpoint") or caller:
                    entries = self._of_endpoint(request.get("endpoint") or caller)
                return _compact({"entries": _newest(entries, request.get("limit"))})
            if verb == "message.claim":
                conn.note("claimed %s" % request.get("loop"))
                return _ok()
            if verb in STREAMS:
                return _ok()
            if verb == "grant.new":
                return self._grant(request, caller or self.endpoint)
            if verb == "grant.list":
                return _compact({"grants": self.grants})
            if verb == "grant.revoke":
                for g in self.grants:
                    if g.get("id") == request.get("id"):
                        self.grants.remove(g)
                        return _ok()
                return _refusal("grant not found")
            if verb == "policy.check":
                return _compact(self.policy)
            if verb == "link.list":
                endpoint = request.get("endpoint")
                links = [l for l in self.links if not endpoint
                         or endpoint in (l.get("from", {}).get("address"), l.get("to", {}).get("address"))]
                return _compact({"links": links})
        return None

    def _send(self, request, sender):
        msg = {"v": 1, "id": new_id(), "kind": request.get("kind") or "text",
               "from": {"address": sender}, "class": "", "to": {"address": request.get("to", "")},
               "body": request.get("body", ""), "at": _now()}
        for name in ("ref", "thread", "ttl_s"):
            if request.get(name):
                msg[name] = request[name]
        state = "draft" if self.person else "queued"
        found = {"message": msg, "state": state, "receipts": [], "entry": None}
        self.messages[msg["id"]] = found
        self.history.append({"type": "message", "at": msg["at"], "message": msg})
        if state == "queued" and _session_of(msg["to"]["address"]) is not None:
            # A running session is reached at once: the message is in its
            # inbox and on its watches, delivered.
            entry = {"message": msg, "state": "delivered"}
            self.inbox.append(entry)
            found["entry"] = entry
            receipt = self._set_state(msg["id"], found, "delivered", "")
            self.history.append({"type": "receipt", "at": receipt["at"], "receipt": receipt})
            self.deliveries.append((msg, receipt))
        return _compact({"id": msg["id"], "state": state})

    def take_deliveries(self):
        with self.lock:
            taken, self.deliveries = self.deliveries, []
        return taken

    def _of_endpoint(self, endpoint):
        """Under the lock: the history entries of one endpoint."""
        ids = set()
        picked = []
        for e in self.history:
            msg = e.get("message")
            if isinstance(msg, dict) and endpoint in (msg.get("from", {}).get("address"),
                                                      msg.get("to", {}).get("address")):
                ids.add(msg.get("id"))
                picked.append(e)
            elif isinstance(e.get("receipt"), dict) and e["receipt"].get("id") in ids:
                picked.append(e)
        return picked

    def _open_draft(self, did):
        for d in self.drafts:
            if d.get("id") == did:
                return d
        return None

    def settle(self, did, how):
        """Under the lock: the draft leaves the open ones, settled `how`."""
        draft = self._open_draft(did)
        if draft is None:
            return None
        self.drafts.remove(draft)
        msg = {"v": 1, "id": did, "kind": "text", "from": draft.get("from", {}), "to": draft.get("to", {}),
               "body": draft.get("body", ""), "at": _now()}
        self.messages[did] = {"message": msg, "state": SETTLED[how], "receipts": [], "entry": None}
        if how == "sent":
            self.history.append({"type": "message", "at": msg["at"], "message": msg})
        self.lock.notify_all()
        return msg

    def _settle_request(self, verb, request):
        draft = self._open_draft(request.get("id"))
        if draft is None:
            return _refusal(NOT_FOUND)
        if verb == "message.discard":
            self.settle(draft["id"], "dropped")
            return _ok()
        if isinstance(request.get("body"), str):
            draft["body"] = request["body"]
        self.settle(draft["id"], "sent")
        self.messages[draft["id"]]["state"] = "queued"
        return _compact({"id": draft["id"], "state": "queued"})

    def _status(self, mid, found):
        reply = {"id": mid, "state": found["state"]}
        if found["receipts"]:
            reply["receipts"] = found["receipts"]
        return _compact(reply)

    def _set_state(self, mid, found, state, via):
        """Under the lock: the new state, its receipt, the waiters woken."""
        found["state"] = state
        if found["entry"] is not None:
            found["entry"]["state"] = state
        receipt = {"id": mid, "state": state, "at": _now()}
        if via:
            receipt["via"] = via
        found["receipts"].append(receipt)
        self.lock.notify_all()
        return receipt

    def _wait(self, conn, request):
        mid, until = request.get("id"), request.get("until")
        timeout = request.get("timeout_ms", 0)
        timeout = timeout / 1000.0 if isinstance(timeout, int) and not isinstance(timeout, bool) else 0
        deadline = time.monotonic() + timeout
        with self.lock:
            found = self.messages.get(mid)
            if found is None:
                return _refusal(NOT_FOUND)
            while True:
                state = found["state"]
                if state == "dropped":
                    return _refusal(DROPPED)
                rank = RANK.get(state, 0)
                left = deadline - time.monotonic()
                if (rank == 0 and state != "draft") or rank >= RANK.get(until, 5) or left <= 0:
                    return self._status(mid, found)
                if _gone(conn):
                    conn.note("wait abandoned by the client")
                    return NO_REPLY
                self.lock.wait(min(left, WAIT_SLICE))

    def _grant(self, request, issuer):
        grant = {"id": "g%d" % self.next_grant, "issuer": {"address": issuer},
                 "agent": request.get("agent", ""), "target": request.get("target", ""),
                 "kinds": request.get("kinds") or ["text", "read"], "until": request.get("until") or "project-end",
                 "at": _now()}
        if request.get("why"):
            grant["why"] = request["why"]
        self.next_grant += 1
        self.grants.append(grant)
        self.history.append({"type": "grant", "at": grant["at"], "grant": grant})
        return _compact({"grant": grant})


# The open streams: (conn, verb).
_streams = []
_streams_lock = threading.Lock()


def store_for(scenario):
    """The scenario's store, or None when it has no "message.*" entry."""
    return scenario.store(KEY, Store)


def answer(conn, verb, decoded):
    """The reply text for a verb the in-memory messages serve, else None."""
    if verb not in VERBS:
        return None
    store = store_for(conn.scenario)
    if store is None:
        return None
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    reply = store.answer(conn, verb, payload if isinstance(payload, dict) else {})
    for msg, receipt in store.take_deliveries():
        _deliver(msg, receipt)
    return reply


def _deliver(msg, receipt):
    """A message that reached its session: to the watches of its address,
    and its receipt to the watches of its sender."""
    to, sender = msg["to"]["address"], msg["from"]["address"]
    with _streams_lock:
        watching = [(conn, _endpoints.get(conn)) for conn, verb in _streams if verb == "message.watch"]
    for conn, endpoint in watching:
        try:
            if endpoint == to:
                envelopes.send(conn, "event", "message", 0, _compact({"kind": "message", "message": msg}))
            if endpoint == sender:
                envelopes.send(conn, "event", "message.state", 0, _compact({"kind": "receipt", "receipt": receipt}))
        except OSError:
            pass  # that watch's client is gone; its stream ends on its own


# The endpoint each open message.watch asked for: conn -> address.
_endpoints = {}


def acknowledge(conn, verb, reply, send_reply, decoded=None):
    """Sends a reply (send_reply); an acknowledged stream opens with it, the
    two under the streams' lock, so that no pushed frame can overtake the
    acknowledgement and none pushed after it is missed."""
    if verb not in STREAMS or json.loads(reply).get("ok") is not True:
        send_reply()
        return
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    endpoint = payload.get("endpoint") if isinstance(payload, dict) else None
    if not endpoint:
        endpoint = caller_endpoint(conn, None)  # a session's own watch
    with _streams_lock:
        send_reply()
        _streams.append((conn, verb))
        if verb == "message.watch" and isinstance(endpoint, str) and endpoint:
            _endpoints[conn] = endpoint
    conn.note("stream %s" % verb + (" for %s" % endpoint if endpoint else ""))


def stream_over(conn):
    with _streams_lock:
        _streams[:] = [s for s in _streams if s[0] is not conn]
        _endpoints.pop(conn, None)


def _open(verb=None, keep=True):
    """The open streams (of verb, when given); CommandError when none."""
    with _streams_lock:
        taken = [s for s in _streams if verb is None or s[1] == verb]
        if not keep:
            _streams[:] = [s for s in _streams if s not in taken]
    if not taken:
        raise commands.CommandError("no %s stream" % (verb or "message or link"))
    return taken


def _push(verb, frame_verb, payload):
    for conn, _ in _open(verb):
        envelopes.send(conn, "event", frame_verb, 0, _compact(payload))


def _json_object(args, what):
    try:
        value = json.loads(" ".join(args))
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(value, dict):
        raise commands.CommandError("%s is a JSON object" % what)
    return value


@commands.command("push-message")
def _push_message(channel, args):
    msg = _json_object(args, "a message")
    store = store_for(channel.server.scenario)
    if store is not None and isinstance(msg.get("id"), str):
        with store.lock:
            if msg["id"] not in store.messages:
                store.messages[msg["id"]] = {"message": msg, "state": "delivered", "receipts": [], "entry": None}
                store.history.append({"type": "message", "at": msg.get("at", _now()), "message": msg})
    to = msg.get("to", {}).get("address") if isinstance(msg.get("to"), dict) else None
    watching = _open("message.watch")
    with _streams_lock:
        picked = [conn for conn, _ in watching if _endpoints.get(conn) in (None, to) or to is None]
    for conn in picked:
        envelopes.send(conn, "event", "message", 0, _compact({"kind": "message", "message": msg}))


@commands.command("push-draft")
def _push_draft(channel, args):
    draft = _json_object(args, "a draft")
    if not isinstance(draft.get("id"), str) or not draft["id"]:
        raise commands.CommandError("a draft has an id")
    store = _store_of(channel)
    draft.setdefault("created_at", _now())
    draft.setdefault("expires_at", _now(DRAFT_LIFE))
    with store.lock:
        if store._open_draft(draft["id"]) is not None:
            raise commands.CommandError("draft %s is open already" % draft["id"])
        store.drafts.append(draft)


@commands.command("settle-draft")
def _settle_draft(channel, args):
    if len(args) != 2 or args[1] not in SETTLED:
        raise commands.CommandError("settle-draft takes an id and one of: expired dropped sent")
    store = _store_of(channel)
    with store.lock:
        if store.settle(args[0], args[1]) is None:
            raise commands.CommandError("no open draft %s" % args[0])


@commands.command("push-receipt")
def _push_receipt(channel, args):
    _push("message.watch", "message.state", {"kind": "receipt", "receipt": _json_object(args, "a receipt")})


@commands.command("push-link")
def _push_link(channel, args):
    _push("link.watch", "link.watch", _json_object(args, "a link event"))


def _store_of(channel):
    """The scenario's message store, else a command error."""
    store = store_for(channel.server.scenario)
    if store is None:
        raise commands.CommandError("the scenario serves no messages")
    return store


def _message_of(store, mid):
    """Under store.lock: the stored message mid, else a command error."""
    found = store.messages.get(mid)
    if found is None:
        raise commands.CommandError(NOT_FOUND)
    return found


@commands.command("set-state")
def _set_state(channel, args):
    if len(args) not in (2, 3):
        raise commands.CommandError("set-state takes an id, a state and maybe a via")
    store = _store_of(channel)
    with store.lock:
        found = _message_of(store, args[0])
        receipt = store._set_state(args[0], found, args[1], args[2] if len(args) == 3 else "")
    with _streams_lock:
        watching = [conn for conn, verb in _streams if verb == "message.watch"]
    for conn in watching:
        envelopes.send(conn, "event", "message.state", 0, _compact({"kind": "receipt", "receipt": receipt}))


@commands.command("drop-draft")
def _drop_draft(channel, args):
    if len(args) != 1:
        raise commands.CommandError("drop-draft takes an id")
    store = _store_of(channel)
    with store.lock:
        found = _message_of(store, args[0])
        if found["state"] != "draft":
            raise commands.CommandError("%s is not a draft" % args[0])
        found["state"] = "dropped"
        store.lock.notify_all()


@commands.command("stream-refuse")
def _stream_refuse(channel, args):
    for conn, verb in _open():
        envelopes.send(conn, "event", verb, 1, _refusal(" ".join(args)))


@commands.command("stream-stray")
def _stream_stray(channel, args):
    if len(args) != 1:
        raise commands.CommandError("stream-stray takes a verb")
    for conn, _ in _open():
        envelopes.send(conn, "event", args[0], 0, "{}")


@commands.command("stream-end")
def _stream_end(channel, args):
    if args:
        raise commands.CommandError("stream-end takes no arguments")
    for conn, verb in _open(keep=False):
        conn.note("stream %s ended" % verb)
        conn.sock.shutdown(socket.SHUT_WR)
