"""Terminal frames on a pty stream: a type byte, a 4-byte big-endian length
and the payload; and the daemon-version test that decides which frames a
stream gets.

They are apart from the pty streams themselves (ptysession.py) so that the
parts those streams call (hop.py, writers.py) can send frames without
importing them.
"""

import struct

# Frame types.
INPUT, RESIZE, BLOB, COMPOSER, CLEAR, REPAINT, RELEASE, TAKE, AWAY, VIEW = range(1, 11)
REPLAY, LIVE, CLOSED, BLOB_ACK, HISTORY = 16, 17, 18, 19, 20
KEEPALIVE, PONG, HISTORY_SIZE, HOST_STATS, REPAINT_OUT, BYE_ACK = 21, 22, 23, 24, 25, 26
SHELL, ROLE, REATTACH, AWAY_NOTICE, LAST_ACTIVE, MODE = 27, 28, 29, 30, 31, 32

VALID_TYPES = set(range(1, 11)) | set(range(16, 33))


def encode(ftype, payload):
    return bytes([ftype]) + struct.pack(">I", len(payload)) + payload


def version_at_least(version, want):
    """The daemon-version test: "dev" is newest, "vA.B.C" compares by numbers,
    anything else is older than everything."""
    if version == "dev":
        return True
    if not version.startswith("v"):
        return False
    parts = version[1:].split(".")
    if len(parts) < 3:
        return False
    try:
        have = tuple(int(p) for p in parts[:3])
    except ValueError:
        return False
    return have >= want
