"""Per-stream connections of a listed session.

A scripted session's `connections` list is served with each entry that
names an enrolled key ({"key": LINE, ...} or {"key": "@alice", ...}, as a
listed writer may) resolved the same way: the entry shows the key's
device (its comment, or "laptop") and fingerprint unless it says them, so
that a test can list this client among the connections. `created_by` is
served as it is written. An entry {"self": true, ...} stands for the
client that asks: it shows the fingerprint of the asking connection's login
key, its hello's client_kind and the device "laptop", unless it says them.
"""

from . import sshkeys

# The device a listing names when nothing else does: a key line without a
# comment, the client that asks.
DEFAULT_DEVICE = "laptop"


def device_of(conn):
    """The device name of conn's login key: its enrolled line's comment."""
    key = getattr(conn, "login_key", None)
    if not key:
        return DEFAULT_DEVICE
    login = getattr(conn.scenario, "login", None)
    lines = list(login.enrolled_lines.get(key[0], [])) if login is not None else []
    lines += [l for l in conn.hello.get("pubkeys") or [] if isinstance(l, str)]
    for line in lines:
        try:
            kid = sshkeys.key_id(line)
        except (ValueError, TypeError):
            continue
        if sshkeys.fingerprint(kid[1]) == key[2]:
            words = line.split(None, 2)
            return words[2].strip() if len(words) > 2 else DEFAULT_DEVICE
    return DEFAULT_DEVICE


def _self_entry(entry, conn):
    record = {k: v for k, v in entry.items() if k != "self"}
    key = getattr(conn, "login_key", None) if conn is not None else None
    record.setdefault("device", DEFAULT_DEVICE)
    if key:
        record.setdefault("fp", key[2])
    kind = conn.hello.get("client_kind", "") if conn is not None else ""
    if kind:
        record.setdefault("kind", kind)
    return record


def _resolved(entry, resolve, conn):
    if not isinstance(entry, dict):
        return entry
    if entry.get("self") is True:
        return _self_entry(entry, conn)
    if "key" in entry:
        return resolve(entry)
    return entry


def resolve_connections(session, resolve, conn=None):
    """session with its connection entries that name a key resolved by
    resolve (an entry without the key member) and its self entries made the
    asking client's; session itself when there are none."""
    conns = session.get("connections")
    if not isinstance(conns, list) or not any(isinstance(c, dict) and ("key" in c or c.get("self") is True)
                                              for c in conns):
        return session
    listed = dict(session)
    listed["connections"] = [_resolved(c, resolve, conn) for c in conns]
    return listed
