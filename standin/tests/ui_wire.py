#!/usr/bin/python3
"""A client of an attach's UI socket, written from the protocol itself and
not from the program's codec: each message is one frame, a 4-byte
big-endian length and then the JSON object {"verb", "id", "payload"}.

Run as a program against a live attach's socket it sends a fixed sequence
on one connection and prints each answer's payload as one compact JSON
line:

  ui_wire.py SOCKET           ui.frob, ui.info, ui.submit without a payload,
                              ui.upload with an empty path, ui.ping
  ui_wire.py --silent SOCKET  sends ui.ping and prints "closed unanswered"
                              when the attach hangs up without a byte, else
                              what came

Exit 0 once the sequence ran, 1 on a broken exchange.
"""

import json
import socket
import struct
import sys

MAX_FRAME = 16 << 20
# The members ui.info always carries, empty or not.
INFO_ALWAYS = ("sid", "name", "box", "user", "gateway", "route", "connected", "writer", "client_version",
               "daemon_version", "trell_block", "draft", "history", "remote_cwd", "locked")


def frame(verb, req_id, payload=None):
    env = {"verb": verb, "id": req_id}
    if payload is not None:
        env["payload"] = payload
    body = json.dumps(env, separators=(",", ":")).encode("utf-8")
    return struct.pack(">I", len(body)) + body


def read_exact(sock, n):
    out = b""
    while len(out) < n:
        got = sock.recv(n - len(out))
        if not got:
            raise EOFError("closed after %d of %d bytes" % (len(out), n))
        out += got
    return out


def read_frame(sock):
    (n,) = struct.unpack(">I", read_exact(sock, 4))
    if n > MAX_FRAME:
        raise ValueError("frame of %d bytes" % n)
    return json.loads(read_exact(sock, n))


def call(sock, verb, payload=None, req_id=1):
    sock.sendall(frame(verb, req_id, payload))
    answer = read_frame(sock)
    if (answer.get("verb"), answer.get("id")) != (verb, req_id):
        raise ValueError("answer to %s/%d came as %r" % (verb, req_id, answer))
    return answer.get("payload")


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


def sequence(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        print(compact(call(s, "ui.frob", {})))
        info = call(s, "ui.info", {})
        # Which of the members it always carries are missing, and whether its
        # history is an array.
        missing = [k for k in INFO_ALWAYS if k not in info]
        print(compact({"missing": missing, "history_is_list": isinstance(info.get("history"), list)}))
        print(compact(call(s, "ui.submit")))
        print(compact(call(s, "ui.upload", {"path": ""})))
        print(compact(call(s, "ui.ping", {})))


def silent(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        try:
            s.sendall(frame("ui.ping", 1, {}))
        except OSError:
            pass  # hung up before the request was all out
        try:
            got = s.recv(1)
        except ConnectionResetError:
            got = b""
        print("closed unanswered" if got == b"" else "answered: %r" % got)


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--silent":
            silent(argv[2])
        elif len(argv) == 2:
            sequence(argv[1])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, EOFError, ValueError) as exc:
        print("ui_wire: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
