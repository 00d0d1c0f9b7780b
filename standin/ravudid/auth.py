"""The login that opens every stream when the scenario says "auth": "required".

Exchange: the client's auth.hello, then either an early auth.result refusal
(a refused user) or an auth.sign-request naming one offered key with a
challenge; the client's auth.sign-response; the verdict in auth.result.

Every login frame is `{kind, payload}` in one base frame of at most 8,192
bytes. The challenge is four ssh strings: the domain tag (37 bytes), the
user, 32 random bytes, and the daemon's instance id. The signature is checked
here, independently of the client, with python3-cryptography: ssh-ed25519,
ecdsa-sha2-nistp256/384/521, and RSA keys with rsa-sha2-512 only: the
client (and the agent it asks) must not fall back to SHA-1 "ssh-rsa" or to
rsa-sha2-256.

The scenario's "login" object (all optional):
  {"users": {"alice": {"enrolled": ["ssh-ed25519 AAAA..."],
                       "pending": ["..."]}},
   "refused_users": ["mallory"],     refused before any challenge
   "refused_reason": "...",          the reason given them (%s: the user)
   "unknown_keys": "pending",        a key neither enrolled nor pending:
                                     "pending", "refuse" or "accept"
   "instance_id": "box-1",
   "result": {"box_fp": "...",       members added to a successful verdict:
              "host_fp": "...",      the daemon's identity (box_fp, host_fp,
              "box_name": "...",     box_name, box_default_name, box_aliases)
              "box_default_name": "...", "box_aliases": ["..."]},
   "verdict_delay_ms": 0,            the verdict is sent this long after the
                                     signature was checked
   "fault": null,                    one of FAULTS
   "devices": {...}}                 device records and modes (devices.py)
Key lines compare by key type and base64 key; comments are ignored (a
hello's comment is the device name a knock records, see devices.py). The log
gets a note "signature verified for SHA256:... (type)" for every good
signature, and "key pending approval ..." for every pending knock. Every
hello's origin is noted too: "hello origin none", or "hello origin" and the
origin members it carries (origin_sid, origin_gateway, origin_gateway_fp)
as one compact JSON object.
"""

import base64
import json
import os
import select
import struct

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from . import devices, frames, strictjson
from .sshkeys import fingerprint, key_id

MAX_AUTH_FRAME = 8192
DOMAIN_TAG = b"vantel auth challenge v1 for ravudid."
assert len(DOMAIN_TAG) == 37

FAULTS = (
    "early_ok",           # auth.result ok true instead of a challenge
    "close_after_hello",  # close right after reading the hello
    "missing_tag",        # a challenge without the domain tag
    "other_user",         # a challenge bound to another user
    "user_case",          # bound to the user with its letter case swapped
    "short_41",           # only the tag: 41 bytes
    "not_offered",        # a challenge naming a key the client did not offer
    "silent",             # read the hello, answer nothing
    "instance_slash",     # an instance id holding a slash
    "instance_65",        # an instance id of 65 bytes
    "refuse_after_sign",  # a good signature refused all the same
)
UNKNOWN_POLICIES = ("pending", "refuse", "accept")

CURVES = {
    "nistp256": (ec.SECP256R1(), hashes.SHA256()),
    "nistp384": (ec.SECP384R1(), hashes.SHA384()),
    "nistp521": (ec.SECP521R1(), hashes.SHA512()),
}
RSA_HASHES = {"rsa-sha2-512": hashes.SHA512()}


class LoginError(Exception):
    """The scenario's login object is not usable."""


class Ended(Exception):
    """The login ended without success; the stream is closed."""


class Policy:
    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise LoginError("login must be an object")
        extra = sorted(set(obj) - {"users", "refused_users", "refused_reason", "unknown_keys", "instance_id", "result", "verdict_delay_ms", "fault",
                                  "devices"})
        if extra:
            raise LoginError("login has unknown keys %s" % ", ".join(extra))
        self.enrolled = {}
        self.pending = {}
        self.enrolled_lines = {}  # user -> key lines as listed, for writer records
        for user, keys in obj.get("users", {}).items():
            if not isinstance(keys, dict) or set(keys) - {"enrolled", "pending"}:
                raise LoginError("login.users[%s] takes enrolled and pending" % json.dumps(user))
            self.enrolled[user] = {key_id(line) for line in keys.get("enrolled", [])}
            self.enrolled_lines[user] = list(keys.get("enrolled", []))
            self.pending[user] = {key_id(line) for line in keys.get("pending", [])}
        # Approvals change who is trusted while the stand-in runs.
        self.registry = devices.Registry(self.enrolled, self.pending, devices.Options(obj.get("devices", {})))
        self.refused_users = frozenset(obj.get("refused_users", []))
        self.refused_reason = obj.get("refused_reason", "user %s is not allowed on this gateway")
        if not isinstance(self.refused_reason, str):
            raise LoginError("login.refused_reason must be a string")
        self.unknown_keys = obj.get("unknown_keys", "pending")
        if self.unknown_keys not in UNKNOWN_POLICIES:
            raise LoginError("login.unknown_keys must be one of %s" % ", ".join(UNKNOWN_POLICIES))
        self.instance_id = obj.get("instance_id", "standin-1")
        self.result = obj.get("result", {})
        if not isinstance(self.result, dict):
            raise LoginError("login.result must be an object")
        self.verdict_delay_ms = obj.get("verdict_delay_ms", 0)
        if (isinstance(self.verdict_delay_ms, bool) or not isinstance(self.verdict_delay_ms, int)
                or self.verdict_delay_ms < 0):
            raise LoginError("login.verdict_delay_ms must be a count of milliseconds")
        self.fault = obj.get("fault")
        if self.fault is not None and self.fault not in FAULTS:
            raise LoginError("login.fault must be null or one of %s" % ", ".join(FAULTS))

    def status(self, user, kid):
        if self.registry.is_enrolled(user, kid):
            return "enrolled"
        if self.registry.is_pending(user, kid):
            return "pending"
        return {"accept": "enrolled"}.get(self.unknown_keys, self.unknown_keys)


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


def read_strings(data):
    out = []
    while data:
        if len(data) < 4:
            raise ValueError("short length")
        (n,) = struct.unpack(">I", data[:4])
        if n > len(data) - 4:
            raise ValueError("short string")
        out.append(data[4:4 + n])
        data = data[4 + n:]
    return out


# Each challenged key's public-key object, made once for the stand-in's life:
# building one costs a login about as much as checking its signature. Every
# signature is still checked; the bound keeps a run of unknown keys from
# growing it without end.
_PUBLIC_KEYS = {}
_PUBLIC_KEYS_MAX = 256


def _public_key(wire, key):
    pub = _PUBLIC_KEYS.get(wire)
    if pub is not None:
        return pub
    ktype = key[0]
    if ktype == b"ssh-ed25519":
        pub = ed25519.Ed25519PublicKey.from_public_bytes(key[1])
    elif ktype.startswith(b"ecdsa-sha2-"):
        curve, _ = CURVES[key[1].decode()]
        pub = ec.EllipticCurvePublicKey.from_encoded_point(curve, key[2])
    else:
        e, n = (int.from_bytes(v, "big") for v in key[1:3])
        pub = rsa.RSAPublicNumbers(e, n).public_key()
    if len(_PUBLIC_KEYS) < _PUBLIC_KEYS_MAX:
        _PUBLIC_KEYS[wire] = pub
    return pub


def verify(wire, data, sig):
    """Raises InvalidSignature or ValueError unless sig signs data with wire's key."""
    key = read_strings(wire)
    fmt, blob = read_strings(sig)[:2]
    ktype = key[0]
    if ktype == b"ssh-ed25519":
        if fmt != ktype:
            raise ValueError("format %r for an ed25519 key" % fmt)
        _public_key(wire, key).verify(blob, data)
    elif ktype.startswith(b"ecdsa-sha2-"):
        _, digest = CURVES[key[1].decode()]
        if fmt != ktype:
            raise ValueError("format %r for an ecdsa key" % fmt)
        r, s = (int.from_bytes(v, "big") for v in read_strings(blob))
        _public_key(wire, key).verify(encode_dss_signature(r, s), data, ec.ECDSA(digest))
    elif ktype == b"ssh-rsa":
        digest = RSA_HASHES.get(fmt.decode(errors="replace"))
        if digest is None:
            raise ValueError("rsa signature format %r refused" % fmt)
        _public_key(wire, key).verify(blob, data, padding.PKCS1v15(), digest)
    else:
        raise ValueError("key type %r not served" % ktype)


def _send(conn, kind, payload):
    body = json.dumps({"kind": kind, "payload": payload}, separators=(",", ":"),
                      ensure_ascii=False).encode("utf-8")
    conn.log.write(conn.number, "auth", "out", payload=body, decoded=strictjson.for_log(body))
    conn.send(frames.encode_frame(body))


def _read(conn, what):
    try:
        payload = conn.reader.read_frame(MAX_AUTH_FRAME)
    except frames.EndOfStream:
        conn.note("closed by the client before the %s" % what)
        raise Ended() from None
    except frames.FrameTooLarge as exc:
        conn.log.write(conn.number, "auth", "in", length=exc.length, error=str(exc))
        raise Ended() from None
    try:
        value = strictjson.decode(payload)
        if not isinstance(value, dict) or not isinstance(value.get("kind"), str) or not value["kind"]:
            raise strictjson.DecodeError("not a login envelope")
    except strictjson.DecodeError as exc:
        conn.log.write(conn.number, "auth", "in", payload=payload, error=str(exc))
        raise Ended() from None
    conn.log.write(conn.number, "auth", "in", payload=payload, decoded=value)
    if value["kind"] != what:
        conn.note("expected %s, got %s" % (what, value["kind"]))
        raise Ended()
    body = value.get("payload")
    return body if isinstance(body, dict) else {}


ORIGIN_KEYS = ("origin_sid", "origin_gateway", "origin_gateway_fp")


def _origin_note(hello):
    """What the hello says about the session the login comes from."""
    origin = {k: hello[k] for k in ORIGIN_KEYS if hello.get(k)}
    if not origin:
        return "hello origin none"
    return "hello origin " + json.dumps(origin, separators=(",", ":"), ensure_ascii=False)


def _challenge(policy, user):
    fault = policy.fault
    tag = b"x" * 37 if fault == "missing_tag" else DOMAIN_TAG
    if fault == "short_41":
        return ssh_string(tag)
    bound = user
    if fault == "other_user":
        bound = "someone-else"
    elif fault == "user_case":
        bound = user.swapcase()
    instance = policy.instance_id
    if fault == "instance_slash":
        instance = "a/b"
    elif fault == "instance_65":
        instance = "i" * 65
    return (ssh_string(tag) + ssh_string(bound.encode("utf-8")) + ssh_string(os.urandom(32))
            + ssh_string(instance.encode("utf-8")))


def _not_offered_line():
    raw = ed25519.Ed25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    wire = ssh_string(b"ssh-ed25519") + ssh_string(raw)
    return "ssh-ed25519 " + base64.b64encode(wire).decode()


def _verdict(conn, ok, error=None):
    payload = {"ok": ok}
    if ok:
        payload.update({"v": 1, "server_version": conn.scenario.daemon_version})
        payload.update(conn.scenario.login.result)
    else:
        payload["error"] = error
    _send(conn, "auth.result", payload)


def _delay_verdict(conn):
    """Holds the verdict back for the scenario's delay; a client that closes
    the stream, or the stand-in shutting down, ends the wait early."""
    delay = conn.scenario.login.verdict_delay_ms
    if delay <= 0:
        return
    conn.note("verdict delayed by %d ms" % delay)
    try:
        select.select([conn.sock], [], [], delay / 1000.0)
    except (OSError, ValueError):
        pass


def login(conn):
    """Runs the login; returns True when the stream goes on to its init line."""
    policy = conn.scenario.login
    try:
        hello = _read(conn, "auth.hello")
        conn.hello = hello
        conn.note(_origin_note(hello))
        user = hello.get("user") if isinstance(hello.get("user"), str) else ""
        if user in policy.refused_users:
            _verdict(conn, False, policy.refused_reason.replace("%s", json.dumps(user)))
            return False
        if policy.fault == "close_after_hello":
            conn.note("closing after the hello")
            return False
        if policy.fault == "silent":
            conn.note("silent after the hello")
            try:
                conn.reader.read_frame(MAX_AUTH_FRAME)
            except (frames.EndOfStream, frames.UnexpectedEnd):
                pass
            return False
        if policy.fault == "early_ok":
            _verdict(conn, True)
            return False
        offered = []
        for line in hello.get("pubkeys") or []:
            try:
                offered.append((line, key_id(line)))
            except (ValueError, TypeError):
                conn.note("unreadable key line %s" % json.dumps(line))
        if not offered:
            _verdict(conn, False, "no usable keys offered")
            return False
        rank = {"enrolled": 0, "pending": 1, "refuse": 2}
        line, kid = min(offered, key=lambda o: rank[policy.status(user, o[1])])
        words = line.split(None, 2)
        device = words[2].strip() if len(words) > 2 else ""
        chosen = "%s %s" % (kid[0], base64.b64encode(kid[1]).decode())
        if policy.fault == "not_offered":
            chosen = _not_offered_line()
        data = _challenge(policy, user)
        _send(conn, "auth.sign-request", {"pubkey": chosen, "data": base64.b64encode(data).decode()})
        answer = _read(conn, "auth.sign-response")
        if answer.get("err"):
            conn.note("client declined to sign: %s" % answer["err"])
            return False
        try:
            verify(kid[1], data, base64.b64decode(answer.get("sig") or "", validate=True))
        except (InvalidSignature, ValueError, KeyError, IndexError) as exc:
            conn.note("signature refused: %s" % (exc or "invalid signature"))
            _verdict(conn, False, "signature verification failed")
            return False
        fp = fingerprint(kid[1])
        conn.note("signature verified for %s (%s)" % (fp, kid[0]))
        if policy.fault == "refuse_after_sign":
            _verdict(conn, False, "refused after signing")
            return False
        status = policy.status(user, kid)
        _delay_verdict(conn)
        if status == "pending":
            reason = "key pending approval on this box: %s" % fp
            conn.note(reason)
            policy.registry.knock(user, kid, fp, device)
            _verdict(conn, False, reason)
            return False
        if status == "refuse":
            _verdict(conn, False, "key %s is not enrolled for %s" % (fp, json.dumps(user)))
            return False
        conn.login_key = (user, kid, fp)
        _verdict(conn, True)
        return True
    except Ended:
        return False
