"""The `exec` verb: one command run without a terminal, its output streamed.

The request {user, argv, cwd, timeout_ms} starts argv (a bare argv[0] is
looked up on the daemon's fixed PATH); standard input is /dev/null. Output
comes as `exec` frames {"kind":"stdout"|"stderr","data":<base64>} and ends
with {"kind":"end","exit_code":N}. The command (its whole process group) is
killed when the client closes the stream, or after `timeout_ms`, which ends
with {"kind":"end","code":"timeout"}. Output frames are not logged one by
one (a benchmark moves a gigabyte); a note at the end counts their bytes.

The scenario's "exec" member picks a mode:
  {"mode": "run"}                       the default, as above
  {"mode": "ignore_timeout"}            timeout_ms is not enforced
  {"mode": "killed"}                    ends at once with code "killed"
  {"mode": "refuse", "code": "c", "error": "why"}   ends with that refusal
  {"mode": "other_verb", "verb": "v"}   answers with a frame of verb v, as a
                                        daemon without exec would
"""

import binascii
import ctypes
import fcntl
import json
import os
import selectors
import shutil
import signal
import struct
import subprocess
import threading

from . import envelopes, frames

MODES = ("run", "ignore_timeout", "killed", "refuse", "other_verb")
KEYS = ("mode", "code", "error", "verb")
EXEC_PATH = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin"
# One read of the command's output makes one frame: 1 MiB reads (from a pipe
# made that large) keep the frames few; their base64 stays far under
# frames.MAX_FRAME.
CHUNK = 1024 * 1024
F_SETPIPE_SZ = 1031


def _keep_heap():
    """Stops the C allocator from handing large blocks back after each frame.

    Every frame allocates a few blocks of a megabyte and frees them; by
    default each free gives the memory back to the kernel (a trim or an
    munmap), and with the stand-in's threads every such return costs a
    cross-CPU TLB flush: that, not the base64, bounded a gigabyte's stream.
    """
    try:
        libc = ctypes.CDLL(None)
        libc.mallopt(-3, 16 * 1024 * 1024)  # M_MMAP_THRESHOLD
        libc.mallopt(-1, 64 * 1024 * 1024)  # M_TRIM_THRESHOLD
    except (OSError, AttributeError):
        pass


_keep_heap_once = threading.Lock()
_heap_kept = []


class Config:
    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise ValueError("exec must be an object")
        extra = sorted(set(obj) - set(KEYS))
        if extra:
            raise ValueError("exec has unknown keys %s" % ", ".join(extra))
        self.mode = obj.get("mode", "run")
        if self.mode not in MODES:
            raise ValueError("exec.mode must be one of %s" % ", ".join(MODES))
        self.code = obj.get("code", "refused")
        self.error = obj.get("error", "not allowed")
        self.verb = obj.get("verb", "error")


def _end(conn, req_id, payload):
    envelopes.send(conn, "control", "exec", req_id, json.dumps(payload, separators=(",", ":")))


def _envelope(req_id, kind):
    """The bytes around an output frame's base64: envelopes.encode's envelope
    of {"kind":kind,"data":"..."}, split where the text goes."""
    head, tail = envelopes.encode("exec", req_id, '{"kind":"%s","data":"\0"}' % kind).split(b"\0")
    return head, tail


def _output(conn, envelope, data):
    head, tail = envelope
    text = binascii.b2a_base64(data, newline=False)
    size = len(head) + len(text) + len(tail)
    if size > frames.MAX_FRAME:
        raise frames.FrameTooLarge(size, frames.MAX_FRAME)
    # One buffer, one sendall: the frame goes out whole.
    conn.send(b"".join((struct.pack(">I", size), head, text, tail)))


def _kill(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass


def _watch_close(conn, proc, closed):
    # The client ends the run by closing its stream; any frame it sends is
    # read and dropped.
    try:
        while True:
            conn.reader.read_frame(frames.MAX_FRAME)
    except (frames.EndOfStream, frames.UnexpectedEnd, frames.FrameTooLarge, OSError):
        pass
    closed.set()
    if proc.poll() is None:
        conn.note("exec stream closed by the client; command killed")
        _kill(proc)


def serve(conn, req_id, decoded):
    """Answers one exec request; returns once the client has closed the stream."""
    cfg = conn.scenario.exec
    request = decoded.get("payload") if isinstance(decoded, dict) else None
    request = request if isinstance(request, dict) else {}
    if cfg.mode == "other_verb":
        envelopes.send(conn, "control", cfg.verb, req_id,
                       json.dumps({"ok": False, "error": "unknown verb: exec"}))
        return
    if cfg.mode == "killed":
        _end(conn, req_id, {"kind": "end", "code": "killed"})
        return
    if cfg.mode == "refuse":
        _end(conn, req_id, {"kind": "end", "code": cfg.code, "error": cfg.error})
        return
    argv = request.get("argv")
    if not isinstance(argv, list) or not argv or not all(isinstance(a, str) for a in argv):
        _end(conn, req_id, {"kind": "end", "code": "bad_request", "error": "argv must be a list of texts"})
        return
    program = argv[0] if "/" in argv[0] else shutil.which(argv[0], path=EXEC_PATH)
    try:
        proc = subprocess.Popen([program or argv[0]] + argv[1:], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=request.get("cwd") or None, start_new_session=True)
    except OSError as exc:
        _end(conn, req_id, {"kind": "end", "code": "start_failed", "error": str(exc)})
        return
    conn.note("exec started pid %d" % proc.pid)
    with _keep_heap_once:
        if not _heap_kept:
            _keep_heap()
            _heap_kept.append(True)
    try:
        fcntl.fcntl(proc.stdout.fileno(), F_SETPIPE_SZ, CHUNK)
    except OSError:
        pass  # a smaller pipe only means smaller frames
    framing = {kind: _envelope(req_id, kind) for kind in ("stdout", "stderr")}
    closed = threading.Event()
    watcher = threading.Thread(target=_watch_close, args=(conn, proc, closed), daemon=True)
    watcher.start()
    timed_out = threading.Event()
    timer = None
    timeout_ms = request.get("timeout_ms", 0)
    if isinstance(timeout_ms, int) and timeout_ms > 0 and cfg.mode != "ignore_timeout":
        def expire():
            timed_out.set()
            _kill(proc)
        timer = threading.Timer(timeout_ms / 1000.0, expire)
        timer.daemon = True
        timer.start()
    sent = {"stdout": 0, "stderr": 0}
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ, "stdout")
    sel.register(proc.stderr, selectors.EVENT_READ, "stderr")
    try:
        while sel.get_map():
            for key, _ in sel.select():
                data = os.read(key.fileobj.fileno(), CHUNK)
                if not data:
                    sel.unregister(key.fileobj)
                    continue
                if not closed.is_set():
                    _output(conn, framing[key.data], data)
                    sent[key.data] += len(data)
    except OSError:
        _kill(proc)
    status = proc.wait()
    if timer is not None:
        timer.cancel()
    conn.note("exec ended with %d; sent %d stdout and %d stderr bytes" % (status, sent["stdout"], sent["stderr"]))
    if not closed.is_set():
        try:
            if timed_out.is_set():
                _end(conn, req_id, {"kind": "end", "code": "timeout"})
            elif status < 0:
                _end(conn, req_id, {"kind": "end", "code": "killed"})
            else:
                _end(conn, req_id, {"kind": "end", "exit_code": status})
        except OSError:
            pass
    watcher.join()
