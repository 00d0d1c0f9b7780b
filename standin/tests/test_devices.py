"""Knocks of keys waiting for approval, and devices.approve from an enrolled key."""

import json

import time

import pytest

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


SEEDED = {
    "enrolled": [{"fp": "SHA256:laptop", "label": "laptop", "device": "lap.local", "added_at": "2026-03-07T10:00:00Z"},
                 {"fp": "SHA256:phone", "device": "phone", "added_at": "2026-03-09T10:00:00Z", "role": "viewer"}],
    "pending": [{"fp": "SHA256:newer", "device": "Build Box 7.local", "first_seen": "2026-03-10T00:00:00Z",
                 "last_seen": "2026-03-11T00:00:00Z", "count": 3},
                {"fp": "SHA256:older", "first_seen": "2026-03-01T00:00:00Z", "last_seen": "2026-03-02T00:00:00Z",
                 "count": 1}],
}


def test_seeded_records_are_listed_with_the_callers_own_key(standin):
    owner = Key("ed25519")
    s = standin(scenario(enrolled=[owner], devices=SEEDED))
    listing = control(s, owner, "devices.list")
    assert listing["ok"] is True
    assert [e["fp"] for e in listing["enrolled"]] == ["SHA256:laptop", "SHA256:phone", owner.fingerprint()]
    assert listing["enrolled"][2] == {"fp": owner.fingerprint()}
    assert [p["fp"] for p in listing["pending"]] == ["SHA256:newer", "SHA256:older"]
    assert "device" not in listing["pending"][1]


def test_each_change_verb_changes_the_listing(standin):
    owner = Key("ed25519")
    s = standin(scenario(enrolled=[owner], devices=SEEDED))
    steps = [
        ("devices.approve", {"fp": "SHA256:older", "label": "old", "role": "viewer"}),
        ("devices.role", {"fp": "SHA256:phone", "role": "owner"}),
        ("devices.label", {"fp": "SHA256:laptop", "label": ""}),
        ("devices.revoke", {"fp": "SHA256:newer"}),
    ]
    for verb, payload in steps:
        assert control(s, owner, verb, json.dumps(payload)) == {"ok": True}, verb
    listing = control(s, owner, "devices.list")
    assert "pending" not in listing
    by_fp = {e["fp"]: e for e in listing["enrolled"]}
    assert by_fp["SHA256:older"]["label"] == "old" and by_fp["SHA256:older"]["role"] == "viewer"
    assert by_fp["SHA256:older"]["added_at"]
    assert by_fp["SHA256:phone"]["role"] == "owner"
    assert "label" not in by_fp["SHA256:laptop"]
    assert control(s, owner, "devices.revoke", json.dumps({"fp": "SHA256:gone"})) == {
        "ok": False, "error": "no device SHA256:gone"}
    assert control(s, owner, "devices.role", json.dumps({"fp": "SHA256:nobody", "role": "viewer"}))["ok"] is False
    notes = [e["note"] for e in s.log() if e.get("kind") == "note" and e["note"].split(" ")[0] in ("approved", "role", "label", "revoked")]
    assert notes == ["approved SHA256:older", "role SHA256:phone owner", "label SHA256:laptop ", "revoked SHA256:newer"]


def test_a_revoked_key_no_longer_logs_in(standin):
    owner, other = Key("ed25519"), Key("ed25519")
    s = standin(scenario(enrolled=[owner, other], unknown_keys="refuse"))
    control(s, other, "devices.list")  # the other key is now listed
    assert control(s, owner, "devices.revoke", json.dumps({"fp": other.fingerprint()})) == {"ok": True}
    with s.connect() as c:
        _, res = login(c, other)
        assert res["payload"]["ok"] is False


@pytest.mark.parametrize("mode,verb,want", [
    ({"mode": "old_daemon"}, "devices.role", {"error": "unknown verb: devices.role"}),
    ({"mode": "old_daemon"}, "devices.label", {"error": "unknown verb: devices.label"}),
    ({"mode": "refuse", "refusal": "not today"}, "devices.revoke", {"ok": False, "error": "not today"}),
    ({"mode": "refuse"}, "devices.approve", {"ok": False, "error": "device changes are refused here"}),
])
def test_modes_answer_the_change_verbs(standin, mode, verb, want):
    owner = Key("ed25519")
    s = standin(scenario(enrolled=[owner], devices=dict(SEEDED, **mode)))
    payload = {"fp": "SHA256:phone", "role": "viewer", "label": "x"}
    assert control(s, owner, verb, json.dumps(payload)) == want


def test_a_list_error_answers_ok_false(standin):
    owner = Key("ed25519")
    s = standin(scenario(enrolled=[owner], devices={"list_error": "registry \u001b[31mbroken"}))
    assert control(s, owner, "devices.list") == {"ok": False, "error": "registry \u001b[31mbroken"}


def test_unknown_device_options_are_refused(standin):
    with pytest.raises(Exception):
        standin(scenario(devices={"modes": "serve"}))


def test_a_held_list_answers_once_released(standin):
    owner = Key("ed25519")
    s = standin(scenario(enrolled=[owner]))
    s.command("devices-hold on")
    with s.connect() as c:
        _, res = login(c, owner)
        c.send_frame(CONTROL)
        c.request("devices.list", 1, None)
        deadline = time.time() + 20
        while not any(e.get("note") == "devices.list held" for e in s.log()) and time.time() < deadline:
            time.sleep(0.02)
        assert any(e.get("note") == "devices.list held" for e in s.log())
        s.command("devices-hold off")
        assert c.read_reply()["payload"]["ok"] is True
