"""A listed session's per-stream connections: entries naming an enrolled
key show its device and fingerprint, the rest and created_by as written."""

from test_auth import Key, scenario
from test_session_verbs import listed, login_as, store


def test_connections_naming_a_key_list_its_device_and_fingerprint(standin):
    named, bare = Key("ed25519"), Key("p256")
    sc = scenario()
    sc["login"]["users"] = {"alice": {"enrolled": [bare.line(), named.line("desk")]}}
    creator = {"gateway": "gw", "user": "ann", "sid": "parent123", "kind": "tui"}
    sc["control"] = store(sessions=[
        {"sid": "w1", "created_by": creator, "connections": [
            {"key": "@alice", "kind": "tui", "role": "writer", "stream": "pty", "since": 5},
            {"key": named.line("desk"), "kind": "app", "role": "viewer", "stream": "pty"},
            {"device": "phone", "fp": "SHA256:x", "kind": "app", "role": "viewer", "stream": "watch"},
            {"key": "not a key", "role": "viewer"}]},
        {"sid": "w2", "connections": [{"device": "tab", "role": "viewer"}]}])["control"]
    s = standin(sc)
    with s.connect() as c:
        login_as(c, bare, "tui")
        sessions = listed(c)
    assert sessions["w1"]["connections"] == [
        {"kind": "tui", "role": "writer", "stream": "pty", "since": 5, "device": "laptop",
         "fp": bare.fingerprint()},
        {"kind": "app", "role": "viewer", "stream": "pty", "device": "desk", "fp": named.fingerprint()},
        {"device": "phone", "fp": "SHA256:x", "kind": "app", "role": "viewer", "stream": "watch"},
        {"role": "viewer"}]
    assert sessions["w1"]["created_by"] == creator
    assert sessions["w2"]["connections"] == [{"device": "tab", "role": "viewer"}]


def test_a_self_entry_is_the_asking_client(standin):
    key = Key("ed25519")
    sc = scenario()
    sc["login"]["users"] = {"alice": {"enrolled": [key.line()]}}
    sc["control"] = store(sessions=[{"sid": "w1", "connections": [
        {"self": True, "role": "viewer", "stream": "pty"},
        {"self": True, "device": "desk", "kind": "app", "role": "writer"}]}])["control"]
    s = standin(sc)
    with s.connect() as c:
        login_as(c, key, "tui")
        conns = listed(c)["w1"]["connections"]
    assert conns == [
        {"role": "viewer", "stream": "pty", "device": "laptop", "fp": key.fingerprint(), "kind": "tui"},
        {"device": "desk", "kind": "app", "role": "writer", "fp": key.fingerprint()}]
