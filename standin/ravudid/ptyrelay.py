"""The native relay of a pty stream's steady state (scenario "pty":
{"native_relay": true}), so that a benchmark's daemon side costs what a
native daemon's would rather than what Python's does.

Once a stream's opening frames are out, ptysession.py parks the session's
pump (the thread that reads the pty into the ring), stops the stream's live
thread, sends what the ring holds that the stream was not sent yet, and
starts the native relay (standin/pty_relay, its path in $VANTEL_PTY_RELAY)
with the stream's socket and the pty master. The relay moves input frames to
the pty, answers keepalives and sends the program's output as live frames,
logging nothing; at the first client frame of another type it gives the
stream back with that frame unread, and the stand-in serves it as ever, then
hands the stream over again. Its report says how much output it read and
sent and carries the latest output, which joins the ring, so offsets, the
end note and repaint answers go on as if Python had relayed it.

A stream is handed over only while it is its session's one stream, plain
(no writers, no silence budget, not away, not stalled); another thread that
sends on the stream (a command's frame, a stall) first takes it back. While
a relay runs the ring does not grow: readers of the ring other than the
stream (follow, sync) see that output only once the stream is given back.
"""

import os
import select
import subprocess
import threading

ENV = "VANTEL_PTY_RELAY"


class RelayConfigError(ValueError):
    pass


def binary(on):
    """The relay's path when the scenario turns it on (None when off)."""
    if on is None or on is False:
        return None
    if on is not True:
        raise RelayConfigError("pty.native_relay must be true or false")
    path = os.environ.get(ENV, "")
    if not path or not os.access(path, os.X_OK):
        raise RelayConfigError("pty.native_relay needs the built relay named by $%s" % ENV)
    return path


class PumpHold:
    """Parks a session's pump threads while a relay reads their pty."""

    def __init__(self):
        self._cond = threading.Condition()
        self._parked = False
        self._pumps = 0    # pump threads running
        self._resting = 0  # of them, those parked
        self._wake_r, self._wake_w = os.pipe2(os.O_CLOEXEC | os.O_NONBLOCK)

    def started(self):
        """A pump thread is about to start (before it does)."""
        with self._cond:
            self._pumps += 1

    def ended(self):
        with self._cond:
            self._pumps -= 1
            self._cond.notify_all()

    def readable(self, fd):
        """Waits until fd may be read and no park is asked; False when the
        wait ended for a park (the caller asks again)."""
        with self._cond:
            while self._parked:
                self._resting += 1
                self._cond.notify_all()
                self._cond.wait()
                self._resting -= 1
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        poller.register(self._wake_r, select.POLLIN)  # readable while a park is asked
        ready = {f for f, _ in poller.poll()}
        with self._cond:
            return fd in ready and not self._parked

    def park(self):
        """Returns once every pump rests: none reads the pty until unpark."""
        with self._cond:
            self._parked = True
            os.write(self._wake_w, b"p")
            while self._resting < self._pumps:
                self._cond.wait()

    def unpark(self):
        with self._cond:
            try:
                os.read(self._wake_r, 64)
            except BlockingIOError:
                pass
            self._parked = False
            self._cond.notify_all()


class Report:
    """What a relay said as it ended."""

    def __init__(self, text):
        head, _, rest = text.partition(b"\n")
        words = head.decode("ascii", "replace").split()
        if len(words) != 6:
            raise OSError("pty relay: no report (%r)" % head[:80])
        self.reason = words[0]
        self.sent, self.read, self.errno, rest_len, tail_len = (int(w) for w in words[1:])
        self.rest = rest[:rest_len]
        self.tail = rest[rest_len:rest_len + tail_len]


class Handle:
    """One stream's relay: whether one runs, and the senders holding it off."""

    def __init__(self):
        self._lock = threading.Lock()
        self._holds = 0
        self._control = None  # the running relay's control pipe (write end)
        self._done = None     # set once that relay's report was taken in

    def held(self):
        return _Held(self)

    def run(self, path, sock, pty, ring, pong, take_in):
        """Runs a relay on sock and pty unless a sender holds the stream;
        take_in(report) runs before any held-off sender goes on. Whether a
        relay ran."""
        with self._lock:
            if self._holds:
                return False
            control_r, self._control = os.pipe2(os.O_CLOEXEC)
            self._done = threading.Event()
        report_r, report_w = os.pipe2(os.O_CLOEXEC)
        try:
            argv = [path, "-socket", str(sock), "-pty", str(pty), "-control", str(control_r),
                    "-report", str(report_w), "-ring", str(ring)] + (["-pong"] if pong else [])
            try:
                proc = subprocess.Popen(argv, pass_fds=(sock, pty, control_r, report_w),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            finally:
                os.close(control_r)
                os.close(report_w)
            chunks = []
            while True:
                chunk = os.read(report_r, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
            proc.wait()
            take_in(Report(b"".join(chunks)))
        finally:
            os.close(report_r)
            with self._lock:
                os.close(self._control)
                self._control = None
                done, self._done = self._done, None
            done.set()
        return True


class _Held:
    """While held, no relay runs on the stream: one running is asked to end
    and waited for, and none starts."""

    def __init__(self, handle):
        self._h = handle

    def __enter__(self):
        h = self._h
        with h._lock:
            h._holds += 1
            done = h._done
            if h._control is not None:
                try:
                    os.write(h._control, b"s")
                except OSError:
                    pass
        if done is not None:
            done.wait()
        return self

    def __exit__(self, *exc):
        with self._h._lock:
            self._h._holds -= 1


class Holds:
    """Holds every one of handles (those of a session's other streams while
    a stream joins it) until release."""

    def __init__(self, handles):
        self._held = [h.held() for h in handles]
        for h in self._held:
            h.__enter__()

    def release(self):
        """Lets the holds go (once; later calls do nothing)."""
        held, self._held = self._held, []
        for h in held:
            h.__exit__(None, None, None)
