"""Base frames, as the daemon reads and writes them.

A base frame is a 4-byte unsigned big-endian payload length and the payload.
`MAX_FRAME` (16 MiB) is the largest payload; a payload of exactly that size is
allowed. A zero-length payload is legal.
"""

import struct

MAX_FRAME = 16 * 1024 * 1024


class EndOfStream(Exception):
    """The peer closed the stream before the first byte of a frame."""


class UnexpectedEnd(Exception):
    """The peer closed the stream part-way through a frame."""


class FrameTooLarge(Exception):
    """A frame header announced more than the reader's cap."""

    def __init__(self, length, cap):
        super().__init__("frame exceeds MaxFrame: %d bytes (max %d)" % (length, cap))
        self.length = length
        self.cap = cap


class ByteLimitReached(Exception):
    """The scripted byte budget of a connection ran out (a fault knob)."""


class Reader:
    """Reads whole frames from a socket, counting the bytes received.

    With `limit` set, the reader stops once that many bytes have arrived in
    all and raises ByteLimitReached; the caller then closes the stream.
    """

    def __init__(self, sock, limit=None):
        self._sock = sock
        self._limit = limit
        self.received = 0
        self._pending = b""  # bytes read from the socket elsewhere, put back

    def unread(self, data):
        """Puts bytes back that were read from the socket elsewhere (what a
        native pty relay read and left unserved): they come first."""
        self._pending = data + self._pending

    def pending(self):
        """Whether bytes put back wait to be read."""
        return bool(self._pending)

    def _recv_exact(self, n, started):
        chunks = []
        got = 0
        while got < n:
            want = n - got
            if self._limit is not None:
                room = self._limit - self.received
                if room <= 0:
                    raise ByteLimitReached()
                want = min(want, room)
            if self._pending:
                chunk, self._pending = self._pending[:want], self._pending[want:]
            else:
                chunk = self._sock.recv(min(want, 1 << 20))
            if not chunk:
                if got == 0 and not started:
                    raise EndOfStream()
                raise UnexpectedEnd()
            chunks.append(chunk)
            got += len(chunk)
            self.received += len(chunk)
        return b"".join(chunks)

    def read_frame(self, cap=MAX_FRAME):
        """Returns one frame's payload; raises EndOfStream, UnexpectedEnd or FrameTooLarge."""
        cap = min(cap, MAX_FRAME)
        header = self._recv_exact(4, started=False)
        (length,) = struct.unpack(">I", header)
        if length > cap:
            raise FrameTooLarge(length, cap)
        if length == 0:
            return b""
        return self._recv_exact(length, started=True)


def encode_frame(payload):
    """Header and payload as one byte string (sent in one sendall)."""
    if len(payload) > MAX_FRAME:
        raise FrameTooLarge(len(payload), MAX_FRAME)
    return struct.pack(">I", len(payload)) + payload


def oversized_header():
    """A header announcing one byte more than MAX_FRAME, with no payload."""
    return struct.pack(">I", MAX_FRAME + 1)
