"""Key lines as authorized_keys writes them: a key's id and fingerprint.

The login (auth.py) checks keys by them; the session listing and the pty
streams' writers name a device by its key with them, without the login.
"""

import base64
import hashlib


def key_id(line):
    """(type, wire bytes) of an authorized_keys line; raises ValueError."""
    words = line.split()
    if len(words) < 2:
        raise ValueError("not a key line")
    return words[0], base64.b64decode(words[1], validate=True)


def fingerprint(wire):
    return "SHA256:" + base64.b64encode(hashlib.sha256(wire).digest()).decode().rstrip("=")
