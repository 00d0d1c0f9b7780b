"""Who is attached to a pty session, as its listing reports it: the
attached_* members, the writer, the viewer count, the connections and the
last client attached, following attaches, ends and takes."""

import base64
import json
import time

import pytest

from conftest import WAIT
from test_auth import Key, auth, read_auth
from test_pty import read_pty
from test_session_verbs import CONTROL, ask

LAPTOP = Key("ed25519")
PHONE = Key("ed25519")


def scenario(sessions=None, writers=None):
    sc = {
        "auth": "required", "daemon_version": "v0.5.0",
        "login": {"users": {"alice": {"enrolled": [LAPTOP.line("laptop"), PHONE.line("phone")], "pending": []}}},
        "control": {"session.*": {"reply": {"sessions": sessions or [
            {"sid": "w1", "name": "work", "state": "live", "alive": True}]}}},
        "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}},
    }
    if writers is not None:
        sc["pty"]["writers"] = writers
    return sc


def login(c, key, kind, version):
    auth(c, "auth.hello", {"user": "alice", "pubkeys": [key.line()], "v": 1, "client_kind": kind,
                           "client_version": version, "client_via": "local"})
    req = read_auth(c)
    sig = key.sign(base64.b64decode(req["payload"]["data"]))
    auth(c, "auth.sign-response", {"sig": base64.b64encode(sig).decode()})
    assert read_auth(c)["payload"]["ok"] is True


def pane(s, key, kind, version):
    c = s.connect()
    login(c, key, kind, version)
    c.send_json(json.dumps({"kind": "pty", "sid": "w1", "cols": 80, "rows": 24}))
    assert read_pty(c)[0] == 16  # attached: the replay is out
    return c


def row(s):
    with s.connect() as c:
        login(c, PHONE, "tui", "v9.9.9")
        c.send_json(CONTROL)
        return {r["sid"]: r for r in ask(c, "session.list")["sessions"]}["w1"]


def row_when(s, test):
    """The listed row once test(row) holds (a stream's end is noted a
    moment after the client closes it)."""
    deadline = time.time() + WAIT
    while True:
        r = row(s)
        if test(r) or time.time() > deadline:
            return r
        time.sleep(0.05)


ATTACHED = ("connected", "attached_by", "attached_fp", "attached_kind", "attached_via", "attached_client_version",
            "writer", "viewers")


def who(r):
    return {k: r.get(k) for k in ATTACHED}


def laptop_writes(viewers):
    return {"connected": True, "attached_by": "laptop", "attached_fp": LAPTOP.fingerprint(), "attached_kind": "tui",
            "attached_via": "local", "attached_client_version": "v1.2.3",
            "writer": {"device": "laptop", "fp": LAPTOP.fingerprint(), "kind": "tui", "via": "local",
                       "version": "v1.2.3", "mode": "write"},
            "viewers": viewers}


def test_the_listing_follows_who_attaches_and_leaves(standin):
    s = standin(scenario())
    r = row(s)
    assert not r.get("connected") and "attached_by" not in r and "connections" not in r
    with pane(s, LAPTOP, "tui", "v1.2.3") as a:
        r = row(s)
        assert who(r) == laptop_writes(0)
        (conn,) = r["connections"]
        assert conn.pop("since") >= int(time.time()) - 60
        assert conn == {"device": "laptop", "fp": LAPTOP.fingerprint(), "kind": "tui", "via": "local",
                        "role": "writer", "stream": "pty"}
        with pane(s, PHONE, "app", "v2.0.0") as b:
            r = row(s)
            assert who(r) == laptop_writes(1)
            assert [(c["device"], c["kind"], c["role"]) for c in r["connections"]] == [
                ("laptop", "tui", "writer"), ("phone", "app", "viewer")]
            a.close()
            r = row_when(s, lambda r: r.get("attached_by") == "phone")
            assert (r["attached_by"], r["attached_kind"], r["attached_client_version"], r["viewers"]) == (
                "phone", "app", "v2.0.0", 0)
            assert r["writer"]["device"] == "phone"
            assert (r["last_attached_by"], r["last_attached_kind"], r["last_attached_fp"]) == (
                "laptop", "tui", LAPTOP.fingerprint())
        del b
    r = row_when(s, lambda r: not r["connected"])
    assert who(r) == dict.fromkeys(ATTACHED) | {"connected": False}
    assert r["last_attached_by"] == "phone" and "connections" not in r and r["last_attached_at"] > 0


def test_in_a_writer_room_the_listing_names_the_rooms_writer(standin):
    s = standin(scenario(writers={}))
    with pane(s, LAPTOP, "tui", "v1.2.3"), pane(s, PHONE, "app", "v2.0.0"):
        r = row(s)
        # The room lists its writer itself.
        assert who(r) | {"writer": r["writer"]["device"]} == laptop_writes(1) | {"writer": "laptop"}
        with s.connect() as c:
            login(c, PHONE, "app", "v2.0.0")
            c.send_json(CONTROL)
            assert ask(c, "session.take", {"sid": "w1"}) == {"ok": True}
        # The panes learn their new roles a moment after the take's answer.
        r = row_when(s, lambda r: r["viewers"] == 1)
        assert (r["attached_by"], r["attached_kind"], r["viewers"], r["writer"]["device"]) == ("phone", "app", 1, "phone")
        assert sorted((c["device"], c["role"]) for c in r["connections"]) == [("laptop", "viewer"), ("phone", "writer")]


@pytest.mark.parametrize("scripted", [
    {"connected": True, "attached_by": "desk", "attached_kind": "app"},
    {"writer": {"device": "desk", "kind": "app"}},
], ids=["attached_by", "writer"])
def test_a_record_that_names_who_is_attached_keeps_it(standin, scripted):
    record = dict({"sid": "w1", "name": "work", "state": "live", "alive": True}, **scripted)
    s = standin(scenario(sessions=[record]))
    with pane(s, LAPTOP, "tui", "v1.2.3"):
        r = row(s)
        assert {k: r[k] for k in scripted} == scripted
        assert "connections" not in r and "attached_fp" not in r and "viewers" not in r


def test_a_live_screen_stream_counts_as_a_viewer_while_it_runs(standin):
    s = standin(scenario())
    with pane(s, LAPTOP, "tui", "v1.2.3"):
        with s.connect() as v:
            login(v, PHONE, "tui", "v2.0.0")
            v.send_json(CONTROL)
            v.request("session.sync", 1, json.dumps({"sid": "w1"}))
            assert v.read_reply()["payload"]["kind"] == "seed"
            r = row(s)
            assert who(r) == laptop_writes(1)
            assert [(c["device"], c["role"], c["stream"]) for c in r["connections"]] == [
                ("laptop", "writer", "pty"), ("phone", "viewer", "sync")]
        r = row_when(s, lambda r: r.get("viewers") == 0)
        assert who(r) == laptop_writes(0)
