"""In-band blobs on a pty stream: noted by name and size, acks held and
released on command, and rejections."""

import json
import struct

import pytest

from test_pty import attach, read_pty, read_until_type, send_pty


def send_blob(c, name, data):
    send_pty(c, 3, b"\x01" + struct.pack(">H", len(name)) + name + struct.pack(">I", len(data)))
    for i in range(0, len(data), 65536):
        send_pty(c, 3, b"\x02" + data[i:i + 65536])
    send_pty(c, 3, b"\x03")


def notes(s):
    return [e.get("note") for e in s.log() if e.get("note")]


@pytest.mark.parametrize("mode,want", [
    (None, {"ok": True}),
    ("blob-reject disk full", {"ok": False, "error": "disk full"}),
])
def test_a_blob_is_noted_and_acked(standin, mode, want):
    s = standin()
    if mode:
        s.command(mode)
    with attach(s, {"kind": "pty", "sid": "b", "cols": 80, "rows": 24}) as c:
        read_pty(c)
        send_blob(c, b".tmp/2026-12-14/paste-1-ab.txt", b"x" * 70000)
        _, p = read_until_type(c, 19)
        assert json.loads(p) == want
    assert "blob .tmp/2026-12-14/paste-1-ab.txt 70000 bytes" in notes(s)


def test_held_acks_wait_for_release(standin):
    s = standin()
    s.command("blob-hold on")
    with attach(s, {"kind": "pty", "sid": "h", "cols": 80, "rows": 24}) as c:
        read_pty(c)
        send_blob(c, b"a", b"abc")
        # A keepalive answered after the blob shows the ack did not go out.
        send_pty(c, 21, struct.pack(">Q", 1))
        t, _ = read_until_type_any(c, (19, 22))
        assert t == 22
        s.command("blob-release")
        _, p = read_until_type(c, 19)
        assert json.loads(p) == {"ok": True}
    s.command("blob-hold off")


def read_until_type_any(c, wanted):
    while True:
        t, p = read_pty(c)
        if t in wanted:
            return t, p


@pytest.mark.parametrize("name,want,stored", [
    (b"uploads/2026-12-14/09-05-a.txt", {"ok": True}, True),
    (b"../x", {"ok": False, "error": "bad name"}, False),
])
def test_a_blob_lands_under_the_upload_root(standin, tmp_path, name, want, stored):
    root = tmp_path / "root"
    s = standin({"login": {"unknown_keys": "accept", "result": {"upload_root": str(root)}}})
    data = bytes(range(256)) * 300
    with attach(s, {"kind": "pty", "sid": "r", "cols": 80, "rows": 24}) as c:
        read_pty(c)
        send_blob(c, name, data)
        _, p = read_until_type(c, 19)
        assert json.loads(p) == want
    path = root / name.decode()
    assert path.exists() == stored
    if stored:
        assert path.read_bytes() == data
    assert not (tmp_path / "x").exists()
