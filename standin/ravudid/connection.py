"""One accepted stream, from its first byte to its close.

The order on every stream: the login (auth.py; with "auth": "none" the
stream begins with the init line), exactly one init line, then the frames of
the stream's kind. Control, pty, harness, upload, download and ext streams are
served; the other kinds are accepted, logged and closed. The output offset of
every pty and harness init line is noted "init <kind> from_offset <n>", so a
test reads it whether or not the line's JSON spelled it out. A login may hold
any number of such streams side by side, each on a connection of its own.
"""

import socket
import threading

from . import auth, control, ext, frames, harnesses, initline, ptysession, strictjson, transfer

NOT_SERVED = "not served by this stand-in yet"


class Connection:
    """What the handlers of one stream share: the socket, its reader, the log."""

    def __init__(self, sock, number, scenario, log):
        self.sock = sock
        self.number = number
        self.scenario = scenario
        self.log = log
        self.reader = frames.Reader(sock, scenario.faults.close_after_bytes)
        self.hello = {}  # the login's auth.hello; empty without a login
        # Watch events are pushed from the command thread while the stream's
        # own thread may be replying.
        self._send_lock = threading.Lock()

    def send(self, data):
        with self._send_lock:
            self.sock.sendall(data)

    def note(self, text):
        self.log.write(self.number, "note", note=text)


def _serve_unbuilt(conn, kind):
    # Kinds without a handler yet are accepted, logged and closed.
    conn.note("%s stream %s" % (kind, NOT_SERVED))


SERVERS = {"control": control.serve, "pty": ptysession.serve, "harness": harnesses.serve_attach,
           "upload": transfer.serve_upload,
           "download": transfer.serve_download, "ext": ext.serve}


# The stream kinds whose init line carries an output offset.
OFFSET_KINDS = ("pty", "harness")


def _read_init_line(conn):
    """Returns the validated init line, or None after logging why the stream ends."""
    try:
        payload = conn.reader.read_frame(frames.MAX_FRAME)
    except frames.EndOfStream:
        conn.note("closed by the client before the init line")
        return None
    except frames.FrameTooLarge as exc:
        conn.log.write(conn.number, "init", "in", length=exc.length, error=str(exc))
        return None
    try:
        decoded, line = initline.decode(payload)
    except strictjson.DecodeError as exc:
        conn.log.write(conn.number, "init", "in", payload=payload,
                       decoded=strictjson.for_log(payload), error=str(exc))
        return None
    try:
        initline.validate(line)
    except initline.InitLineError as exc:
        conn.log.write(conn.number, "init", "in", payload=payload, decoded=decoded, error=str(exc))
        return None
    conn.log.write(conn.number, "init", "in", payload=payload, decoded=decoded)
    return line


def handle(sock, number, scenario, log):
    """Serves one stream; closes the socket on return."""
    conn = Connection(sock, number, scenario, log)
    conn.note("accepted")
    try:
        if scenario.auth == "required" and not auth.login(conn):
            return
        line = _read_init_line(conn)
        if line is not None:
            kind = line.get("kind", "")
            if kind in OFFSET_KINDS:
                # The offset a stream resumes from, zero included (the line's
                # JSON leaves a zero out).
                conn.note("init %s from_offset %d" % (kind, line.get("from_offset", 0)))
            serve = SERVERS.get(kind)
            if serve is None:
                _serve_unbuilt(conn, kind)
            else:
                conn.line = line
                serve(conn)
    except frames.ByteLimitReached:
        conn.note("closed after %d bytes received" % conn.reader.received)
    except frames.FrameTooLarge as exc:
        # Only the scenario's own replies can be too large to send.
        conn.note("reply not sent: %s" % exc)
    except frames.UnexpectedEnd:
        conn.note("closed by the client part-way through a frame")
    except OSError as exc:
        conn.note("socket error: %s" % exc)
    finally:
        # Logged first, so that a client that has seen the close finds it logged.
        conn.note("closed")
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()
