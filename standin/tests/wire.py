"""The tests' own view of the wire: base frames over a unix stream.

Written apart from the stand-in's modules on purpose.
"""

import json
import socket
import struct


class Stream:
    def __init__(self, path, timeout):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def send_frame(self, payload):
        self.sock.sendall(struct.pack(">I", len(payload)) + payload)

    def send_json(self, text):
        """Sends a JSON text given exactly as it should travel."""
        self.send_frame(text.encode("utf-8"))

    def request(self, verb, req_id, payload=None):
        env = '{"verb":%s,"id":%d' % (json.dumps(verb), req_id)
        if payload is not None:
            env += ',"payload":' + payload
        self.send_json(env + "}")

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(buf), n))
            buf += chunk
        return buf

    def read_exact(self, n):
        """Exactly n raw bytes (a service's stream after its reply)."""
        return self._exact(n)

    def read_header(self):
        return struct.unpack(">I", self._exact(4))[0]

    def read_frame(self):
        return self._exact(self.read_header())

    def read_reply(self):
        return json.loads(self.read_frame())

    def closed_by_peer(self):
        """True when the peer closed without sending anything more.

        A close with our bytes still unread there arrives as a reset.
        """
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def shut_write(self):
        self.sock.shutdown(socket.SHUT_WR)
