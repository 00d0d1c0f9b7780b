"""Harnesses kept in memory for the harness.* control verbs.

A scenario turns them on with the control entry "harness.*"; its optional
reply configures them:

  "control": {"harness.*": {"reply": {
      "harnesses": [HarnessInfo, ...],   listed from the start, in this order
      "quota": HarnessQuotaResponse,     the harness.quota answer (a `kind` asked
                                         for keeps only that kind's entries)
      "agents": HarnessAgentsResponse,   the harness.agents answer
      "wake": [Notice, ...],             session.wake notices for notify.latest
      "context_echo": true,              false: a start's context_tokens is not echoed
      "vudo_refusal": null,              "no_host" or "unsupported": a vudo start is refused
      "end_ok": true,                    false: harness.end answers {"ok":false}
      "stream_error": null,              a text: harness.stream answers error chunks
      "unknown": false}}}                true: every harness verb is unknown

A listed record is served as it is written, with two extra members of its
own: "program" (a list of words) runs it on a real pty (ptysession.py) of
its `cols` x `rows` (80 x 24 by default) from the start, and "transcript"
(true, or a file name under fixtures/) makes it an ACP harness serving that
transcript (true: the two-turn fixtures/acp_two_turns.jsonl). A pty harness
lists "running" while its program runs, then "exited" with its exit code
("interrupted" for a death by a signal).

harness.start makes a harness: with transport "acp" one serving the default
transcript (agent: the request's, else "x"), otherwise one running the
request's argv on a pty of its size, with TERM, COLORTERM and LANG from the
request, in its cwd (the account's home by default). An existing name is
refused with "harness exists"; a vudo start with `vudo_refusal` set is
refused with that refusal's text. Every harness verb naming a harness the
store does not hold is refused with "harness not found".

harness.read answers the rendered lines of a pty harness (the line model of
screen.py over its whole ring, trailing empty lines cut; the last `lines`,
50 when absent) or the last `lines` lines of an ACP transcript, and with
`raw` the ring's or the transcript's bytes. harness.wait answers at once
when the harness is in one of `states` (exited and interrupted when none
are given) or `timeout_ms` is absent, else holds until it is, or answers
{"error":"timeout"} once the time-out has passed (a wait held is noted
"harness.wait held"); a client that leaves first ends the wait, noted
"harness.wait ended by the client".
harness.end ends one harness or every harness of a project: the program is
hung up and the harness leaves the listing.

harness.stream of a pty harness is session.sync's stream (sync.py: seed,
live output, resizes, the end once the program ends); of an ACP harness the
transcript from `transcript_from_line` in pages of at most 8 lines
(`transcript_max_lines` caps the pages' lines; `no_transcript` sends none),
then, once the harness is ended, the end chunk. A listed record with neither
program nor transcript streams an empty seed and the end. The command
`harness-drop` cuts every open harness stream, as a failing network does.
"""

import base64
import json
import os
import socket
import threading
import time

from . import commands, envelopes, ptyfollow, ptysession, screen, sync

KEY = "harness.*"
VERBS = ("harness.ls", "harness.start", "harness.read", "harness.status", "harness.wait", "harness.end",
         "harness.quota", "harness.agents", "harness.stream", "notify.latest")
NOT_FOUND = "harness not found"
EXISTS = "harness exists"
TIMEOUT = "timeout"
VUDO_REFUSALS = {
    "no_host": "no vudo host: this user is not logged into the desktop, or has not logged in again since "
               "ravudid was installed",
    "unsupported": "vudo sessions are not supported by this daemon",
}
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
DEFAULT_TRANSCRIPT = "acp_two_turns.jsonl"
DEFAULT_AGENT = "x"
DEFAULT_LINES = 50
PAGE_LINES = 8
POLL = 0.2


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _b64(data):
    return base64.b64encode(data).decode("ascii")


def _error(text):
    return _compact({"error": text})


class Harness:
    """One harness: its listed record, and a pty or a transcript behind it."""

    def __init__(self, record, session=None, transcript=None):
        self.record = record
        self.session = session        # ptysession.Session of a pty harness
        self.transcript = transcript  # bytes of an ACP harness's transcript
        self.ended = threading.Event()

    @property
    def ref(self):
        return self.record.get("harness", "")

    def info(self):
        """The record as listed now: a pty harness's state from its program."""
        record = dict(self.record)
        s = self.session
        if s is not None:
            with s.cond:
                code = s.exit_code
            if code is None:
                record["state"] = "running"
            elif code < 0:
                record["state"] = "interrupted"
            else:
                record["state"] = "exited"
                record["exit_code"] = code
        return record

    def lines(self):
        """The transcript's lines, or the pty's rendered lines."""
        if self.transcript is not None:
            return self.transcript.splitlines(keepends=False) if self.transcript else []
        if self.session is None:
            return []
        with self.session.cond:
            _, data = self.session.read_from(0)
        shown, _, _ = screen.render(data, self.session.cols or 80, 1 << 30)
        while shown and not shown[-1]:
            shown.pop()
        return shown

    def raw(self):
        if self.transcript is not None:
            return self.transcript
        if self.session is None:
            return b""
        with self.session.cond:
            return self.session.read_from(0)[1]

    def end(self):
        self.ended.set()
        if self.session is not None:
            self.session.stop()


def _transcript(name):
    with open(os.path.join(FIXTURES, name if isinstance(name, str) else DEFAULT_TRANSCRIPT), "rb") as f:
        return f.read()


def _parts(ref):
    project, _, name = ref.partition("/")
    return project, name


class Store:
    def __init__(self, config, pty_config):
        config = config or {}
        self.lock = threading.Lock()
        self.pty_config = pty_config
        self.quota = config.get("quota", {"box": "", "user": "", "harnesses": []})
        self.agents = config.get("agents", {"agents": [], "scanned_at": ""})
        self.wake = list(config.get("wake", []))
        self.context_echo = bool(config.get("context_echo", True))
        self.vudo_refusal = VUDO_REFUSALS.get(config.get("vudo_refusal"))
        self.end_ok = bool(config.get("end_ok", True))
        self.stream_error = config.get("stream_error")
        self.unknown = bool(config.get("unknown", False))
        self.harnesses = []
        for record in config.get("harnesses", []):
            record = dict(record)
            program = record.pop("program", None)
            transcript = record.pop("transcript", None)
            cols, rows = int(record.pop("cols", 0) or 80), int(record.pop("rows", 0) or 24)
            session = None
            if program:
                session = ptysession.Session("harness:" + record.get("harness", ""), pty_config, cols, rows,
                                             argv=list(program))
            self.harnesses.append(Harness(record, session, _transcript(transcript) if transcript else None))

    def find(self, ref):
        with self.lock:
            for h in self.harnesses:
                if h.ref == ref:
                    return h
        return None

    # --- the verbs answered with one reply -------------------------------

    def answer(self, conn, verb, request):
        """The reply text of one request."""
        if verb == "harness.ls":
            project = request.get("project") or ""
            with self.lock:
                listed = [h.info() for h in self.harnesses
                          if not project or _parts(h.ref)[0] == project]
            return _compact({"harnesses": listed})
        if verb == "harness.quota":
            kind = request.get("kind") or ""
            answer = dict(self.quota)
            if kind:
                answer["harnesses"] = [q for q in answer.get("harnesses", []) if q.get("kind") == kind]
            return _compact(answer)
        if verb == "harness.agents":
            return _compact(self.agents)
        if verb == "notify.latest":
            subjects = set(request.get("subjects") or [])
            topics = set(request.get("topics") or [])
            picked = [n for n in self.wake if (not topics or n.get("topic") in topics)
                      and (not subjects or n.get("subject") in subjects)]
            return _compact({"notices": picked})
        if verb == "harness.start":
            return self._start(conn, request)
        if verb == "harness.end":
            return self._end(conn, request)
        h = self.find(request.get("harness"))
        if h is None:
            return _error(NOT_FOUND)
        if verb == "harness.status":
            return _compact({"harness": h.info()})
        if verb == "harness.read":
            if request.get("raw"):
                return _compact({"raw": _b64(h.raw())})
            count = request.get("lines", DEFAULT_LINES)
            lines = h.lines()
            shown = lines[max(0, len(lines) - count):] if count > 0 else []
            return _compact({"lines": [_b64(l) for l in shown]})
        if verb == "harness.wait":
            return self._wait(conn, h, request)
        return None

    def _start(self, conn, request):
        ref = request.get("harness", "")
        if self.find(ref) is not None:
            return _error(EXISTS)
        if request.get("vudo") and self.vudo_refusal is not None:
            return _error(self.vudo_refusal)
        project, name = _parts(ref)
        record = {"harness": ref, "project": project, "name": name, "state": "running",
                  "started_at": int(time.time())}
        if request.get("cwd"):
            record["cwd"] = request["cwd"]
        if request.get("vudo"):
            record["vudo"] = True
        tokens = request.get("context_tokens", 0)
        if tokens and self.context_echo:
            record["context_tokens"] = tokens
        if request.get("transport") == "acp":
            record.update({"transport": "acp", "agent": request.get("agent") or DEFAULT_AGENT})
            h = Harness(record, transcript=_transcript(None))
        else:
            argv = list(request.get("argv") or [])
            record["argv"] = argv
            env = {"TERM": request.get("term") or "xterm-256color"}
            for key, member in (("COLORTERM", "color_term"), ("LANG", "lang")):
                if request.get(member):
                    env[key] = request[member]
            session = ptysession.Session("harness:" + ref, self.pty_config, request.get("cols", 0),
                                         request.get("rows", 0), argv=argv,
                                         cwd=request.get("cwd") or os.path.expanduser("~"), env=env)
            record["host_pid"] = session.pid
            h = Harness(record, session=session)
        with self.lock:
            self.harnesses.append(h)
        conn.note("harness started %s" % ref)
        # The answer is the record as it was at the spawn, as the daemon
        # answers a start at once: a program that already ended shows later.
        return _compact({"harness": dict(record)})

    def _end(self, conn, request):
        ref, project = request.get("harness") or "", request.get("project") or ""
        with self.lock:
            if ref:
                gone = [h for h in self.harnesses if h.ref == ref]
            else:
                gone = [h for h in self.harnesses if _parts(h.ref)[0] == project]
            if not gone and ref:
                return _error(NOT_FOUND)
            if not self.end_ok:
                return _compact({"ok": False})
            self.harnesses = [h for h in self.harnesses if h not in gone]
        for h in gone:
            h.end()
            conn.note("harness ended %s" % h.ref)
        return _compact({"ok": True})

    def _wait(self, conn, h, request):
        states = request.get("states") or ["exited", "interrupted"]
        timeout_ms = request.get("timeout_ms", 0)
        until = time.monotonic() + timeout_ms / 1000.0
        held = False
        while True:
            info = h.info()
            if info.get("state") in states or not timeout_ms:
                return _compact({"harness": info})
            if time.monotonic() >= until:
                return _error(TIMEOUT)
            if not held:
                held = True
                conn.note("harness.wait held")
            if ptyfollow._client_gone(conn):
                conn.note("harness.wait ended by the client")
                return None
            if h.session is not None:
                with h.session.cond:
                    h.session.cond.wait(POLL)
            else:
                h.ended.wait(POLL)

    # --- harness.stream --------------------------------------------------

    def stream(self, conn, req_id, request):
        def send(members):
            envelopes.send(conn, "control", "harness.stream", req_id, _compact(members))

        if self.stream_error is not None:
            send({"kind": "error", "error": self.stream_error})
            return
        h = self.find(request.get("harness"))
        if h is None:
            send({"error": NOT_FOUND})
            return
        with _open_lock:
            _open.add(conn)
        try:
            if h.session is not None:
                sync.stream_screen(conn, h.session, send)
            elif h.transcript is not None:
                self._transcript_stream(conn, h, request, send)
            else:
                send({"kind": "seed", "cols": 80, "rows": 24})
                send({"kind": "end"})
        except OSError:
            conn.note("harness stream of %s ended by the client" % h.ref)
        finally:
            with _open_lock:
                _open.discard(conn)

    def _transcript_stream(self, conn, h, request, send):
        lines = h.transcript.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        total = len(lines)
        if not request.get("no_transcript"):
            first = max(0, request.get("transcript_from_line", 0))
            cap = request.get("transcript_max_lines", 0)
            last = total if not cap else min(total, first + cap)
            for at in range(first, last, PAGE_LINES):
                page = lines[at:min(last, at + PAGE_LINES)]
                send({"kind": "transcript", "first_line": at, "total_lines": total,
                      "lines": [_b64(l + b"\n") for l in page]})
        while not h.ended.wait(POLL):
            if ptyfollow._client_gone(conn):
                conn.note("harness stream of %s ended by the client" % h.ref)
                return
        send({"kind": "end"})


# The connections of the harness streams running now.
_open = set()
_open_lock = threading.Lock()


def store_for(scenario):
    """The scenario's store, or None when it has no "harness.*" entry."""
    return scenario.store(KEY, lambda reply: Store(reply, scenario.pty))


def serve(conn, verb, req_id, decoded):
    """Answers a verb the harness store serves; False when it does not."""
    if verb not in VERBS:
        return False
    store = store_for(conn.scenario)
    if store is None:
        return False
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    if store.unknown and verb.startswith("harness."):
        envelopes.send(conn, "control", verb, req_id, _error("unknown verb: " + verb))
        return True
    if verb == "harness.stream":
        store.stream(conn, req_id, request)
        return True
    reply = store.answer(conn, verb, request)
    if reply is not None:
        envelopes.send(conn, "control", verb, req_id, reply)
    return True


@commands.command("harness-drop")
def _harness_drop(channel, args):
    if args:
        raise commands.CommandError("harness-drop takes no arguments")
    with _open_lock:
        live = list(_open)
    if not live:
        raise commands.CommandError("no harness stream")
    for conn in live:
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
