"""Terminal sessions and the pty streams that attach to them.

Each session is a real pseudo-terminal running a program (a shell by default)
with an output ring: every byte the program writes gets the next output
offset, and the ring keeps the latest `ring_bytes` of them. A pty stream
attaches to a session by its sid (creating it on first use) and is served
terminal frames: a type byte, a 4-byte big-endian length and the payload.

On attach the stream gets, in order: reattach info (when the client already
holds output, from_offset > 0), the replay of what the ring holds from the
client's offset (with the 8-byte offset prefix for daemons at v0.1.23 or
later, or whenever reattach info came first; an offset past the ring's
end, or one from a client_id the pty never served, was counted by another
pty, one that ran before this stand-in started: it gets reattach info
"resize" at the ring's end and the screen drawn afresh, as a five-screen
repaint answer draws it), the command history (always;
an empty list unless the scenario sets one), the
shell identity, the pane role and the host stats (each when the scenario
sets them), then live output as the program writes it (what the program
writes after a pause goes straight from the thread that reads the pty to
each stream that has sent all there was and whose client has read it, so
that an echo crosses no thread; otherwise a stream's live thread sends
what the ring holds, in larger frames while output streams). Input,
resize, repaint, release, keepalive and blob frames are answered as the daemon does:
a repaint request gets the session's screen drawn afresh from its screen
model (screenmodel.py, which reads the same output as the ring, and the
resizes between it), for the pty's size, with the lines above the screen
first for five screens (payload 0x01).
With `silent_after` set, nothing more is sent once that many frames went out
on the stream (input is still read and applied): a hung carrier, seen from
the client. Each stream's end is noted as "pty end sid <sid> offset <n>",
n being the output offset up to which it had sent the session's output (the
offset a client that read everything reattaches from); `drop_all` (the
`drop` command) ends every stream abruptly, and `stall_all` (the `pty-stall`
command) leaves every attached stream stopped in the middle of a frame: the
header of a live output frame and part of its payload go out, then nothing
more, while input is still read (a link that stalled mid-frame, which only
the client's watchdog can end). Streams that attach later are not stalled;
`pty-stall replay` stalls the next stream to attach inside its replay frame.

A session.list reply (scripted or from the in-memory sessions) gets each pty
session's facts merged into the listed record of its sid: `state` ("live"
while its program runs, "exited" after; a record listed "closed" stays
so), `cols`, `rows` and `output_bytes`, and,
unless the record already says them, `connected` (a stream is attached),
`created_at` and who is attached (attached.py). `restart` starts a session's program again in place: the ring
and its offsets go on.

A session's program (not a harness's) reports its status in its output, as
programs in the daemon's sessions do (programstatus.py): each report that
touches its records, whatever the chunks it came in, calls the functions
registered with `on_status` with the sid and the attention the session now
lists (None when it lists none); the ring keeps the reports as they came.
The output a native relay carries is not read for them (that mode is for
benchmarks, and its output joins the ring only when the stream is given
back, perhaps only its latest part).

A session's program (not a harness's) runs with the stand-in's environment,
the scenario's `env` and VANTEL_SID set to the session's sid, as the daemon
starts its sessions; `sid_of_process` finds the session a process runs in
(its program or a descendant of it), so that a connection's peer can be
told apart as the daemon tells its callers apart.

Scenario block "pty" (every key optional):
  {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "ring_bytes": 1048576,
   "silent_after": null, "shell": {"kind": "shell", "name": "sh"},
   "role": 1, "history": ["ls"], "host_stats": {...},
   "keepalive_answer": true, "bracketed_paste": "on", "native_relay": false}

`shell` is the identity frame (27) sent as it is written; "detect" has each
session find its own from the program it starts (shellid.py), sent as frame
27 and listed as the session's `shell_info`. A program word "${NAME:-DEFAULT}"
(or "$NAME") is filled in from the session's environment.

`native_relay` hands each stream's steady state, once its opening frames are
out, to the native relay (ptyrelay.py), which sends the client what this
module would.

`bracketed_paste` ("on" or "off") has the program announce bracketed paste
(CSI ?2004h or ?2004l) as live output on every attach, after the replay, as
a shell does at each prompt.

`repaint-hold on` holds the answers to the repaint requests that come from
then on (the frame log still has each request), and `repaint-hold off`
sends them, in order, and answers at once again: a test can see what a
client draws before the fresh screen comes.
"""

import contextlib
import fcntl
import json
import os
import signal
import socket
import struct
import termios
import threading
import time
from bisect import bisect_left
from collections import deque

from . import attached, blobs, commands, frames, hop, programstatus, ptyrelay, screenmodel, shellid, writers
from .ptyframes import (AWAY, BLOB, BLOB_ACK, BYE_ACK, CLOSED, HISTORY, HOST_STATS, INPUT, KEEPALIVE, LIVE,
                        PONG, REATTACH, RELEASE, REPAINT, REPAINT_OUT, REPLAY, RESIZE, ROLE, SHELL, TAKE,
                        VALID_TYPES, VIEW, encode, version_at_least)

LIVE_CHUNK = 32 * 1024
# Output that comes after the program was quiet this long (seconds) goes
# straight from the thread that reads the pty to the streams that have sent
# everything; a stream of output is left to their live threads, which send
# what has gathered meanwhile in larger frames.
PUSH_QUIET = 0.002
# A stalled stream's last frame: the length its header announces, and how
# much of the payload goes out before the stall.
STALL_ANNOUNCED = 64
STALL_SENT = 3
# How many dropped line ends and output chunk times a session remembers for
# the skip-mode reattach information; past them the count is not exact.
DROP_MEMORY = 1 << 16
KEYS = ("program", "env", "ring_bytes", "silent_after", "shell", "role", "history",
        "host_stats", "keepalive_answer", "bracketed_paste", "writers", "native_relay")
# How much output the screen model may have yet to read; past it the oldest
# is forgotten and the model starts afresh from what follows, as a terminal
# that missed it would (the model reads slowly, and only when a screen is
# drawn from it).
MODEL_BEHIND = 1 << 20
# The variable naming the session a session's program runs in.
SESSION_ENV = "VANTEL_SID"
# The announcements of bracketed paste a program makes.
PASTE_ANNOUNCEMENTS = {"on": b"\x1b[?2004h", "off": b"\x1b[?2004l"}


class PtyConfigError(ValueError):
    pass


class _Condition(threading.Condition):
    """A condition that counts the threads waiting on it (under its lock)."""

    def __init__(self):
        super().__init__()
        self.waiting = 0

    def wait(self, timeout=None):
        self.waiting += 1
        try:
            return super().wait(timeout)
        finally:
            self.waiting -= 1


class Config:
    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise PtyConfigError("pty must be an object")
        extra = sorted(set(obj) - set(KEYS))
        if extra:
            raise PtyConfigError("pty has unknown keys %s" % ", ".join(extra))
        self.program = obj.get("program", ["/bin/sh"])
        if not isinstance(self.program, list) or not self.program or \
                not all(isinstance(a, str) for a in self.program):
            raise PtyConfigError("pty.program must be a non-empty list of texts")
        self.env = obj.get("env", {"PS1": "$ "})
        self.ring_bytes = int(obj.get("ring_bytes", 1 << 20))
        self.silent_after = obj.get("silent_after")
        if self.silent_after is not None and (isinstance(self.silent_after, bool)
                                              or not isinstance(self.silent_after, int)):
            raise PtyConfigError("pty.silent_after must be null or a count of frames")
        self.shell = obj.get("shell")
        self.role = obj.get("role")
        self.history = obj.get("history")
        self.host_stats = obj.get("host_stats")
        self.keepalive_answer = bool(obj.get("keepalive_answer", True))
        self.bracketed_paste = obj.get("bracketed_paste")
        if self.bracketed_paste is not None and self.bracketed_paste not in PASTE_ANNOUNCEMENTS:
            raise PtyConfigError("pty.bracketed_paste must be null, \"on\" or \"off\"")
        try:
            self.writers = writers.config(obj.get("writers"))  # one writer among several streams
        except writers.ConfigError as exc:
            raise PtyConfigError(str(exc))
        try:
            self.native_relay = ptyrelay.binary(obj.get("native_relay"))  # the relay's path, or None
        except ptyrelay.RelayConfigError as exc:
            raise PtyConfigError(str(exc))


class Session:
    """One pseudo-terminal and its program, with the output ring.

    argv, cwd and env, when given, run that program in that folder with
    those variables added, in place of the scenario's program (a harness's
    own); exit_code is the program's status once it was reaped (a signal's
    death reads as minus its number)."""

    def __init__(self, sid, config, cols, rows, argv=None, cwd=None, env=None):
        self.sid = sid
        self.config = config
        self.argv = argv
        self.cwd = cwd
        self.extra_env = env or {}
        self.exit_code = None
        self.ring_bytes = config.ring_bytes
        self.buf = bytearray()
        self.base = 0          # output offset of buf[0]
        # What the ring dropped, for a reattach that skips it: the offsets of
        # the dropped line ends (complete from nl_known_from on) and the
        # (offset, Unix seconds) of each chunk the program wrote.
        self.dropped_nl = deque()
        self.nl_known_from = 0
        self.chunk_times = deque()
        self.ended = False
        self.created_at = int(time.time())
        self.cond = _Condition()
        self.rows = 0
        self.cols = 0
        self.gen = 0
        self.shell_info = {}  # found from the program when the scenario asks
        # The client ids of the streams this pty has served: an offset only
        # means something to the pty that counted it.
        self.clients = set()
        # The streams whose live threads follow this session, and when the
        # program last wrote (under cond).
        self.followers = set()
        self.last_output = 0.0
        # With the native relay, what parks the pump while a relay has the pty.
        self.pump_hold = ptyrelay.PumpHold() if config.native_relay else None
        # The screen the output draws (screenmodel.py), and what it has yet
        # to read (under cond): output, and the resizes between it, in order.
        self.model = screenmodel.Model(cols or 80, rows or 24)
        self.model_owed = deque()
        self.model_owed_bytes = 0
        self.model_lost = False
        self.model_size = None  # the size a fresh model starts at, when one is owed
        # What the program reported of its status (kept by its pump's thread).
        self.status = programstatus.Keeper()
        self._spawn(cols, rows)
        if cols and rows:
            self.resize(cols, rows)

    def _spawn(self, cols=0, rows=0):
        """Forks the program on a fresh pty of cols x rows (when given); its
        output joins the ring."""
        env = dict(os.environ)
        env.update(self.config.env)
        if self.argv is None:
            # A session's own program learns which session it runs in, so
            # that the client typed at its prompt speaks for that session.
            env[SESSION_ENV] = self.sid
        env.update(self.extra_env)
        env.setdefault("TERM", "xterm")
        argv = self.argv or shellid.expand(self.config.program, env)
        if self.config.shell == shellid.DETECT:
            self.shell_info = shellid.identify(argv, env)
        # The pty has its size before the program starts, as the daemon
        # opens it: set on the pty before the fork, so that neither a resize
        # that follows (a late child would undo it) nor a shell that starts
        # before it handles SIGWINCH can see another size.
        fd, tty = os.openpty()
        if cols and rows:
            fcntl.ioctl(tty, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        pid = os.fork()
        if pid == 0:  # the child: becomes the session's program
            try:
                os.close(fd)
                os.setsid()
                fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
                for n in (0, 1, 2):
                    os.dup2(tty, n)
                if tty > 2:
                    os.close(tty)
                if self.cwd:
                    os.chdir(self.cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(tty)
        os.set_inheritable(fd, False)
        with self.cond:
            self.gen += 1
            self.pid = pid
            self.fd = fd
            self.ended = False
            self.exit_code = None
            gen = self.gen
        if self.pump_hold is not None:
            self.pump_hold.started()
        threading.Thread(target=self._pump, args=(pid, fd, gen), daemon=True).start()

    def restart(self):
        """Starts the program again in place: the ring and its offsets go on."""
        with self.cond:
            old_pid, running = self.pid, not self.ended
            self.gen += 1  # the old program's end no longer ends the session
        if running:
            try:
                os.kill(old_pid, signal.SIGHUP)
            except ProcessLookupError:
                pass
        self._spawn(self.cols, self.rows)
        if self.cols and self.rows:
            self.resize(self.cols, self.rows)

    def _pump(self, pid, fd, gen):
        hold = self.pump_hold
        try:
            self._pump_output(fd, gen, hold)
        finally:
            if hold is not None:
                hold.ended()
        try:
            os.close(fd)
        except OSError:
            pass
        try:
            _, status = os.waitpid(pid, 0)
        except ChildProcessError:
            return
        with self.cond:
            if gen == self.gen:
                self.exit_code = os.waitstatus_to_exitcode(status)
            self.cond.notify_all()

    def _pump_output(self, fd, gen, hold):
        """Reads the program's output into the ring until the pty ends; with
        a hold, only while no relay has the pty."""
        # Each program's output is a stream of its own: no report an old
        # program left unfinished goes on in its successor's.
        scan = programstatus.Scanner()
        while True:
            if hold is not None and not hold.readable(fd):
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    # A restarted program's old pty ends without ending the session.
                    if gen == self.gen:
                        self.ended = True
                    self.cond.notify_all()
                    break
                end = self.end_offset()
                self.chunk_times.append((end, int(time.time())))
                while len(self.chunk_times) > DROP_MEMORY:
                    self.chunk_times.popleft()
                self.buf += data
                self._owe_model(data)
                if len(self.buf) > self.ring_bytes:
                    cut = len(self.buf) - self.ring_bytes
                    self._note_dropped(bytes(self.buf[:cut]))
                    del self.buf[:cut]
                    self.base += cut
                now = time.monotonic()
                quiet, self.last_output = now - self.last_output >= PUSH_QUIET, now
                pushes = self._take_pushes(end) if quiet else []
                if not pushes:
                    self.cond.notify_all()
            if pushes:
                self._push(pushes)
            if self.argv is None:
                self._note_status(scan.feed(data))

    def _note_status(self, reports):
        """Keeps the program's status reports; the listeners learn the
        attention the session lists after each one that touched it."""
        for report in reports:
            with self.cond:  # the old program's pump may still be reading
                if not self.status.note(report):
                    continue
                attention = self.status.attention()
            for fn in _status_listeners:
                fn(self.sid, attention)

    def _take_pushes(self, end):
        """The followers this thread sends the output from end to itself, with
        what each is sent, marked as being pushed: those whose live threads
        wait with all output up to end sent and nothing owed, and whose
        clients have read everything sent so far (so that the send cannot
        wait on them). Under cond."""
        pushes = []
        for stream in self.followers:
            if not stream.idle or stream.pushing or stream.live_at != end or stream.closed or \
                    hop.paused(stream) or getattr(stream, "wake", None) is not None or stream.unread():
                continue
            start, data = self.read_from(end)
            stream.pushing = True
            stream.live_at = start + len(data)
            pushes.append((stream, start, data))
        return pushes

    def _push(self, pushes):
        """Sends each pushed stream its output, then lets every waiter go on:
        the pushed streams' live threads have nothing to do, and are not
        woken for it when nobody else waits."""
        for stream, start, data in pushes:
            try:
                _send_live(stream, start, data)
            except OSError:
                pass  # the stream broke; its reader ends it
        with self.cond:
            for stream, _, _ in pushes:
                stream.pushing = False
            if self.cond.waiting > sum(1 for stream, _, _ in pushes if stream.idle):
                self.cond.notify_all()

    def take_relayed(self, read, tail):
        """Output a native relay read from the pty (read bytes, the latest
        of which are tail) joins the ring as if the pump had read it; line
        ends the relay did not keep are not counted."""
        with self.cond:
            end = self.end_offset()
            self.chunk_times.append((end, int(time.time())))
            while len(self.chunk_times) > DROP_MEMORY:
                self.chunk_times.popleft()
            if len(tail) < read:
                self._note_dropped(bytes(self.buf))
                self.buf = bytearray()
                self.base = end + read - len(tail)
                self.nl_known_from = self.base
                self._forget_model(everything=True)
            self.buf += tail
            self._owe_model(tail)
            if len(self.buf) > self.ring_bytes:
                cut = len(self.buf) - self.ring_bytes
                self._note_dropped(bytes(self.buf[:cut]))
                del self.buf[:cut]
                self.base += cut
            self.last_output = time.monotonic()
            self.cond.notify_all()

    def _owe_model(self, item):
        """Output (bytes) or a resize ((cols, rows)) for the screen model to
        read when a screen is next drawn. Under cond."""
        self.model_owed.append(item)
        if isinstance(item, tuple):
            return
        self.model_owed_bytes += len(item)
        while self.model_owed_bytes > MODEL_BEHIND:
            old = self.model_owed.popleft()
            if isinstance(old, tuple):
                self.model_size = old
            else:
                self.model_owed_bytes -= len(old)
                self._forget_model()

    def _forget_model(self, everything=False):
        """The model missed output: it starts afresh (with everything, from
        what comes next). Under cond."""
        self.model_lost = True
        if everything:
            for item in self.model_owed:
                if isinstance(item, tuple):
                    self.model_size = item
            self.model_owed.clear()
            self.model_owed_bytes = 0

    def draw_screen(self, five_screens):
        """(offset, bytes): the screen the output up to offset drew, drawn
        for the pty's size as a repaint answer draws it. Under cond."""
        if self.model_lost:
            self.model_lost = False
            self.model = screenmodel.Model(*(self.model_size or (self.model.screen.columns,
                                                                 self.model.screen.lines)))
            self.model_size = None
        while self.model_owed:
            item = self.model_owed.popleft()
            if isinstance(item, tuple):
                self.model.resize(*item)
            else:
                self.model.feed(item)
        self.model_owed_bytes = 0
        return self.end_offset(), self.model.draw(five_screens)

    def _note_dropped(self, data):
        """Remembers the line ends of bytes the ring is about to drop."""
        at = data.find(b"\n")
        while at >= 0:
            self.dropped_nl.append(self.base + at)
            at = data.find(b"\n", at + 1)
        while len(self.dropped_nl) > DROP_MEMORY:
            self.nl_known_from = self.dropped_nl.popleft() + 1

    def skipped(self, offset):
        """(lines, known, started_at) of the output between offset and the
        ring's start, which a reattach from offset skips; started_at is when
        the program wrote the first skipped byte (Unix seconds, 0 unknown)."""
        nl = list(self.dropped_nl)
        lines = len(nl) - bisect_left(nl, offset)
        known = offset >= self.nl_known_from
        started = 0
        for start, at in self.chunk_times:
            if start > offset:
                break
            started = at
        return lines, known, started

    def end_offset(self):
        return self.base + len(self.buf)

    def read_from(self, offset):
        """(start, bytes) of what the ring holds from offset; start > offset
        when the ring no longer holds it all."""
        start = max(offset, self.base)
        return start, bytes(self.buf[start - self.base:])

    def write(self, data):
        os.write(self.fd, data)

    def announce(self, data):
        """Output as if the program wrote it: it joins the ring and goes live."""
        with self.cond:
            self.chunk_times.append((self.end_offset(), int(time.time())))
            self.buf += data
            self._owe_model(data)
            self.cond.notify_all()

    def resize(self, cols, rows):
        # The model takes the new size before the pty does, as a terminal
        # does: what the program draws for it once SIGWINCH comes (which the
        # pump may read at once) is read at that size, not scrolled through
        # the old one. Both under cond, so that two resizes leave the pty
        # and the model at the same size.
        with self.cond:
            self.rows = rows
            self.cols = cols
            self._owe_model((cols, rows))
            try:
                fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            except OSError:
                pass  # the program ended and its pty with it

    def facts(self):
        """What a session listing reports of this pty: state (as set by the
        `state` command, else from the program), rows, output bytes."""
        with self.cond:
            state = "exited" if self.ended else "live"
            facts = {"state": _state_override.get(self.sid, state), "cols": self.cols, "rows": self.rows,
                     "output_bytes": self.end_offset()}
        if self.shell_info:
            facts["shell_info"] = dict(self.shell_info)
        return facts

    def live_facts(self):
        """What a listing reports of this pty unless the scenario says it:
        whether a stream is attached, and when the session began."""
        with _streams_lock:
            connected = any(st.sid == self.sid for st in _streams)
        facts = {"connected": connected, "created_at": self.created_at}
        facts.update(writers.listing_facts(self.sid))  # the streams of a session with one writer among several
        return facts

    def shell_frame(self):
        """The shell identity frame's payload for this session, or None."""
        if self.config.shell == shellid.DETECT:
            return _compact(self.shell_info) if self.shell_info else None
        return _compact(self.config.shell) if self.config.shell is not None else None

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGHUP)
        except ProcessLookupError:
            pass


_sessions = {}
_sessions_lock = threading.Lock()
# Listed states set by the `state` command, by sid.
_state_override = {}


_status_listeners = []


def on_status(fn):
    """Registers fn(sid, attention), called from a session's pump when a
    status report of its program changed what it reports."""
    _status_listeners.append(fn)
    return fn


def set_listed_state(sid, state):
    """What session.list reports as the state of sid from now on."""
    with _sessions_lock:
        _state_override[sid] = state


def running(sid):
    """The pty session of sid, ended or not, or None."""
    if not isinstance(sid, str):
        return None
    with _sessions_lock:
        return _sessions.get(sid)


def session_for(sid, config, cols, rows):
    with _sessions_lock:
        s = _sessions.get(sid)
        if s is None or s.ended:
            s = Session(sid, config, cols, rows)
            _sessions[sid] = s
        return s


def sid_of_process(pid):
    """The sid of the pty session whose program is pid or one of its
    ancestors (the shell a client was typed at), or None."""
    with _sessions_lock:
        programs = {s.pid: sid for sid, s in _sessions.items() if not s.ended and s.argv is None}
    seen = 0
    while pid > 1 and seen < 64:
        if pid in programs:
            return programs[pid]
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                stat = f.read()
        except OSError:
            return None
        # The name between parentheses may hold spaces: the fields after it count.
        pid = int(stat[stat.rindex(b")") + 2:].split()[1])
        seen += 1
    return None


def merge_listing(text):
    """A session.list reply with each pty session's state, rows and
    output_bytes merged into the listed record of its sid. Records without a
    pty session, and replies that are not a listing, are left as they are."""
    try:
        reply = json.loads(text)
    except ValueError:
        return text
    listed = reply.get("sessions") if isinstance(reply, dict) else None
    if not isinstance(listed, list):
        return text
    with _sessions_lock:
        live = dict(_sessions)
        overrides = dict(_state_override)
    changed = False
    for record in listed:
        session = live.get(record.get("sid")) if isinstance(record, dict) else None
        if session is not None:
            facts = session.facts()
            if record.get("state") == "closed" and record.get("sid") not in overrides:
                facts.pop("state")  # a closed session stays closed whatever its program does
            record.update(facts)
            attached.merge(record, record.get("sid"))
            for key, value in session.live_facts().items():
                record.setdefault(key, value)
            changed = True
        elif isinstance(record, dict) and record.get("sid") in overrides:
            record["state"] = overrides[record.get("sid")]
            changed = True
    if not changed:
        return text
    return json.dumps(reply, separators=(",", ":"), ensure_ascii=False)


def restart(sid):
    """Restarts the program of sid's pty session in place; False when sid
    has none."""
    with _sessions_lock:
        s = _sessions.get(sid)
    if s is None:
        return False
    s.restart()
    return True


def stop_all():
    with _sessions_lock:
        for s in _sessions.values():
            s.stop()


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class Stream:
    """One attached pty stream: frames out under one lock, the silence budget,
    and the output offset up to which it has sent the session's output."""

    def __init__(self, conn, config):
        self.conn = conn
        self.config = config
        self.lock = threading.Lock()
        self.sent = 0
        self.closed = False
        self.stalled = False
        # Set by `mute SID`: the stream stays open and sends nothing more.
        self.muted = False
        self.offset = 0
        self.sid = ""
        # The live output's state, under the session's cond: the offset up to
        # which output was handed to the stream, whether its live thread
        # waits with nothing to send, and whether the session's pump is
        # sending it output.
        self.live_at = 0
        self.idle = False
        self.pushing = False
        # With the native relay: the relay's handle, and (under the
        # session's cond) whether the stream is being handed to it, which
        # ends its live thread.
        self.relay = ptyrelay.Handle() if config.native_relay else None
        self.relaying = False

    def unread(self):
        """Whether bytes sent on the stream still wait for the client to read
        them (true when that cannot be told)."""
        try:
            buf = fcntl.ioctl(self.conn.sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
        except (OSError, ValueError):  # ValueError: the socket is closed
            return True
        return struct.unpack("i", buf)[0] != 0

    def send(self, ftype, payload, offset=None):
        """Sends one frame; offset, when given, is the output offset the
        frame's last byte ends at, noted once the frame is out."""
        with self._relay_held(), self.lock:
            self._send_locked(ftype, payload, offset)

    def _relay_held(self):
        """What every send holds: the stream taken back from a native relay
        that has it, and kept from one meanwhile."""
        return self.relay.held() if self.relay is not None else contextlib.nullcontext()

    def send_repaint(self, session, payload):
        """Answers a repaint request with the screen drawn afresh (five
        screens for the payload 0x01), under the frame lock. The model has
        read all the ring holds, so what the stream has yet to send of it
        goes out first as live output: the client counts it, and the screen
        it then draws stands for all of it. Live frames the stream's live
        thread took before are not sent again (_send_locked)."""
        with self._relay_held(), self.lock:
            with session.cond:
                start, data = session.read_from(self.offset)
                end, drawn = session.draw_screen(payload == b"\x01")
                data = data[:end - start]
                self.live_at = max(self.live_at, end)
            for i in range(0, len(data), LIVE_CHUNK):
                chunk = data[i:i + LIVE_CHUNK]
                self._send_locked(LIVE, chunk, offset=start + i + len(chunk))
            self._send_locked(REPAINT_OUT, drawn)

    def _send_locked(self, ftype, payload, offset=None):
        if self.closed or self.stalled:
            return
        if ftype == LIVE and offset is not None:
            # Output a repaint answer already sent (taken by the live thread
            # before it) goes out no more.
            if offset <= self.offset:
                return
            begin = offset - len(payload)
            if begin < self.offset:
                payload = payload[self.offset - begin:]
        if self.muted:
            if offset is not None:
                self.offset = offset
            return
        if self.config.silent_after is not None and self.sent >= self.config.silent_after:
            if self.sent == self.config.silent_after:
                self.conn.note("silent after %d frames" % self.sent)
                self.sent += 1
            return
        self.sent += 1
        self.conn.log.write(self.conn.number, "frame", "out", payload=bytes([ftype]) + payload)
        self.conn.send(encode(ftype, payload))
        if offset is not None:
            self.offset = offset

    def stall(self, ftype=LIVE, payload=None):
        """Sends the head of a frame and STALL_SENT bytes of its payload,
        then nothing more: a live frame announcing STALL_ANNOUNCED bytes, or
        the frame of ftype carrying payload."""
        if payload is None:
            payload = b"x" * STALL_ANNOUNCED
        with self._relay_held(), self.lock:
            if self.closed or self.stalled:
                return
            self.stalled = True
            self.conn.note("pty stalled mid-frame")
            try:
                self.conn.send(bytes([ftype]) + struct.pack(">I", len(payload)) + payload[:STALL_SENT])
            except OSError:
                pass  # the stream broke; its reader ends it

    def drop(self):
        """Ends the stream abruptly, as a broken link would."""
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


_streams = set()
_streams_lock = threading.Lock()
# Set by `pty-stall replay`: the next stream to attach stalls in the middle
# of its replay frame.
_stall_next_replay = False


def drop_all():
    """Ends every attached pty stream abruptly; sessions and rings stay."""
    with _streams_lock:
        live = list(_streams)
    for stream in live:
        stream.drop()


def stall_all():
    """Leaves every attached pty stream stopped in the middle of a frame; the
    number of streams stalled."""
    with _streams_lock:
        live = list(_streams)
    for stream in live:
        stream.stall()
    return len(live)


def close_sid(sid, reason):
    """Sends every pty stream of sid a closed frame with reason, then ends
    it; the session itself goes on. The number of streams closed."""
    with _streams_lock:
        live = [st for st in _streams if st.sid == sid]
    for stream in live:
        try:
            stream.send(CLOSED, _compact({"reason": reason}))
        except OSError:
            pass  # the stream broke: it ends all the same, and the others still get theirs
        stream.drop()
    return len(live)


# What else `drop` cuts: parts that keep streams of their own add a function
# here (the text follows, ptyfollow.py).
also_dropped = []


@commands.command("drop")
def _drop(channel, args):
    if args:
        raise commands.CommandError("drop takes no arguments")
    drop_all()
    for cut in also_dropped:
        cut()


@commands.command("pty-stall")
def _pty_stall(channel, args):
    global _stall_next_replay
    if args == ["replay"]:
        with _streams_lock:
            _stall_next_replay = True
        return
    if args:
        raise commands.CommandError("pty-stall takes no arguments or replay")
    if stall_all() == 0:
        raise commands.CommandError("no pty stream")


@commands.command("close")
def _close(channel, args):
    if len(args) < 2:
        raise commands.CommandError("close takes a sid and a reason")
    if close_sid(args[0], " ".join(args[1:])) == 0:
        raise commands.CommandError("no pty stream of %s" % args[0])


def mute_sid(sid):
    """Leaves every pty stream of sid open and silent from now on (no output,
    no answers); the number of streams muted."""
    with _streams_lock:
        live = [st for st in _streams if st.sid == sid]
    for stream in live:
        with stream.lock:
            stream.muted = True
    return len(live)


@commands.command("mute")
def _mute(channel, args):
    if len(args) != 1:
        raise commands.CommandError("mute takes a sid")
    if mute_sid(args[0]) == 0:
        raise commands.CommandError("no pty stream of %s" % args[0])


def repaint_sid(sid):
    """Sends every pty stream of sid a full repaint frame, as the answer to
    a repaint request would be (the tail of the output it has sent); the
    number of streams that got one."""
    session = running(sid)
    if session is None:
        return 0
    with _streams_lock:
        live = [st for st in _streams if st.sid == sid]
    for stream in live:
        try:
            stream.send_repaint(session, b"")
        except OSError:
            pass  # the stream broke (its reader ends it); the others still get theirs
    return len(live)


# The repaint requests held by `repaint-hold on`: None while answers go out
# at once, else a list of (stream, session, payload).
_held_repaints = [None]
_held_lock = threading.Lock()


def _hold_repaint(stream, session, payload):
    """Holds the answer to a repaint request while holding is on; whether
    it was held."""
    with _held_lock:
        if _held_repaints[0] is None:
            return False
        _held_repaints[0].append((stream, session, payload))
        return True


@commands.command("repaint-hold")
def _repaint_hold(channel, args):
    if args == ["on"]:
        with _held_lock:
            if _held_repaints[0] is None:
                _held_repaints[0] = []
        return
    if args != ["off"]:
        raise commands.CommandError("repaint-hold takes on or off")
    with _held_lock:
        held, _held_repaints[0] = _held_repaints[0] or [], None
    for stream, session, payload in held:
        stream.send_repaint(session, payload)


@commands.command("repaint")
def _repaint(channel, args):
    if len(args) != 1:
        raise commands.CommandError("repaint takes a sid")
    if repaint_sid(args[0]) == 0:
        raise commands.CommandError("no pty stream of %s" % args[0])


@commands.command("state")
def _state(channel, args):
    if len(args) != 2:
        raise commands.CommandError("state takes a sid and a state")
    set_listed_state(args[0], args[1])


def _read_pty_frame(conn):
    """(type, payload); raises frames.EndOfStream / UnexpectedEnd / PtyFrameError."""
    header = conn.reader._recv_exact(5, started=False)
    ftype = header[0]
    (length,) = struct.unpack(">I", header[1:])
    if ftype not in VALID_TYPES:
        raise PtyFrameError("unknown PTY frame type: 0x%02x" % ftype)
    if length > frames.MAX_FRAME:
        raise PtyFrameError("frame exceeds MaxFrame: %d bytes" % length)
    payload = conn.reader._recv_exact(length, started=True) if length else b""
    return ftype, payload


class PtyFrameError(Exception):
    pass


def _send_live(stream, start, data):
    """Sends data, the session's output from offset start, as live frames."""
    for i in range(0, len(data), LIVE_CHUNK):
        chunk = data[i:i + LIVE_CHUNK]
        stream.send(LIVE, chunk, offset=start + i + len(chunk))


def _live(stream, session, offset):
    """Sends live output from offset until the session ends or the stream
    closes; nothing while the stream is away, and a wake's answer (hop.py)
    in its place. While it waits with everything sent, the session's pump
    may send the stream its next output itself (Session._take_pushes)."""
    with session.cond:
        stream.live_at = offset
        session.followers.add(stream)
    try:
        _follow(stream, session)
    finally:
        with session.cond:
            session.followers.discard(stream)
            stream.idle = False


def _follow(stream, session):
    while True:
        with session.cond:
            while True:
                if stream.closed or stream.relaying:
                    return
                wake = None
                # Output the pump is sending goes out before anything more.
                if not stream.pushing:
                    wake = hop.take_wake(stream)
                    if wake is not None:
                        break
                    if not hop.paused(stream) and (session.ended or session.end_offset() > stream.live_at):
                        break
                stream.idle = not stream.pushing
                session.cond.wait(1.0)
                stream.idle = False
            if wake is None:
                start, data = session.read_from(stream.live_at)
                ended = session.ended and not data
                stream.live_at = start + len(data)
        if wake is not None:
            try:
                offset = hop.answer_wake(stream, session, wake)
            except OSError:
                return  # the stream broke; its reader ends it
            with session.cond:
                stream.live_at = offset
            continue
        if ended:
            stream.send(CLOSED, _compact({"reason": "shell exited"}))
            return
        try:
            _send_live(stream, start, data)
        except OSError:
            return  # the stream broke; its reader ends it


def _start_live(stream, session, offset):
    """The stream's live thread, started at offset."""
    live = threading.Thread(target=_live, args=(stream, session, offset), daemon=True)
    live.start()
    return live


def _relay_may_have(stream, session):
    """Whether the native relay may take the stream now: it is its session's
    one stream, and a plain one."""
    config = stream.config
    # Bytes a relay left unserved are served here first.
    if config.silent_after is not None or config.writers is not None or stream.conn.reader.pending():
        return False
    with _streams_lock:
        if any(st.sid == stream.sid and st is not stream for st in _streams):
            return False
    with session.cond:
        return not (stream.closed or stream.stalled or session.ended or hop.paused(stream)
                    or getattr(stream, "wake", None) is not None)


def _relay_stretch(conn, stream, session, live):
    """Hands the stream to the native relay (ptyrelay.py) until it gives it
    back, when it may have it; the live thread that serves the stream after
    (live itself when the relay did not take it). The pump rests and the
    live thread is gone meanwhile; what the ring held that the stream was not
    sent goes out first."""
    if not _relay_may_have(stream, session):
        return live
    config = stream.config
    report = None

    def take_in(r):
        nonlocal report
        report = r
        session.take_relayed(r.read, r.tail)
        with session.cond:
            began = stream.live_at
            if r.sent:
                stream.offset = began + r.sent
            stream.live_at = session.end_offset()
        conn.reader.unread(r.rest)
        conn.note("pty relay from offset %d ended: %s, offset %d" % (began, r.reason, began + r.sent))

    session.pump_hold.park()
    try:
        with session.cond:
            stream.relaying = True
            session.cond.notify_all()
        live.join()
        with session.cond:
            stream.relaying = False
            start, data = session.read_from(stream.live_at)
            stream.live_at = start + len(data)
        try:
            _send_live(stream, start, data)
        except OSError:
            pass  # the stream broke; its reader ends it
        else:
            stream.relay.run(config.native_relay, conn.sock.fileno(), session.fd, session.ring_bytes,
                             config.keepalive_answer, take_in)
    finally:
        session.pump_hold.unpark()
    if report is not None and report.reason == "error":
        raise OSError(report.errno, os.strerror(report.errno))
    return _start_live(stream, session, stream.live_at)


def serve(conn):
    line = conn.line
    config = conn.scenario.pty
    version = conn.scenario.daemon_version
    sid = line.get("sid", "") or "default"
    cols, rows = line.get("cols", 0), line.get("rows", 0)
    from_offset = line.get("from_offset", 0)
    session = session_for(sid, config, cols, rows)
    if cols and rows and (config.writers is None or writers.room_for(sid) is None):
        session.resize(cols, rows)
    stream = Stream(conn, config)
    stream.sid = sid
    stream.size = (cols, rows) if cols and rows else None
    hop.attached(stream, session, line)
    conn.note("pty attach sid %s from_offset %d" % (sid, from_offset))

    client = line.get("client_id", "")
    # A native relay of another stream of the session gives its stream back
    # first, so that its output is in the ring this stream replays; it does
    # not take it again once this stream is listed.
    others = []
    if config.native_relay:
        with _streams_lock:
            others = [st.relay for st in _streams if st.sid == sid]
    hold = ptyrelay.Holds(others)
    try:
        return _serve_held(conn, config, version, sid, session, stream, from_offset, client, hold)
    finally:
        hold.release()


def _serve_held(conn, config, version, sid, session, stream, from_offset, client, hold):
    """serve, from the replay on; hold is let go once the stream is listed."""
    with session.cond:
        end = session.end_offset()
        start, replay = session.read_from(from_offset)
        # Offsets past the end, or from a client this pty never served, were
        # counted by another pty (one that ran before this stand-in started,
        # as after a restart of the daemon).
        foreign = from_offset > end or (from_offset > 0 and client != "" and client not in session.clients)
        if client:
            session.clients.add(client)
        if foreign:
            # The screen is drawn afresh, and the offset is where that
            # drawing stands.
            end, replay = session.draw_screen(True)
            start = end
    prefixed = version_at_least(version, (0, 1, 23))
    if foreign:
        info = {"mode": "resize", "offset": end, "cols": session.cols, "rows": session.rows}
        stream.send(REATTACH, _compact(info))
        conn.note("pty reattach %s" % _compact(info).decode())
        prefixed = True
    elif from_offset > 0:
        mode = "join" if start == from_offset else "skip"
        info = {"mode": mode, "offset": start}
        if mode == "skip":
            with session.cond:
                lines, known, started = session.skipped(from_offset)
            info.update({"rows": session.rows, "skipped_lines": lines, "skipped_known": known,
                         "gap_started_at": started})
        stream.send(REATTACH, _compact(info))
        conn.note("pty reattach %s" % _compact(info).decode())
        prefixed = True
    # A drawing stands for all output up to its offset; ring bytes end where
    # they end.
    live_from = end if foreign else start + len(replay)
    payload = (struct.pack(">q", start) if prefixed else b"") + replay
    stream.offset = start
    # Listed before the replay goes out: a client that has read the replay
    # must find its stream when a command (close, drop) names the session.
    with _streams_lock:
        _streams.add(stream)
    hold.release()
    attached.attach(stream)
    room = writers.claim(stream, session, config.writers, version) if config.writers is not None else None
    try:
        global _stall_next_replay
        with _streams_lock:
            stall_replay, _stall_next_replay = _stall_next_replay, False
        if stall_replay:
            stream.stall(REPLAY, payload)
        stream.send(REPLAY, payload, offset=live_from)
        # The command history always follows the replay, as the daemon sends it.
        stream.send(HISTORY, _compact(config.history if config.history is not None else []))
        shell = session.shell_frame()
        if shell is not None:
            stream.send(SHELL, shell)
        if config.role is not None:
            stream.send(ROLE, bytes([config.role]))
        if config.host_stats is not None:
            stream.send(HOST_STATS, _compact(config.host_stats))
        if room is not None:
            writers.attach(stream, room)
    except BaseException:
        if room is not None:
            writers.detach(stream)
        attached.detach(stream)
        with _streams_lock:
            _streams.discard(stream)
        # A drop while the replay goes out ends the stream too, and tests
        # wait for its end to be noted.
        _note_end(conn, stream, sid)
        raise

    pump = _start_live(stream, session, live_from)
    if config.bracketed_paste is not None:
        session.announce(PASTE_ANNOUNCEMENTS[config.bracketed_paste])
    blob = None
    try:
        while True:
            if config.native_relay:
                pump = _relay_stretch(conn, stream, session, pump)
            try:
                ftype, payload = _read_pty_frame(conn)
            except frames.EndOfStream:
                conn.note("closed by the client")
                return
            except PtyFrameError as exc:
                conn.log.write(conn.number, "frame", "in", error=str(exc))
                return
            conn.log.write(conn.number, "frame", "in", payload=bytes([ftype]) + payload)
            if ftype == INPUT:
                if room is None or writers.admits(room, stream):
                    session.write(payload)
            elif ftype == RESIZE and len(payload) == 4:
                c, r = struct.unpack(">HH", payload)
                if room is None or writers.resized(room, stream, c, r):
                    session.resize(c, r)
                conn.note("resize %dx%d" % (c, r))
            elif ftype == TAKE and room is not None:
                writers.pane_take(room, stream)
            elif ftype == REPAINT:
                if not _hold_repaint(stream, session, payload):
                    stream.send_repaint(session, payload)
            elif ftype == RELEASE:
                stream.send(BYE_ACK, b"")
            elif ftype == KEEPALIVE:
                if len(payload) == 8:
                    conn.note("ping %d" % struct.unpack(">Q", payload)[0])
                if config.keepalive_answer:
                    stream.send(PONG, payload)
            elif ftype == BLOB:
                blob = blobs.step(conn, stream, blob, payload, BLOB_ACK)
            elif ftype == AWAY:
                hop.away_frame(stream, session, payload)
            elif ftype == VIEW:
                hop.activity(stream, payload)
    finally:
        hop.detached(stream)
        attached.detach(stream)
        if room is not None:
            writers.detach(stream)
        with _streams_lock:
            _streams.discard(stream)
        with session.cond:
            stream.closed = True
            session.cond.notify_all()
        pump.join(timeout=5)
        _note_end(conn, stream, sid)


def _note_end(conn, stream, sid):
    with stream.lock:
        conn.note("pty end sid %s offset %d" % (sid, stream.offset))
