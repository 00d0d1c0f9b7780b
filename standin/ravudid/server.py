"""The listener: the daemon's unix socket and its orderly shutdown.

The socket file is bound under a private name, given mode 0600, put in
listening state and only then renamed to its path, so a socket at the path
always accepts; "ready <path>" is printed on standard output at that moment.
Its folder is created with mode 0700 when missing. With --socket-mode the
socket gets that mode instead and a folder made for it 0755, so other
accounts of the machine can dial it, as they can a shared daemon's. Each connection is served
on a thread of its own (a thread whose connection ended serves a later
one). SIGTERM or SIGINT closes the listener and every live
connection, removes the socket file and exits with status 0.
"""

import argparse
import os
import select
import signal
import socket
import stat
import sys
import threading

from . import commands, connection, framelog, scenario as scenario_mod


def _make_folder(folder, mode=0o700):
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        folder = os.path.dirname(folder)
    for path in reversed(missing):
        os.mkdir(path, mode)
        os.chmod(path, mode)  # the umask may have taken bits away


def _listen(path, mode=None):
    folder = os.path.dirname(path) or "."
    _make_folder(folder, 0o700 if mode is None else 0o755)
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISSOCK(st.st_mode):
        raise OSError("%s exists and is not a socket" % path)
    temp = os.path.join(folder, ".ravudid-%d.sock" % os.getpid())
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
    try:
        if os.path.lexists(temp):
            os.unlink(temp)
        old = os.umask(0o177)
        try:
            sock.bind(temp)
        finally:
            os.umask(old)
        os.chmod(temp, 0o600 if mode is None else mode)
        sock.listen(64)
        os.rename(temp, path)
    except BaseException:
        sock.close()
        if os.path.lexists(temp):
            os.unlink(temp)
        raise
    return sock


class Server:
    def __init__(self, path, scenario, log):
        self.path = path
        self.scenario = scenario
        self.log = log
        self._lock = threading.Lock()
        self._live = {}  # connection number -> (socket, thread)
        self._count = 0
        self.listener = None
        # `down on|off` from the command channel: the accept loop closes or
        # reopens the listener itself, then sets the request's event.
        self._down_wake_r, self._down_wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        self._down_requests = []
        # `stall on`: connections accepted and held here, never served.
        self._stalled = False
        self._held = []
        # Threads whose connection ended wait here for the next one: starting
        # a thread costs a one-shot connection about as much as its login.
        self._idle = []  # _Worker
        self._stopping = False

    def set_stall(self, stall):
        """From now on, accepted connections are held unanswered (stall) or
        served; ending the stall closes the held ones."""
        with self._lock:
            self._stalled = stall
            held, self._held = (self._held, []) if not stall else ([], self._held)
        for sock in held:
            try:
                sock.close()
            except OSError:
                pass

    def set_down(self, down):
        """Closes the listener (connects are refused) or listens again; waits
        until the accept loop did it."""
        done = threading.Event()
        result = {}
        with self._lock:
            self._down_requests.append((down, done, result))
        os.write(self._down_wake_w, b"x")
        if not done.wait(10):
            raise OSError("the accept loop did not answer")
        if "error" in result:
            raise result["error"]

    def _apply_down(self):
        try:
            os.read(self._down_wake_r, 4096)
        except BlockingIOError:
            pass
        with self._lock:
            requests, self._down_requests = self._down_requests, []
        for down, done, result in requests:
            try:
                if down and self.listener is not None:
                    # The socket file stays, so a connect is refused.
                    self.listener.close()
                    self.listener = None
                elif not down and self.listener is None:
                    # The new socket file keeps the owner of the one it
                    # replaces: a client running as another user (handed the
                    # file) can still reach it.
                    try:
                        before = os.lstat(self.path)
                    except FileNotFoundError:
                        before = None
                    self.listener = _listen(self.path)
                    self.listener.setblocking(False)
                    if before is not None and os.geteuid() == 0:
                        os.chown(self.path, before.st_uid, before.st_gid)
            except OSError as exc:
                result["error"] = exc
            done.set()

    def _serve(self, sock, number, done):
        try:
            connection.handle(sock, number, self.scenario, self.log)
        finally:
            with self._lock:
                self._live.pop(number, None)
            done.set()

    def _worker_done(self, worker):
        """Takes an idle worker back; False when the stand-in is stopping."""
        with self._lock:
            if self._stopping:
                return False
            self._idle.append(worker)
            return True

    def run(self, listener, wake_fd):
        """Accepts until a byte arrives on wake_fd (written by the signal handlers)."""
        self.listener = listener
        while True:
            watched = [wake_fd, self._down_wake_r]
            if self.listener is not None:
                watched.append(self.listener)
            ready, _, _ = select.select(watched, [], [])
            if wake_fd in ready:
                return
            if self._down_wake_r in ready:
                self._apply_down()
                continue
            try:
                sock, _ = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                continue
            sock.setblocking(True)
            with self._lock:
                if self._stalled:
                    self._held.append(sock)
                    continue
                self._count += 1
                number = self._count
                done = threading.Event()
                self._live[number] = (sock, done)
                worker = self._idle.pop() if self._idle else None
            if worker is None:
                worker = _Worker(self)
            worker.give(sock, number, done)

    def stop_connections(self):
        """Wakes every connection's reader and waits for its end; the idle
        workers end too."""
        with self._lock:
            self._stopping = True
            live = list(self._live.values())
            idle, self._idle = self._idle, []
        for worker in idle:
            worker.give(None, 0, None)
        for sock, _ in live:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for _, done in live:
            done.wait(timeout=10)


class _Worker:
    """A thread that serves one connection after another."""

    def __init__(self, server):
        self._server = server
        self._ready = threading.Condition()
        self._job = None
        threading.Thread(target=self._run, name="conn-worker", daemon=True).start()

    def give(self, sock, number, done):
        """Hands the worker a connection; a None socket ends it."""
        with self._ready:
            self._job = (sock, number, done)
            self._ready.notify()

    def _run(self):
        while True:
            with self._ready:
                while self._job is None:
                    self._ready.wait()
                sock, number, done = self._job
                self._job = None
            if sock is None:
                return
            threading.current_thread().name = "conn-%d" % number
            self._server._serve(sock, number, done)
            if not self._server._worker_done(self):
                return


def _parse(argv):
    p = argparse.ArgumentParser(prog="ravudid", description="daemon stand-in for tests")
    p.add_argument("--socket", required=True, help="path of the unix socket to listen on")
    p.add_argument("--scenario", help="scripted behaviour (JSON file)")
    p.add_argument("--log", help="frame log to append to (one JSON object per line)")
    p.add_argument("--commands", help="command file to follow (commands.py)")
    p.add_argument("--socket-mode", type=lambda text: int(text, 8),
                   help="octal mode of the socket (default 0600); its new folder is then made 0755")
    return p.parse_args(argv)


def main(argv):
    args = _parse(argv)
    try:
        scenario = scenario_mod.load(args.scenario)
    except scenario_mod.ScenarioError as exc:
        print("ravudid: scenario: %s" % exc, file=sys.stderr)
        return 2
    rfd, wfd = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wfd)
    # The handlers do nothing themselves: the wake-up byte ends the select.
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: None)
    log = framelog.FrameLog(args.log)
    try:
        listener = _listen(args.socket, args.socket_mode)
    except OSError as exc:
        print("ravudid: listen on %s: %s" % (args.socket, exc), file=sys.stderr)
        return 1
    listener.setblocking(False)
    server = Server(args.socket, scenario, log)
    channel = None
    if args.commands:
        channel = commands.Channel(args.commands, log, server)
        channel.start()
    print("ready %s" % args.socket, flush=True)
    try:
        server.run(listener, rfd)
    finally:
        if channel is not None:
            channel.stop()
        listener = server.listener
        # A second signal must not cut the shutdown short: the interpreter puts
        # the default (fatal) disposition back for handled signals as it
        # exits, but leaves ignored ones ignored.
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, signal.SIG_IGN)
        if listener is not None:
            listener.close()
        try:
            os.unlink(args.socket)
        except FileNotFoundError:
            pass
        server.stop_connections()
        log.close()
    return 0
