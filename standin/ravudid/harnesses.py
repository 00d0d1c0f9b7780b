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
      "take": false,                     true: a viewer's take moves the writer role
      "unknown": false}}}                true: every harness verb is unknown

A listed record is served as it is written, with extra members of its
own: "program" (a list of words) runs it on a real pty (ptysession.py) of
its `cols` x `rows` (80 x 24 by default) from the start, with the variables
of "env" added, "replay_frames" splits its attach replays, and "transcript"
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

Harness attach streams (the init line of kind "harness") are served here
too. After the init line the stream gets at once one replay frame (16)
holding the 8-byte big-endian offset it starts at and what the ring holds
from the line's `from_offset` (a listed record's "replay_frames": n splits
it over n type-16 frames, only the first carrying the offset), then a role
frame (28: 1 for the first stream without `view` while no stream writes, 0
otherwise), then one live frame (17) per read of the pty, and once the
program has ended and all its output is sent, the closed frame (18)
{"reason":"exited"}. The writer's input frames (1) reach the pty and its
resizes (2) resize it; the release (7) is logged; a keep-alive (21) is
answered with 22 carrying its payload; a take (8) from a viewer moves the
writer role to it when the store's "take": true allows. An ACP harness's
offset counts transcript lines: the replay holds the lines from there, and
each line appended later goes out as a live frame. harness.status names the
writing stream's key as the writer (its enrolled line's comment as device
and label). Each attach stream's end is noted "harness attach end <ref>
offset <n>", n the offset its last output frame ended at.

Commands: `harness-drop <ref>` cuts that harness's attach streams;
`harness-close <ref> <reason>` sends them a closed frame with that reason
and ends them; `harness-exit <ref> <code>` ends its program as exited with
that code; `harness-silent <ref>` makes its attach streams, the open ones and
every later one, send nothing more, keep-alive answers included;
`harness-refuse <ref> <reason>`: the next attach stream of that harness
gets a closed frame (18) with that reason as its first frame and ends,
noted "harness attach <ref> refused: <reason>"; `harness-eof-first <n>`:
the next n attach streams close before their first byte; `acp-append <ref>
<line>` adds one line to an ACP harness's transcript.
"""

import base64
import json
import os
import socket
import struct
import threading
import time

from . import commands, envelopes, frames, listing, ptyfollow, ptyframes, ptysession, screen, sync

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
        self.replay_frames = 1
        # The exit code harness-exit gave the program, shown in place of its own.
        self.forced_exit = None
        # The attach streams open on this harness, and the one writing (under
        # the store's lock); whether harness-silent muted them.
        self.attached = []
        self.writer = None
        self.silent = False
        # The reason the next attach stream is refused with (harness-refuse).
        self.refuse_next = None
        self.changed = threading.Condition()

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
            if self.forced_exit is not None and code is not None:
                code = self.forced_exit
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
            replay_frames = max(1, int(record.pop("replay_frames", 1) or 1))
            env = record.pop("env", None)
            session = None
            if program:
                session = ptysession.Session("harness:" + record.get("harness", ""), pty_config, cols, rows,
                                             argv=list(program), env=env)
            h = Harness(record, session, _transcript(transcript) if transcript else None)
            h.replay_frames = replay_frames
            self.harnesses.append(h)
        self.take = bool(config.get("take", False))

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
            info = h.info()
            with self.lock:
                writer = h.writer
            if writer is not None:
                name = listing.device_of(writer.conn)
                info["writer"] = {"device": name, "label": name}
            return _compact({"harness": info})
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


# What looks at every frame an attach stream reads: fn(conn, harness, type),
# registered by a higher part (acp.py's guard).
FRAME_LOOKS = []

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
    if len(args) > 1:
        raise commands.CommandError("harness-drop takes at most a ref")
    if args:
        store, h = _harness_of(channel, args[0])
        with store.lock:
            live = list(h.attached)
            if h.writer in live:
                h.writer = None  # the writer's role is free before its reconnect comes
        if not live:
            raise commands.CommandError("no harness attach stream")
        for stream in live:
            stream.cut()
        return
    with _open_lock:
        live = list(_open)
    if not live:
        raise commands.CommandError("no harness stream")
    for conn in live:
        try:
            conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


# --- harness attach streams ----------------------------------------------

ORDINARY_END = "exited"
# The next this many attach streams close before their first byte.
_eof_first = [0]
_eof_lock = threading.Lock()


class AttachStream:
    """One attach stream: frames out under one lock, and the offset (bytes,
    or transcript lines) its last output frame ended at."""

    def __init__(self, conn, h, view):
        self.conn = conn
        self.harness = h
        self.view = view
        self.lock = threading.Lock()
        self.offset = 0
        self.closed = False

    def send(self, ftype, payload, offset=None):
        with self.lock:
            if self.closed or self.harness.silent:
                return
            self.conn.log.write(self.conn.number, "frame", "out", payload=bytes([ftype]) + payload)
            self.conn.send(ptyframes.encode(ftype, payload))
            if offset is not None:
                self.offset = offset

    def cut(self):
        """Ends the stream at once, as a broken link would: nothing more is
        sent on it."""
        with self.lock:
            self.closed = True
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _acp_lines(h):
    lines = h.transcript.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def _replay(h, from_offset):
    """(start, bytes) of the replay from from_offset."""
    if h.transcript is not None:
        lines = _acp_lines(h)
        start = min(max(0, from_offset), len(lines))
        return start, b"".join(l + b"\n" for l in lines[start:])
    if h.session is None:
        return 0, b""
    with h.session.cond:
        return h.session.read_from(max(0, from_offset))


def _send_replay(stream, start, data):
    h = stream.harness
    n = min(h.replay_frames, max(1, len(data)))
    size = -(-len(data) // n) if data else 0
    pieces = [data[i * size:(i + 1) * size] for i in range(n)] if data else [b""]
    at = start
    for i, piece in enumerate(pieces):
        at += piece.count(b"\n") if h.transcript is not None else len(piece)
        prefix = struct.pack(">q", start) if i == 0 else b""
        stream.send(ptyframes.REPLAY, prefix + piece, offset=at)


def _role(store, stream):
    """Whether the stream writes: the first one without view while none does."""
    h = stream.harness
    with store.lock:
        if not stream.view and h.writer is None and h.transcript is None:
            h.writer = stream
        return h.writer is stream


def _live_pty(stream, offset):
    s = stream.harness.session
    while True:
        with s.cond:
            while not stream.closed and s.end_offset() <= offset and not s.ended:
                s.cond.wait(POLL)
            if stream.closed:
                return
            start, data = s.read_from(offset)
            ended = s.ended and s.exit_code is not None and s.end_offset() <= offset
            if not data and s.ended and s.exit_code is None:
                s.cond.wait(POLL)
                continue
        if data:
            offset = start + len(data)
            stream.send(ptyframes.LIVE, data, offset=offset)
        elif ended:
            stream.send(ptyframes.CLOSED, _compact({"reason": ORDINARY_END}).encode())
            return


def _live_acp(stream, offset):
    h = stream.harness
    while True:
        with h.changed:
            while not stream.closed and len(_acp_lines(h)) <= offset and not h.ended.is_set():
                h.changed.wait(POLL)
            if stream.closed:
                return
            lines = _acp_lines(h)
        if len(lines) > offset:
            new = lines[offset:]
            offset = len(lines)
            stream.send(ptyframes.LIVE, b"".join(l + b"\n" for l in new), offset=offset)
        elif h.ended.is_set():
            stream.send(ptyframes.CLOSED, _compact({"reason": ORDINARY_END}).encode())
            return


def _move_role(store, taker):
    """A viewer's take: the role moves to it when the store allows."""
    h = taker.harness
    with store.lock:
        if not store.take or taker.view or h.writer is taker or h.transcript is not None:
            return
        old, h.writer = h.writer, taker
    if old is not None:
        old.send(ptyframes.ROLE, b"\x00")
    taker.send(ptyframes.ROLE, b"\x01")
    taker.conn.note("harness role moved to conn %d" % taker.conn.number)


def serve_attach(conn):
    """Serves one attach stream (the init line of kind "harness")."""
    line = conn.line
    ref = line.get("harness", "")
    with _eof_lock:
        early = _eof_first[0] > 0
        if early:
            _eof_first[0] -= 1
    if early:
        conn.note("harness attach %s closed before its first byte" % ref)
        return
    store = store_for(conn.scenario)
    h = store.find(ref) if store is not None else None
    if h is None:
        conn.note("harness attach %s: %s" % (ref, NOT_FOUND))
        return
    from_offset = line.get("from_offset", 0)
    with store.lock:
        refusal, h.refuse_next = h.refuse_next, None
    if refusal is not None:
        conn.note("harness attach %s refused: %s" % (ref, refusal))
        payload = _compact({"reason": refusal}).encode()
        conn.log.write(conn.number, "frame", "out", payload=bytes([ptyframes.CLOSED]) + payload)
        conn.send(ptyframes.encode(ptyframes.CLOSED, payload))
        return
    stream = AttachStream(conn, h, bool(line.get("view", False)))
    conn.note("harness attach %s from_offset %d" % (ref, from_offset))
    with store.lock:
        h.attached.append(stream)
    pump = None
    try:
        cols, rows = line.get("cols", 0), line.get("rows", 0)
        writes = _role(store, stream)
        if writes and cols and rows and h.session is not None:
            h.session.resize(cols, rows)
        start, data = _replay(h, from_offset)
        stream.offset = start
        _send_replay(stream, start, data)
        if h.transcript is None:
            stream.send(ptyframes.ROLE, b"\x01" if writes else b"\x00")
        live = _live_acp if h.transcript is not None else _live_pty
        if h.session is not None or h.transcript is not None:
            pump = threading.Thread(target=live, args=(stream, stream.offset), daemon=True)
            pump.start()
        _read_attach(store, stream)
    finally:
        with store.lock:
            if stream in h.attached:
                h.attached.remove(stream)
            if h.writer is stream:
                h.writer = None
        with stream.lock:
            stream.closed = True
        if pump is not None:
            pump.join(timeout=5)
        with stream.lock:
            conn.note("harness attach end %s offset %d" % (ref, stream.offset))


def _read_attach(store, stream):
    conn, h = stream.conn, stream.harness
    while True:
        try:
            ftype, payload = ptysession._read_pty_frame(conn)
        except (frames.EndOfStream, frames.UnexpectedEnd, OSError):
            conn.note("closed by the client")
            return
        except ptysession.PtyFrameError as exc:
            conn.log.write(conn.number, "frame", "in", error=str(exc))
            return
        conn.log.write(conn.number, "frame", "in", payload=bytes([ftype]) + payload)
        for look in FRAME_LOOKS:
            look(conn, h, ftype)
        with store.lock:
            writes = h.writer is stream
        if ftype == ptyframes.INPUT and writes and h.session is not None:
            h.session.write(payload)
        elif ftype == ptyframes.RESIZE and len(payload) == 4:
            c, r = struct.unpack(">HH", payload)
            if writes and h.session is not None:
                h.session.resize(c, r)
            conn.note("resize %dx%d" % (c, r))
        elif ftype == ptyframes.TAKE:
            _move_role(store, stream)
        elif ftype == ptyframes.RELEASE:
            conn.note("harness attach released")
        elif ftype == ptyframes.KEEPALIVE:
            stream.send(ptyframes.PONG, payload)


def _harness_of(channel, ref):
    store = store_for(channel.server.scenario)
    h = store.find(ref) if store is not None else None
    if h is None:
        raise commands.CommandError("no harness %s" % ref)
    return store, h


@commands.command("harness-close")
def _harness_close(channel, args):
    if len(args) != 2:
        raise commands.CommandError("harness-close takes a ref and a reason")
    store, h = _harness_of(channel, args[0])
    with store.lock:
        live = list(h.attached)
    for stream in live:
        try:
            stream.send(ptyframes.CLOSED, _compact({"reason": args[1]}).encode())
        except OSError:
            pass  # the stream broke: it ends all the same, and the others still get theirs
        stream.cut()


@commands.command("harness-exit")
def _harness_exit(channel, args):
    if len(args) != 2 or not args[1].lstrip("-").isdigit():
        raise commands.CommandError("harness-exit takes a ref and an exit code")
    _, h = _harness_of(channel, args[0])
    if h.session is None:
        raise commands.CommandError("harness %s runs no program" % args[0])
    h.forced_exit = int(args[1])
    h.end()


@commands.command("harness-silent")
def _harness_silent(channel, args):
    if len(args) != 1:
        raise commands.CommandError("harness-silent takes a ref")
    _, h = _harness_of(channel, args[0])
    h.silent = True


@commands.command("harness-refuse")
def _harness_refuse(channel, args):
    if len(args) < 2:
        raise commands.CommandError("harness-refuse takes a ref and a reason")
    store, h = _harness_of(channel, args[0])
    with store.lock:
        h.refuse_next = " ".join(args[1:])


@commands.command("harness-eof-first")
def _harness_eof_first(channel, args):
    if len(args) != 1 or not args[0].isdigit():
        raise commands.CommandError("harness-eof-first takes a count")
    with _eof_lock:
        _eof_first[0] = int(args[0])


@commands.command("acp-append")
def _acp_append(channel, args):
    if len(args) < 2:
        raise commands.CommandError("acp-append takes a ref and a line")
    _, h = _harness_of(channel, args[0])
    if h.transcript is None:
        raise commands.CommandError("harness %s is no acp harness" % args[0])
    with h.changed:
        h.transcript += " ".join(args[1:]).encode() + b"\n"
        h.changed.notify_all()
