"""The login before the init line ("auth": "required"), seen from the wire.

The test signs with its own keys (python3-cryptography) and its own ssh wire
encoding, apart from the stand-in's auth module.
"""

import base64
import hashlib
import json
import struct

import pytest

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

TAG = b"vantel auth challenge v1 for ravudid."
CONTROL = b'{"kind":"control"}'


def sstr(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    b = n.to_bytes((n.bit_length() + 8) // 8, "big") if n else b""
    return sstr(b)


def fields(data):
    out = []
    while data:
        (n,) = struct.unpack(">I", data[:4])
        out.append(data[4:4 + n])
        data = data[4 + n:]
    return out


class Key:
    def __init__(self, kind):
        self.kind = kind
        if kind == "ed25519":
            self.priv = ed25519.Ed25519PrivateKey.generate()
            raw = self.priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            self.type = b"ssh-ed25519"
            self.wire = sstr(self.type) + sstr(raw)
        elif kind == "p256":
            self.priv = ec.generate_private_key(ec.SECP256R1())
            point = self.priv.public_key().public_bytes(serialization.Encoding.X962,
                                                        serialization.PublicFormat.UncompressedPoint)
            self.type = b"ecdsa-sha2-nistp256"
            self.wire = sstr(self.type) + sstr(b"nistp256") + sstr(point)
        else:
            self.priv = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            nums = self.priv.public_key().public_numbers()
            self.type = b"ssh-rsa"
            self.wire = sstr(self.type) + mpint(nums.e) + mpint(nums.n)

    def line(self, comment=""):
        text = "%s %s" % (self.type.decode(), base64.b64encode(self.wire).decode())
        return text + (" " + comment if comment else "")

    def fingerprint(self):
        return "SHA256:" + base64.b64encode(hashlib.sha256(self.wire).digest()).decode().rstrip("=")

    def sign(self, data, rsa_format="rsa-sha2-512"):
        if self.kind == "ed25519":
            return sstr(self.type) + sstr(self.priv.sign(data))
        if self.kind == "p256":
            r, s = decode_dss_signature(self.priv.sign(data, ec.ECDSA(hashes.SHA256())))
            return sstr(self.type) + sstr(mpint(r) + mpint(s))
        digest = {"rsa-sha2-512": hashes.SHA512(), "ssh-rsa": hashes.SHA1()}[rsa_format]
        return sstr(rsa_format.encode()) + sstr(self.priv.sign(data, padding.PKCS1v15(), digest))


def scenario(enrolled=(), pending=(), **login):
    login.setdefault("users", {"alice": {"enrolled": [k.line() for k in enrolled],
                                         "pending": [k.line() for k in pending]}})
    return {"auth": "required", "daemon_version": "v0.5.0", "login": login,
            "control": {"session.list": {"reply": {"sessions": []}}}}


def auth(c, kind, payload):
    c.send_json(json.dumps({"kind": kind, "payload": payload}))


def read_auth(c):
    return json.loads(c.read_frame())


def hello(c, user, keys, comment="alice@box"):
    auth(c, "auth.hello", {"user": user, "pubkeys": [k.line(comment) for k in keys], "v": 1})


def login(c, key, user="alice", offer=None, rsa_format="rsa-sha2-512"):
    hello(c, user, offer or [key])
    req = read_auth(c)
    assert req["kind"] == "auth.sign-request"
    data = base64.b64decode(req["payload"]["data"])
    sig = key.sign(data, rsa_format)
    auth(c, "auth.sign-response", {"sig": base64.b64encode(sig).decode()})
    return req, read_auth(c)


def notes(s):
    return [e["note"] for e in s.log() if e["kind"] == "note"]


def test_every_key_type_logs_in_and_the_stream_goes_on(standin):
    keys = [Key("ed25519"), Key("p256"), Key("rsa")]
    s = standin(scenario(enrolled=keys, instance_id="box-3", result={"box_name": "lab"}))
    for key in keys:
        with s.connect() as c:
            req, res = login(c, key)
            assert res == {"kind": "auth.result",
                           "payload": {"ok": True, "v": 1, "server_version": "v0.5.0", "box_name": "lab"}}
            assert req["payload"]["pubkey"] == key.line()
            tag, user, opaque, instance = fields(base64.b64decode(req["payload"]["data"]))
            assert (tag, user, len(opaque), instance) == (TAG, b"alice", 32, b"box-3")
            c.send_frame(CONTROL)
            c.request("session.list", 1)
            assert c.read_reply()["payload"] == {"sessions": []}
        assert "signature verified for %s (%s)" % (key.fingerprint(), key.type.decode()) in notes(s)


@pytest.mark.parametrize("kind", ["ed25519", "p256", "rsa"])
def test_every_login_checks_its_signature_anew(standin, kind):
    # The key's second and third logins come after the stand-in has seen it:
    # a signature by another key is still refused, the key's own accepted.
    key, other = Key(kind), Key(kind)
    s = standin(scenario(enrolled=[key]))
    for signer, ok in ((key, True), (other, False), (key, True)):
        with s.connect() as c:
            hello(c, "alice", [key])
            data = base64.b64decode(read_auth(c)["payload"]["data"])
            auth(c, "auth.sign-response", {"sig": base64.b64encode(signer.sign(data)).decode()})
            res = read_auth(c)["payload"]
            assert res["ok"] is ok, res
            if not ok:
                assert res["error"] == "signature verification failed"
    assert notes(s).count("signature verified for %s (%s)" % (key.fingerprint(), key.type.decode())) == 2


def test_the_challenged_key_is_an_enrolled_one(standin):
    stranger, member = Key("ed25519"), Key("ed25519")
    s = standin(scenario(enrolled=[member]))
    with s.connect() as c:
        req, res = login(c, member, offer=[stranger, member])
        assert req["payload"]["pubkey"] == member.line()
        assert res["payload"]["ok"] is True


def test_refusals(standin):
    key, waiting, other = Key("ed25519"), Key("ed25519"), Key("ed25519")
    s = standin(scenario(enrolled=[key], pending=[waiting], refused_users=["mallory"]))
    with s.connect() as c:
        _, res = login(c, waiting)
        reason = "key pending approval on this box: %s" % waiting.fingerprint()
        assert res["payload"] == {"ok": False, "error": reason}
    assert reason in notes(s)
    with s.connect() as c:
        # A signature by another key than the one challenged.
        hello(c, "alice", [key])
        data = base64.b64decode(read_auth(c)["payload"]["data"])
        auth(c, "auth.sign-response", {"sig": base64.b64encode(other.sign(data)).decode()})
        assert read_auth(c)["payload"] == {"ok": False, "error": "signature verification failed"}
    with s.connect() as c:
        hello(c, "mallory", [key])
        assert read_auth(c) == {"kind": "auth.result",
                                "payload": {"ok": False, "error": 'user "mallory" is not allowed on this gateway'}}
        assert c.closed_by_peer()


def test_rsa_signs_with_sha2_only(standin):
    key = Key("rsa")
    s = standin(scenario(enrolled=[key]))
    with s.connect() as c:
        _, res = login(c, key, rsa_format="ssh-rsa")
        assert res["payload"] == {"ok": False, "error": "signature verification failed"}
    assert any("rsa signature format b'ssh-rsa' refused" in n for n in notes(s))


def test_client_refusal_to_sign_ends_the_stream(standin):
    key = Key("ed25519")
    s = standin(scenario(enrolled=[key], fault="missing_tag"))
    with s.connect() as c:
        hello(c, "alice", [key])
        req = read_auth(c)
        assert fields(base64.b64decode(req["payload"]["data"]))[0] == b"x" * 37
        auth(c, "auth.sign-response", {"err": "challenge missing vantel domain tag"})
        assert c.closed_by_peer()
    assert "client declined to sign: challenge missing vantel domain tag" in notes(s)


CHALLENGE_FAULTS = {
    "short_41": lambda d: len(d) == 41,
    "other_user": lambda d: fields(d)[1] == b"someone-else",
    "user_case": lambda d: fields(d)[1] == b"ALICE",
    "instance_slash": lambda d: fields(d)[3] == b"a/b",
    "instance_65": lambda d: fields(d)[3] == b"i" * 65,
}


@pytest.mark.parametrize("fault", sorted(CHALLENGE_FAULTS))
def test_fault_challenges(standin, fault):
    key = Key("ed25519")
    s = standin(scenario(enrolled=[key], fault=fault))
    with s.connect() as c:
        hello(c, "alice", [key])
        assert CHALLENGE_FAULTS[fault](base64.b64decode(read_auth(c)["payload"]["data"]))


@pytest.mark.parametrize("fault", ["not_offered", "early_ok", "close_after_hello"])
def test_fault_answers(standin, fault):
    key = Key("ed25519")
    s = standin(scenario(enrolled=[key], fault=fault))
    with s.connect() as c:
        hello(c, "alice", [key])
        if fault == "close_after_hello":
            assert c.closed_by_peer()
            return
        frame = read_auth(c)
        if fault == "early_ok":
            assert frame == {"kind": "auth.result", "payload": {"ok": True, "v": 1, "server_version": "v0.5.0"}}
        else:
            assert frame["kind"] == "auth.sign-request"
            assert frame["payload"]["pubkey"] != key.line()


def test_hello_over_the_limit_is_refused_unread(standin):
    key = Key("ed25519")
    s = standin(scenario(enrolled=[key]))
    with s.connect() as c:
        c.send_frame(b" " * 8193)
        assert c.closed_by_peer()
    assert [e for e in s.log() if e["kind"] == "auth"][0]["len"] == 8193


def test_identity_in_the_verdict_and_a_delayed_verdict(standin):
    key = Key("ed25519")
    identity = {"box_fp": "gw-1", "host_fp": "SHA256:host", "box_name": "lab", "box_default_name": "lab1",
                "box_aliases": ["l"]}
    s = standin(scenario(enrolled=[key], result=identity, verdict_delay_ms=150))
    with s.connect() as c:
        _, res = login(c, key)
        assert res["payload"] == dict({"ok": True, "v": 1, "server_version": "v0.5.0"}, **identity)
    log = s.log()
    delayed = next(e for e in log if e.get("note") == "verdict delayed by 150 ms")
    verdict = next(e for e in log if e["kind"] == "auth" and e["dir"] == "out" and '"auth.result"' in e["raw"])
    assert verdict["t"] - delayed["t"] >= 0.15


@pytest.mark.parametrize("scenario_text, message", [
    ('{"login": {"verdict_delay_ms": -1}}', b"login.verdict_delay_ms must be a count of milliseconds"),
    ('{"login": {"verdict_delay_ms": "5"}}', b"login.verdict_delay_ms must be a count of milliseconds"),
    ('{"box_names": {"mode": "later"}}', b"box_names.mode must be one of"),
    ('{"box_names": {"name": "x"}}', b"box_names has unknown keys name"),
])
def test_bad_identity_scenarios_are_refused_at_start(tmp_path, scenario_text, message):
    import subprocess
    from conftest import STANDIN, WAIT
    path = tmp_path / "s.json"
    path.write_text(scenario_text)
    proc = subprocess.run(["/usr/bin/python3", STANDIN, "--socket", str(tmp_path / "x.sock"),
                           "--scenario", str(path)], capture_output=True, timeout=WAIT)
    assert proc.returncode == 2
    assert message in proc.stderr
