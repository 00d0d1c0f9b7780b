"""The relay daemon stand-in.

`daemon` listens on $QUILLANE_TRANSPORT_SOCK, else on its channel's socket
under $HOME, and answers the control exchanges the client sends: one JSON
base frame (4-byte big-endian length, then the payload) per connection.

Environment:
  QUILLANE_STANDIN_SCENARIO  path of a JSON scenario (below); none: defaults
  QUILLANE_STANDIN_LOG       the request log (default: requests.log beside the socket)
  QUILLANE_STANDIN_PID       the pid file (default: daemon.pid beside the socket)

`daemon --commands PATH` steers the running daemon through a command file
(commands.py): carrier events on the newest armed watch (an event waits up
to 5 s for one to be armed), and how the next
opens are answered. A watch then waits for its event from that file unless
the scenario's watch member names one; the relay session ids are numbered
("<session_id>-1", "-2", …) so each stream has its own.

Scenario members (all optional):
  never_bind      true: print the start line, write the pid file, never listen
  old_daemon      true: answer watch and status with status byte 0 and text,
                  as a daemon from before those ops
  ravudid_socket  open_stream passes a new connection to this socket; without
                  it, one end of a socketpair whose other end echoes
  ravudid_sockets {gateway id: socket}: open_stream for a listed gateway goes
                  to that gateway's own socket (before ravudid_socket); an
                  unlisted gateway with this map present is refused
  session_id      the relay session id sent when want_session_id is set
  open_stream     {"refuse_relays": {relay: T}}: an open through a listed
                  relay is refused with T (status 0 and T, after the
                  session-id frame when one is asked for);
                  {"fault": F, "text": T} with F one of
                  "refuse" (status 0 and T), "status0" (status 0 alone),
                  "fds0" / "fds2" / "fds5" (status 1 with that many descriptors),
                  "hang" (never answer), "close" (hang up unanswered),
                  "empty_session_id" (a session-id frame of no bytes)
  register        {"ok": bool, "hang": bool (never answer)}
  reset_relay     {"ok": bool, "cleared": int, "error": text}
  watch           {"ok": bool, "error": text, "event": text, "delay_ms": int}
  status          {"record": {...}}, {"non_json": text} (an answer that does
                  not decode) or {"error": text} (a failed status)
  argv_log        a file every run of the command-line tool appends its
                  words to (one JSON list a line), the daemon's own too

The request log holds one JSON line per request frame, written before the
answer: {"conn": n, "raw": payload text, "request": the decoded object}; an
open_stream line adds "open": its want_session_id, fresh_carrier, wait_ms,
relay and pick, each present. Commands are logged as connection 0.
"""

import json
import os
import select
import signal
import socket
import stat
import struct
import sys
import threading
import time

from quillane import commands, scenario

MAX_FRAME = 16 * 1024 * 1024


def channel_socket(channel):
    """The channel's socket under $HOME; in the runtime folder when that path
    is over 100 bytes or there is no home, as the client resolves it."""
    name = "transport.beta.sock" if channel == "beta" else "transport.sock"
    home = os.environ.get("HOME", "")
    if home:
        if channel == "beta":
            path = os.path.join(home, ".quillane", "beta", "cli", "sockets", name)
        else:
            path = os.path.join(home, ".quillane", "cli", "sockets", name)
        if len(path.encode()) <= 100:
            return path
    runtime = os.environ.get("XDG_RUNTIME_DIR") or os.environ.get("TMPDIR") or "/tmp"
    return os.path.join(runtime, "quillane", name)


def read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def read_frame(conn):
    head = read_exact(conn, 4)
    if head is None:
        return None
    (n,) = struct.unpack(">I", head)
    if n > MAX_FRAME:
        return None
    return read_exact(conn, n)


def frame(payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return struct.pack(">I", len(payload)) + payload


def send_json(conn, obj):
    conn.sendall(frame(json.dumps(obj, separators=(",", ":"))))


def wait_for_hangup(conn):
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


class Daemon:
    def __init__(self, scenario, log_path, commanded=False):
        self.scenario = scenario
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.count = 0
        self.commanded = commanded
        self.lock = threading.Lock()
        self.watches = []          # armed watches, oldest first: [conn, sid, event slot]
        self.open_mode = ["ok"]    # the last `open` command's words
        self.session_count = 0

    def note_command(self, line, error):
        entry = {"conn": 0, "raw": "", "request": None, "command": line}
        if error:
            entry["error"] = error
        self.log(entry)

    # How long an event waits for a watch to be armed: a watch whose request
    # is already logged may not be armed yet on a loaded machine.
    ARM_WAIT_S = 5.0

    def run_command(self, name, args):
        if name == "open":
            with self.lock:
                self.open_mode = args
            return
        deadline = time.monotonic() + self.ARM_WAIT_S
        while True:
            with self.lock:
                armed = [w for w in self.watches if not w[2].is_set()]
                if armed:
                    watch = armed[-1]
                    watch[3] = args[0]
                    watch[2].set()
                    return
            if time.monotonic() >= deadline:
                raise commands.CommandError("no armed watch")
            time.sleep(0.02)

    def next_session_id(self, fault):
        if fault == "empty_session_id":
            return ""
        base = self.scenario.get("session_id", "rs-standin")
        if not self.commanded:
            return base
        with self.lock:
            self.session_count += 1
            return "%s-%d" % (base, self.session_count)

    def log(self, entry):
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, separators=(",", ":")) + "\n")

    def serve(self, conn, number):
        try:
            payload = read_frame(conn)
            if payload is None:
                return
            text = payload.decode("utf-8", "replace")
            try:
                request = json.loads(text)
            except ValueError:
                request = None
            op = request.get("op", "") if isinstance(request, dict) else ""
            entry = {"conn": number, "raw": text, "request": request}
            if op == "open_stream":
                entry["open"] = {key: request.get(key, default) for key, default in (
                    ("want_session_id", False), ("fresh_carrier", False), ("wait_ms", 0),
                    ("relay", ""), ("pick", ""))}
            self.log(entry)
            handler = {
                "open_stream": self.open_stream,
                "register": self.register,
                "reset_relay": self.reset_relay,
                "watch": self.watch,
                "status": self.status,
            }.get(op)
            if handler is None or (self.scenario.get("old_daemon") and op in ("watch", "status")):
                conn.sendall(b"\x00unknown op " + json.dumps(op).encode())
                return
            handler(conn, request)
        except OSError:
            pass
        finally:
            conn.close()

    def gateway_socket(self, request):
        """The daemon socket of the requested gateway: (listed, path)."""
        sockets = self.scenario.get("ravudid_sockets")
        if not isinstance(sockets, dict):
            return False, None
        return True, sockets.get(request.get("gateway", ""))

    def stream_end(self, target=None):
        target = target or self.scenario.get("ravudid_socket")
        if target:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(target)
            return s
        ours, theirs = socket.socketpair()
        threading.Thread(target=echo, args=(ours,), daemon=True).start()
        return theirs

    def open_stream(self, conn, request):
        answer = self.scenario.get("open_stream", {})
        fault = answer.get("fault", "")
        with self.lock:
            mode = list(self.open_mode)
        if mode[0] == "delay":
            time.sleep(int(mode[1]) / 1000.0)
        if fault == "hang" or mode[0] == "hang":
            wait_for_hangup(conn)
            return
        if fault == "close":
            return
        if request.get("want_session_id"):
            conn.sendall(frame(self.next_session_id(fault)))
        if mode[0] == "refuse":
            conn.sendall(b"\x00" + " ".join(mode[1:]).encode())
            return
        refused = (answer.get("refuse_relays") or {}).get(request.get("relay", ""))
        if refused is not None:
            conn.sendall(b"\x00" + refused.encode())
            return
        if fault == "refuse":
            conn.sendall(b"\x00" + answer.get("text", "refused").encode())
            return
        if fault == "status0":
            conn.sendall(b"\x00")
            return
        if fault in ("fds0", "fds2", "fds5"):
            count = int(fault[3:])
            ends = [socket.socketpair() for _ in range(count)]
            if count == 0:
                conn.sendall(b"\x01")
            else:
                socket.send_fds(conn, [b"\x01"], [pair[1].fileno() for pair in ends])
            for a, b in ends:
                a.close()
                b.close()
            return
        listed, target = self.gateway_socket(request)
        if listed and not target:
            conn.sendall(b"\x00unknown gateway " + json.dumps(request.get("gateway", "")).encode())
            return
        end = self.stream_end(target)
        socket.send_fds(conn, [b"\x01"], [end.fileno()])
        end.close()

    def register(self, conn, request):
        if self.scenario.get("register", {}).get("hang"):
            wait_for_hangup(conn)
            return
        send_json(conn, {"ok": self.scenario.get("register", {}).get("ok", True)})

    def reset_relay(self, conn, request):
        answer = self.scenario.get("reset_relay", {})
        send_json(conn, {"ok": answer.get("ok", True), "cleared": answer.get("cleared", 0),
                         "error": answer.get("error", "")})

    def watch(self, conn, request):
        answer = self.scenario.get("watch", {})
        sid = request.get("session_id", "")
        if not sid:
            send_json(conn, {"ok": False, "error": "session_id required"})
            return
        if not answer.get("ok", True):
            send_json(conn, {"ok": False, "error": answer.get("error", "unknown session")})
            return
        if self.commanded and "event" not in answer:
            self.watch_commanded(conn, sid)
            return
        send_json(conn, {"ok": True, "error": ""})
        time.sleep(answer.get("delay_ms", 0) / 1000.0)
        send_json(conn, {"event": answer.get("event", "carrier_dead"), "session_id": sid})
        wait_for_hangup(conn)

    def watch_commanded(self, conn, sid):
        """Waits for an `event` command or the client's hang-up."""
        fired = threading.Event()
        watch = [conn, sid, fired, None]
        with self.lock:
            self.watches.append(watch)
        try:
            # Armed before it is acknowledged: a command sent after the
            # acknowledgement finds it.
            send_json(conn, {"ok": True, "error": ""})
            while not fired.is_set():
                ready, _, _ = select.select([conn], [], [], 0.05)
                if ready and not conn.recv(4096):
                    with self.lock:
                        fired.set()  # an ended watch is armed no longer
                    return
            if watch[3]:
                send_json(conn, {"event": watch[3], "session_id": sid})
                wait_for_hangup(conn)
        finally:
            with self.lock:
                self.watches.remove(watch)

    def status(self, conn, request):
        answer = self.scenario.get("status", {})
        if "non_json" in answer:
            conn.sendall(frame(answer["non_json"]))
            return
        if "error" in answer:
            send_json(conn, {"ok": False, "error": answer["error"]})
            return
        send_json(conn, answer.get("record", {"ok": True, "gw_id": "gw-standin"}))


def echo(conn):
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                break
            conn.sendall(data)
    except OSError:
        pass
    finally:
        conn.close()


def log_argv(argv):
    """Appends the run's words to the scenario's argv_log (relative paths
    are taken from the scenario's folder), one JSON list a line."""
    path = scenario.load().get("argv_log", "")
    if not path:
        return
    with open(scenario.beside(path), "a", encoding="utf-8") as f:
        f.write(json.dumps(argv) + "\n")


def main(argv):
    channel = "production"
    if argv[:1] == ["--channel"]:
        channel = argv[1]
        argv = argv[2:]
    log_argv(argv)
    if argv[:1] == ["doctor"]:
        from quillane import doctor  # the relay program's own checks

        return doctor.main(argv[1:])
    if argv[:1] == ["routes"]:
        from quillane import routes  # the route export lives in its own module

        return routes.main(argv[1:])
    if argv[:2] == ["relays", "probe"]:
        from quillane import probe  # the probe report lives in its own module

        return probe.main(argv[2:])
    command_path = ""
    if argv[1:2] == ["--commands"] and len(argv) == 3:
        command_path = argv[2]
        argv = argv[:1]
    if argv != ["daemon"]:
        sys.stderr.write("usage: quillane-cli daemon [--commands PATH]\n")
        return 2
    sock_path = os.environ.get("QUILLANE_TRANSPORT_SOCK") or channel_socket(channel)
    sock_dir = os.path.dirname(sock_path)
    os.makedirs(sock_dir, mode=0o700, exist_ok=True)
    script = scenario.load()
    log_path = os.environ.get("QUILLANE_STANDIN_LOG") or os.path.join(sock_dir, "requests.log")
    pid_path = os.environ.get("QUILLANE_STANDIN_PID") or os.path.join(sock_dir, "daemon.pid")
    open(log_path, "a").close()

    listener = None
    if not script.get("never_bind"):
        # Only a stale socket is cleared: any other file at that path (a
        # device, a regular file) is not ours to remove.
        try:
            if stat.S_ISSOCK(os.lstat(sock_path).st_mode):
                os.unlink(sock_path)
        except FileNotFoundError:
            pass
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(sock_path)
        os.chmod(sock_path, 0o600)
        listener.listen(64)

    def stop(signum, frame_):
        if listener is not None:
            try:
                os.unlink(sock_path)
            except OSError:
                pass
        try:
            os.unlink(pid_path)
        except OSError:
            pass
        os._exit(0)

    # A signal may land on any thread, and only the main thread runs the
    # handler: the wakeup pipe wakes the main thread's wait whichever thread
    # took it.
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with open(pid_path, "w", encoding="utf-8") as f:
        f.write("%d\n" % os.getpid())
    print("quillane daemon (stand-in, %s) pid %d socket %s" % (channel, os.getpid(), sock_path),
          flush=True)
    if listener is None:
        while True:
            time.sleep(3600)
    daemon = Daemon(script, log_path, commanded=bool(command_path))
    if command_path:
        commands.Follower(command_path, daemon.run_command, daemon.note_command)
    number = 0
    while True:
        ready, _, _ = select.select([listener, wake_r], [], [])
        if wake_r in ready:
            os.read(wake_r, 512)  # the handler runs as this thread goes on
            continue
        conn, _ = listener.accept()
        number += 1
        threading.Thread(target=daemon.serve, args=(conn, number), daemon=True).start()
