"""In-memory sessions for the session.* verbs.

A scenario turns them on with the control entry "session.*"; its optional
reply configures them:

  "control": {"session.*": {"reply": {"sessions": [SessionInfo, ...],
                                      "history_from": "made",
                                      "history_lines": 5,
                                      "history_first": 0,
                                      "history_text": {"3": "line text"},
                                      "history_error": "history unavailable",
                                      "history_error_after": 1,
                                      "new": [outcome, ...],
                                      "rename_error": "x",
                                      "deliver_error": "unknown verb session.deliver",
                                      "refuse": {"session.close": "session not found"},
                                      "rename_refusals": 2,
                                      "list_delay_ms": 3000,
                                      "delay_ms": {"session.close": 500},
                                      "watch_ok": false}}}

Created sessions, and scripted ones marked "pty": true, run their program
on a real pty (ptysession.py) of the size they list, so that the listing
reports their real state and size; session.input types into them and
session.follow reads them (ptyfollow.py, with its options). session.close
hangs the program up; the session stays listed "closed".

Verbs the scenario lists itself keep their scripted replies. The sessions
live in the stand-in's memory, shared by every connection, until it exits.
Every verb naming a sid the store neither lists nor runs is refused with
{"ok":false,"error":"session not found"}.

session.new creates a "live", automatically named session (name_source
"auto") and answers its sid. Each request takes the next of the scripted
`new` outcomes, and the default once they run out: a sid text creates the
session under that sid; {"ok":false,"error":...} is answered as it is and
creates nothing; {"drop_vudo":true} creates the session as a daemon that
does not know vudo would, plain whatever the request asked (with "sid" to
choose its sid). The default creates a "sess-N" session with the vudo the
request asked for. Whether the box advertises vudo first is the login's
business: "login": {"result": {"vudo_first": true}}.

session.list answers after `list_delay_ms` (0 when absent), noted on the
connection as "listing delayed by N ms". `delay_ms` delays the answers of
the verbs it names, noted as "answer to VERB delayed by N ms".
session.rename sets the name, or with an empty name returns the session to
an automatic one; `rename_error` refuses every rename with that text, and
`rename_refusals` refuses only the first N renames (with `rename_error`'s
text, else "rename refused"), each refusal noted as "rename refused N left".
A rename that succeeds is announced on every open watch as the event
{"sid": SID, "event": "renamed"}; the new name is in the listing.
A listed session's `holder_version` is served as it is written.
session.close ends a session ("closed", not alive) and session.purge deletes
it; both answer an ack. session.deliver {sid, deliver} is a person's
switch: refused for a login whose hello said client_kind "agent", else it
records "on" or "off" and answers {sid, deliver, wake}, wake the session's
listed `wake`, or "pty" when delivery is on and "pull" when off;
`deliver_error` refuses every session.deliver with that text, as a daemon
that predates the verb does. `refuse` maps a verb to the text every
request of it is refused with, whatever its sid (a session that ended
between a listing and the request answers "session not found").
session.restart starts the sid's program again in place (the same ring: its
output offsets go on) and acks after `restart_delay_ms` (0 when absent).
session.history answers the whole history (`raw`) for {sid} and a page
(`lines`, `first_line`, `total_lines`) for {sid, from_line, max_lines}; a
page without max_lines runs to the end, one of max_lines 0 only tells the
count. With `"history_from": "pty"` the history is what the session's pty
printed: the lines of the ring that have ended (through the line model of
linemodel.py), numbered on from the lines the ring has dropped;
session.search scans those lines. Otherwise the history has
`history_lines` lines (5 when absent), each made
when it is asked for: "<sid> line <i>", or the text `history_text` gives
for i. The lines below `history_first` are gone, as from a daemon that
trimmed them: a page asked from before it is served from it (its
first_line says so), and the whole history begins there. `history_error`
refuses the session.history requests after the first `history_error_after`
(0 when absent) of the stand-in's run with that text. `delay_ms` delays
each page ({"session.history": N}). Through the command channel,
`history-add N` makes N more lines (the session went on printing) and
`history-error TEXT…` refuses every session.history from then on with TEXT,
the pty streams untouched.

session.search (from daemon v0.4.7 on; older ones answer "unknown verb:
session.search") scans that history newest line first for {sid, query,
cursor}: exact when the query holds an upper-case letter, else ignoring
case. A batch ends after `search_batch` matches (1 when absent) or at the
first line; each match has its `line`, `text`, two lines `before` and
`after`, the `spans` of the query in the text and `at` 0, and the reply
the `cursor` to go on from (empty with `done` at the end). The Nth request
of the run is refused with `search_refusals` {"N": TEXT} ("search
cancelled", "search cursor stale"…); `delay_ms` {"session.search": N}
delays each batch.

session.watch answers {"ok":true} (or {"ok":false} with `watch_ok` false)
and then carries the session.event frames that a test pushes through the
command channel (watches.py): `watch-event JSON` sends one to every open watch,
`watch-end` ends each watch stream cleanly (end of file) and `watch-drop`
cuts each one part-way through a frame, as a failing network does. Each
watch that starts is noted "watch started" on its connection.

What a listed session's program reports of its status in its output (an
OSC 7501 status or notify report, ptysession.py) is the session's listed
attention from then on, as a session.signal's is (attention_signal.py), and
every open watch gets the "attention" event {"sid", "event": "attention",
"attention": {"kind", "text", "since", "source": "program", "app",
"progress"}}, without "attention" when no report is kept any more.

A listed session's writer may name an enrolled key instead of spelling out
the record: {"key": LINE, ...} or {"key": "@alice", ...} (alice's first
enrolled key). The listing then shows {"device": the key line's comment,
or "laptop" without one, "fp": its fingerprint, ...the other members}.
"""

import base64
import json
import threading
import time

from . import commands, linemodel, listing, ptyfollow, ptyframes, ptysession, sshkeys, watches, writers

KEY = "session.*"
VERBS = ("session.list", "session.new", "session.rename", "session.close", "session.purge",
         "session.restart", "session.history", "session.deliver", "session.watch", "session.input",
         "session.search")
SEARCH_SINCE = (0, 4, 7)
# Where session.history and session.search take their lines from: lines
# made when asked for, or what each session's pty printed.
HISTORY_SOURCES = ("made", "pty")
# No history line is cut at a width: the daemon keeps lines as printed.
HISTORY_COLS = 1 << 16
NOT_FOUND = "session not found"
DEFAULT_DEVICE = listing.DEFAULT_DEVICE


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def _refusal(text):
    return _compact({"ok": False, "error": text})


class Store:
    def __init__(self, config, login, pty_config=None):
        config = config or {}
        self.lock = threading.Lock()
        self.login = login
        self.pty_config = pty_config
        self.inputs = ptyfollow.Inputs(config)
        self.sessions = [dict(s) for s in config.get("sessions", [])]
        # Before any program starts: what it reports from its first output on.
        ptysession.on_status(self._program_reported)
        for s in self.sessions:
            if s.pop("pty", False) is True:
                self._start_pty(s)
        self.history_from = config.get("history_from", "made")
        if self.history_from not in HISTORY_SOURCES:
            raise ValueError("session.*: history_from is one of %s" % ", ".join(HISTORY_SOURCES))
        self.history_lines = int(config.get("history_lines", 5))
        self.history_first = max(0, int(config.get("history_first", 0)))
        self.history_text = {int(k): v for k, v in dict(config.get("history_text", {})).items()}
        self.history_error = config.get("history_error")
        self.history_answers = int(config.get("history_error_after", 0))
        self.search_batch = max(1, int(config.get("search_batch", 1)))
        self.search_refusals = {int(k): v for k, v in dict(config.get("search_refusals", {})).items()}
        self.searches = 0
        self.restart_delay_ms = int(config.get("restart_delay_ms", 0))
        self.list_delay_ms = int(config.get("list_delay_ms", 0))
        self.delays = {verb: int(ms) for verb, ms in dict(config.get("delay_ms", {})).items()}
        self.outcomes = list(config.get("new", []))
        self.rename_error = config.get("rename_error")
        self.deliver_error = config.get("deliver_error")
        self.refuse = dict(config.get("refuse", {}))
        self.rename_refusals = int(config.get("rename_refusals", 0))
        self.watch_ok = bool(config.get("watch_ok", True))
        self.next = 1
        self.next_auto = 1

    def _start_pty(self, session):
        """Runs the session's program on a pty of the listed size."""
        if self.pty_config is None:
            return
        ptysession.session_for(session["sid"], self.pty_config, int(session.get("cols") or 0),
                               int(session.get("rows") or 0))

    def set_attention(self, sid, attention):
        """Lists attention (None: none) as sid's and tells every open watch
        with the "attention" event (without an attention when cleared);
        False when the store does not list sid."""
        with self.lock:
            session = self._find(sid)
            if session is None:
                return False
            event = {"sid": sid, "event": "attention"}
            if attention is None:
                session.pop("attention", None)
            else:
                session["attention"] = attention
                event["attention"] = attention
        # Outside the store's lock: a slow watch holds no listing.
        watches.push(event)
        return True

    def _program_reported(self, sid, attention):
        # What a session's program reports of itself is its listed attention.
        self.set_attention(sid, attention)

    def _find(self, sid):
        for s in self.sessions:
            if s.get("sid") == sid:
                return s
        return None

    def _auto_name(self):
        name = "shell-%d" % self.next_auto
        self.next_auto += 1
        return name

    def answer(self, conn, verb, request):
        """The reply payload text for one request."""
        delay = self.delays.get(verb, 0)
        if delay > 0:
            conn.note("answer to %s delayed by %d ms" % (verb, delay))
            time.sleep(delay / 1000.0)
        if verb == "session.restart":
            return self._restart(request.get("sid"))
        if verb == "session.watch":
            return _compact({"ok": self.watch_ok})
        if verb == "session.input":
            return self.inputs.input(conn, request)
        if verb == "session.list" and self.list_delay_ms > 0:
            conn.note("listing delayed by %d ms" % self.list_delay_ms)
            time.sleep(self.list_delay_ms / 1000.0)
        with self.lock:
            if verb == "session.list":
                return _compact({"sessions": [self._listed(s, conn) for s in self.sessions]})
            if verb == "session.new":
                return self._new(request)
            if verb in self.refuse:
                return _refusal(self.refuse[verb])
            session = self._find(request.get("sid"))
            if session is None:
                return _refusal(NOT_FOUND)
            if verb == "session.rename":
                if self.rename_refusals > 0:
                    self.rename_refusals -= 1
                    conn.note("rename refused %d left" % self.rename_refusals)
                    return _refusal(self.rename_error or "rename refused")
                if self.rename_error is not None:
                    return _refusal(self.rename_error)
                name = request.get("name", "")
                if name:
                    session["name"] = name
                    session.pop("name_source", None)
                else:
                    session["name"] = self._auto_name()
                    session["name_source"] = "auto"
            elif verb == "session.close":
                session["alive"] = False
                session["state"] = "closed"
                running = ptysession.running(session["sid"])
                if running is not None:
                    running.stop()
            elif verb == "session.purge":
                self.sessions.remove(session)
            elif verb == "session.deliver":
                return self._deliver(conn, session, request)
            elif verb == "session.history":
                return self._history(session, request)
            elif verb == "session.search":
                return self._search(session, request)
            return _compact({"ok": True})

    def _new(self, request):
        outcome = self.outcomes.pop(0) if self.outcomes else {}
        if isinstance(outcome, dict) and outcome.get("ok") is False:
            return _compact(outcome)
        sid = outcome if isinstance(outcome, str) else None
        vudo = bool(request.get("vudo"))
        if isinstance(outcome, dict):
            sid = outcome.get("sid")
            if outcome.get("drop_vudo"):
                vudo = False
        if not sid:
            sid = "sess-%d" % self.next
            self.next += 1
        now = int(time.time())
        session = {"sid": sid, "name": self._auto_name(), "name_source": "auto",
                   "shell": request.get("shell") or "/bin/sh",
                   "cols": request.get("cols", 0), "rows": request.get("rows", 0),
                   "created_at": now, "last_interact_at": now, "state": "live",
                   "restart_count": 0, "alive": True}
        if vudo:
            session["vudo"] = True
        if request.get("cwd"):
            session["cwd"] = request["cwd"]
        self.sessions.append(session)
        self._start_pty(session)
        return _compact({"sid": sid})

    def _deliver(self, conn, session, request):
        if self.deliver_error is not None:
            return _refusal(self.deliver_error)
        if conn.hello.get("client_kind") == "agent":
            return _compact({"error": "session.deliver is a person's switch: refused for an agent"})
        setting = request.get("deliver")
        if setting not in ("on", "off"):
            return _compact({"error": "deliver must be on or off"})
        session["deliver"] = setting
        wake = session.get("wake") or ("pty" if setting == "on" else "pull")
        return _compact({"sid": session["sid"], "deliver": setting, "wake": wake})

    def _history_line(self, sid, i):
        return self.history_text.get(i, "%s line %d" % (sid, i))

    def _lines(self, session):
        """(first, total, line i's text) of the session's history."""
        sid = session["sid"]
        if self.history_from == "pty":
            return _pty_lines(sid)
        return min(self.history_first, self.history_lines), self.history_lines, lambda i: self._history_line(sid, i)

    def _history(self, session, request):
        if self.history_error is not None:
            if self.history_answers <= 0:
                return _refusal(self.history_error)
            self.history_answers -= 1
        held, total, line = self._lines(session)
        if "from_line" not in request:
            raw = "".join(line(i) + "\n" for i in range(held, total))
            return _compact({"raw": _b64(raw), "total_lines": total, "first_line": held})
        first = max(0, int(request.get("from_line", 0)))
        if first < held:
            first = held
        count = request.get("max_lines")
        end = total if count is None else min(total, first + max(0, int(count)))
        page = [_b64(line(i)) for i in range(first, end)]
        return _compact({"lines": page, "total_lines": total, "first_line": first})

    def _search(self, session, request):
        self.searches += 1
        if self.searches in self.search_refusals:
            return _refusal(self.search_refusals[self.searches])
        query = str(request.get("query", ""))
        if not query:
            return _refusal("an empty query")
        exact = query != query.lower()
        want = query if exact else query.lower()
        first, total, history_line = self._lines(session)
        cursor = request.get("cursor") or ""
        line = int(cursor) if cursor else total - 1
        matches, scanned = [], 0
        while line >= first and len(matches) < self.search_batch:
            text = history_line(line)
            hay = text if exact else text.lower()
            spans, at = [], hay.find(want)
            while at >= 0:
                spans.append([at, at + len(want)])
                at = hay.find(want, at + len(want))
            if spans:
                matches.append({
                    "line": line, "text": _b64(text), "spans": spans, "at": 0,
                    "before": [_b64(history_line(i)) for i in range(max(first, line - 2), line)],
                    "after": [_b64(history_line(i)) for i in range(line + 1, min(total, line + 3))],
                })
            line -= 1
            scanned += 1
        done = line < first
        return _compact({"matches": matches, "cursor": "" if done else str(line), "done": done,
                         "scanned_lines": scanned, "total_lines": total, "case_sensitive": exact})

    def _listed(self, session, conn=None):
        session = listing.resolve_connections(session, self._writer, conn)
        writer = session.get("writer")
        if not isinstance(writer, dict) or "key" not in writer:
            return session
        listed = dict(session)
        listed["writer"] = self._writer(writer)
        return listed

    def _writer(self, writer):
        line = writer["key"]
        if isinstance(line, str) and line.startswith("@"):
            lines = self.login.enrolled_lines.get(line[1:], []) if self.login else []
            line = lines[0] if lines else ""
        record = {k: v for k, v in writer.items() if k != "key"}
        try:
            kid = sshkeys.key_id(line)
        except (ValueError, TypeError):
            return record
        words = line.split(None, 2)
        record.setdefault("device", words[2].strip() if len(words) > 2 else DEFAULT_DEVICE)
        record.setdefault("fp", sshkeys.fingerprint(kid[1]))
        return record

    def _restart(self, sid):
        with self.lock:
            session = self._find(sid)
            if session is not None:
                session["restart_count"] = session.get("restart_count", 0) + 1
                session["state"] = "running"
                session["alive"] = True
        running = ptysession.restart(sid) if isinstance(sid, str) else False
        if session is None and not running:
            return _refusal(NOT_FOUND)
        if self.restart_delay_ms > 0:
            time.sleep(self.restart_delay_ms / 1000.0)
        return _compact({"ok": True})


def _pty_lines(sid):
    """(first, total, line i's text) of what sid's pty printed: the ended
    lines of the ring through the line model, numbered on from the lines
    the ring has dropped; no lines for a sid without a pty."""
    pty = ptysession.running(sid)
    if pty is None:
        return 0, 0, lambda i: ""
    with pty.cond:
        _, data = pty.read_from(0)
        first = len(pty.dropped_nl)
    if pty.base > 0:
        data = data[data.find(b"\n") + 1:] if b"\n" in data else b""  # the ring's first line is cut
    shown, _, _ = linemodel.render(data, HISTORY_COLS, 1 << 30)
    # What follows the last line end is the line being written (a prompt,
    # what is typed at it): a line of the history once it ends.
    texts = [l.decode("utf-8", "replace") for l in shown[:-1]]
    return first, first + len(texts), lambda i: texts[i - first] if first <= i < first + len(texts) else ""


def store_for(scenario):
    """The scenario's store, or None when it has no "session.*" entry."""
    return scenario.store(KEY, lambda reply: Store(reply, scenario.login, scenario.pty))


def follow(conn, req_id, decoded):
    """Serves a session.follow from the store's ptys; False when the scenario
    has no store."""
    store = store_for(conn.scenario)
    if store is None:
        return False
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    ptyfollow.serve(conn, req_id, payload if isinstance(payload, dict) else {}, store.inputs)
    return True


def answer(conn, verb, decoded):
    """The reply text for a session verb the in-memory sessions serve, else None."""
    if verb not in VERBS:
        return None
    store = store_for(conn.scenario)
    if store is None:
        return None
    if verb == "session.search" and not ptyframes.version_at_least(conn.scenario.daemon_version, SEARCH_SINCE):
        return _refusal("unknown verb: session.search")
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    reply = store.answer(conn, verb, request)
    if verb == "session.rename" and json.loads(reply).get("ok") is True:
        # Every device in the session's room learns of the new name.
        watches.push({"sid": request.get("sid"), "event": "renamed"})
    return reply


@writers.on_writer
def _list_writer(conn, sid, record):
    """Lists record as the writer of the store's sid (None: no writer), as
    the pty streams of a session with one writer among several decide."""
    store = store_for(conn.scenario)
    if store is None:
        return
    with store.lock:
        session = store._find(sid)
        if session is not None:
            if record is None:
                session.pop("writer", None)
            else:
                session["writer"] = dict(record)


# The command channel's edits of the listed sessions.


def _channel_store(channel):
    store = store_for(channel.server.scenario)
    if store is None:
        raise commands.CommandError("the scenario serves no sessions")
    return store


def _json_object(text):
    try:
        value = json.loads(text)
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    if not isinstance(value, dict):
        raise commands.CommandError("a session is a JSON object")
    return value


@commands.command("session-add")
def _session_add(channel, args):
    session = _json_object(" ".join(args))
    if not isinstance(session.get("sid"), str) or not session["sid"]:
        raise commands.CommandError("a session needs a sid")
    store = _channel_store(channel)
    with store.lock:
        if store._find(session["sid"]) is not None:
            raise commands.CommandError("session %s exists" % session["sid"])
        store.sessions.append(session)


@commands.command("session-set")
def _session_set(channel, args):
    if len(args) < 2:
        raise commands.CommandError("session-set takes a sid and a JSON object")
    members = _json_object(" ".join(args[1:]))
    store = _channel_store(channel)
    with store.lock:
        session = store._find(args[0])
        if session is None:
            raise commands.CommandError(NOT_FOUND)
        session.update(members)


@commands.command("session-remove")
def _session_remove(channel, args):
    if len(args) != 1:
        raise commands.CommandError("session-remove takes a sid")
    store = _channel_store(channel)
    with store.lock:
        session = store._find(args[0])
        if session is None:
            raise commands.CommandError(NOT_FOUND)
        store.sessions.remove(session)


@commands.command("history-add")
def _history_add(channel, args):
    if len(args) != 1 or not args[0].isdigit():
        raise commands.CommandError("history-add takes a line count")
    store = _channel_store(channel)
    with store.lock:
        store.history_lines += int(args[0])


@commands.command("history-error")
def _history_error(channel, args):
    if not args:
        raise commands.CommandError("history-error takes a text")
    store = _channel_store(channel)
    with store.lock:
        store.history_error = " ".join(args)
        store.history_answers = 0
