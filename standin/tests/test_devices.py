"""Knocks of keys waiting for approval, and devices.approve from an enrolled key."""

import json

from test_auth import CONTROL, Key, login, scenario


def control(s, key, verb, payload=None):
    with s.connect() as c:
        _, res = login(c, key)
        assert res["payload"]["ok"] is True
        c.send_frame(CONTROL)
        c.request(verb, 1, payload)
        return c.read_reply()["payload"]


def test_a_pending_login_knocks_and_an_enrolled_key_approves_it(standin):
    owner, newcomer = Key("ed25519"), Key("ed25519")
    s = standin(scenario(enrolled=[owner], unknown_keys="pending"))
    for _ in range(2):
        with s.connect() as c:
            _, res = login(c, newcomer)
            assert res["payload"]["ok"] is False
    listing = control(s, owner, "devices.list")
    [knock] = listing["pending"]
    assert (knock["fp"], knock["device"], knock["count"]) == (newcomer.fingerprint(), "alice@box", 2)
    assert knock["first_seen"] <= knock["last_seen"]
    assert control(s, owner, "devices.approve", json.dumps({"fp": newcomer.fingerprint()})) == {"ok": True}
    with s.connect() as c:
        _, res = login(c, newcomer)
        assert res["payload"]["ok"] is True
    assert "pending" not in control(s, owner, "devices.list")


def test_approval_needs_an_enrolled_key_and_a_knock(standin):
    owner, newcomer, stranger = Key("ed25519"), Key("ed25519"), Key("ed25519")
    s = standin(scenario(enrolled=[owner], unknown_keys="accept"))
    # Under "accept" every key logs in, but none of them is enrolled.
    refused = control(s, stranger, "devices.approve", json.dumps({"fp": newcomer.fingerprint()}))
    assert refused["ok"] is False
    missing = control(s, owner, "devices.approve", json.dumps({"fp": newcomer.fingerprint()}))
    assert missing == {"ok": False, "error": "no pending knock for %s" % newcomer.fingerprint()}
