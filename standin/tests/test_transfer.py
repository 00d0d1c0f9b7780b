"""upload and download streams."""

import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import time


def tframe(c, sub, body=b""):
    c.send_frame(bytes([sub]) + body)


def read_t(c):
    p = c.read_frame()
    return p[0], p[1:]


def test_upload_resumes_at_the_scenario_offset(standin):
    s = standin({"upload": {"resume_offset": 4}})
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, b'{"upload_id":"u1","dest":"/tmp/x","total_size":10,"resume":true}')
        assert read_t(c) == (2, struct.pack(">q", 4))
        tframe(c, 3, b"456789")
        tframe(c, 4)
        sub, body = read_t(c)
        assert sub == 5 and json.loads(body) == {"ok": True}
    assert "upload u1 received 6 bytes from offset 4" in [e.get("note") for e in s.log()]


def test_upload_refusal(standin):
    s = standin({"upload": {"refuse": "no room"}})
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, b'{"upload_id":"u1","dest":"/x","total_size":1}')
        assert read_t(c) == (5, b'{"ok":false,"error":"no room"}')


def test_download_from_an_offset(standin):
    s = standin({"download": {"files": {"/srv/f.txt": {"data": "0123456789", "mtime": 5}}, "skipped": 2}})
    with s.connect() as c:
        c.send_json('{"kind":"download"}')
        tframe(c, 16, b'{"path":"/srv/f.txt"}')
        sub, meta = read_t(c)
        assert sub == 17 and json.loads(meta) == {"kind": "file", "name": "f.txt", "size": 10, "mtime": 5}
        tframe(c, 18, struct.pack(">q", 6))
        assert read_t(c) == (3, b"6789")
        assert read_t(c) == (4, b"")
        assert read_t(c) == (20, b'{"ok":true,"skipped":2}')


def _upload_stream(s, init, data, offset_wanted=None):
    """One upload stream: init, the offset, data from it, end; the answers."""
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, json.dumps(init).encode())
        sub, body = read_t(c)
        if sub != 2:
            return sub, body, None
        (offset,) = struct.unpack(">q", body)
        if offset_wanted is not None:
            assert offset == offset_wanted
        tframe(c, 3, data[offset:])
        tframe(c, 4)
        return sub, offset, read_t(c)


def notes(s):
    return [e.get("note") for e in s.log() if e.get("note")]


def test_resume_answers_what_is_held_across_streams_and_the_ack_writes_the_file(standin, tmp_path):
    root = tmp_path / "root"
    s = standin({"login": {"result": {"upload_root": str(root)}},
                 "upload": {"resume": True, "close_after": {"bytes": 4, "streams": [1]}}})
    init = {"upload_id": "id1", "dest": "uploads/d/a.txt", "total_size": 10, "resume": True}
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, json.dumps(init).encode())
        assert read_t(c) == (2, struct.pack(">q", 0))
        tframe(c, 3, b"0123")
        assert c.closed_by_peer()
    assert "upload stream 1 closed after 4 bytes" in notes(s)
    _, offset, ack = _upload_stream(s, init, b"0123456789", offset_wanted=4)
    assert ack == (5, b'{"ok":true}')
    assert (root / "uploads/d/a.txt").read_bytes() == b"0123456789"
    assert "upload id1 offset 4" in notes(s)
    assert "upload stream 2: id id1 dest uploads/d/a.txt" in notes(s)


def test_busy_past_the_size_and_a_wrong_sub_type(standin):
    init = {"upload_id": "id", "dest": "x", "total_size": 3, "resume": True}
    s = standin({"upload": {"busy": 2}})
    for _ in range(2):
        assert _upload_stream(s, init, b"abc")[:2] == (5, b'{"ok":false,"error":"upload busy"}')
    assert _upload_stream(s, init, b"abc")[2] == (5, b'{"ok":true}')
    s = standin({"upload": {"offset_past_size": True}})
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, json.dumps(init).encode())
        assert read_t(c) == (2, struct.pack(">q", 4))
    s = standin({"upload": {"wrong_sub": 7}})
    assert _upload_stream(s, init, b"abc")[:2] == (7, b"")


def test_an_archive_is_unpacked_under_the_root_or_refused_by_an_old_daemon(standin, tmp_path):
    import io
    import tarfile
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        info = tarfile.TarInfo("proj/a.txt")
        info.size = 5
        t.addfile(info, io.BytesIO(b"alpha"))
    data = buf.getvalue()
    init = {"upload_id": "ar", "dest": "uploads/d/proj-1/", "total_size": len(data), "archive": True}
    root = tmp_path / "root"
    s = standin({"login": {"result": {"upload_root": str(root)}}})
    assert _upload_stream(s, init, data)[2] == (5, b'{"ok":true}')
    assert (root / "uploads/d/proj-1/proj/a.txt").read_bytes() == b"alpha"
    s = standin({"upload": {"old_archive": True}})
    assert _upload_stream(s, init, data)[:2] == (5, b'{"ok":false,"error":"rejected dest"}')


def test_a_stalled_stream_keeps_what_arrived_until_the_client_goes(standin):
    s = standin({"upload": {"resume": True, "stall_after": {"bytes": 2, "streams": [1]}}})
    init = {"upload_id": "st", "dest": "x", "total_size": 6, "resume": True}
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, json.dumps(init).encode())
        read_t(c)
        tframe(c, 3, b"ab")
        end = time.monotonic() + 20
        while "upload stream 1 stalled after 2 bytes" not in notes(s):
            assert time.monotonic() < end
            time.sleep(0.01)
    assert _upload_stream(s, init, b"abcdef", offset_wanted=2)[2] == (5, b'{"ok":true}')


def _download_stream(s, path, offset):
    """One download stream from offset: the meta and every later frame until the ack or the close."""
    frames = []
    with s.connect() as c:
        c.send_json('{"kind":"download"}')
        tframe(c, 16, json.dumps({"path": path}).encode())
        sub, meta = read_t(c)
        assert sub == 17
        tframe(c, 18, struct.pack(">q", offset))
        try:
            while True:
                sub, body = read_t(c)
                frames.append((sub, body))
                if sub == 20:
                    break
        except (EOFError, ConnectionError, struct.error, ValueError):
            pass
    return json.loads(meta), frames


def test_a_scenario_folder_is_served_with_real_sizes_offsets_faults_and_folders(standin, tmp_path):
    import io
    import tarfile
    root = tmp_path / "remote"
    (root / "d").mkdir(parents=True)
    blob = bytes(range(256)) * 1024
    (root / "f.bin").write_bytes(blob)
    (root / "d" / "a.txt").write_text("alpha")
    s = standin({"download": {"root": str(root), "close_after": {"bytes": 65536, "streams": [1]}}})
    meta, frames = _download_stream(s, "f.bin", 0)
    assert meta == {"kind": "file", "name": "f.bin", "size": len(blob), "mtime": (root / "f.bin").stat().st_mtime_ns}
    assert b"".join(b for sub, b in frames if sub == 3) == blob[:65536]
    meta, frames = _download_stream(s, "f.bin", 1000)
    assert b"".join(b for sub, b in frames if sub == 3) == blob[1000:]
    assert frames[-1] == (20, b'{"ok":true}')
    meta, frames = _download_stream(s, "d", 0)
    assert meta["kind"] == "dir" and meta["name"] == "d"
    with tarfile.open(fileobj=io.BytesIO(b"".join(b for sub, b in frames if sub == 3))) as t:
        assert t.extractfile("d/a.txt").read() == b"alpha"
    s = standin({"download": {"root": str(root), "ignore_offset": True, "members": ["../x"]}})
    _, frames = _download_stream(s, "f.bin", 1000)
    assert b"".join(b for sub, b in frames if sub == 3) == blob
    _, frames = _download_stream(s, "d", 0)
    with tarfile.open(fileobj=io.BytesIO(b"".join(b for sub, b in frames if sub == 3))) as t:
        assert t.getnames() == ["../x"]


def test_a_release_at_the_received_note_sends_the_held_final_ack(standin, tmp_path):
    # Storing a big upload takes a while: the note a test releases the hold
    # at comes only once the final ack waits on it.
    s = standin({"login": {"result": {"upload_root": str(tmp_path / "root")}}})
    s.command("blob-hold on")
    data = b"b" * (48 << 20)
    init = {"upload_id": "big1", "dest": "uploads/big.bin", "total_size": len(data)}
    with s.connect() as c:
        c.send_json('{"kind":"upload"}')
        tframe(c, 1, json.dumps(init).encode())
        assert read_t(c) == (2, struct.pack(">q", 0))
        for at in range(0, len(data), 1 << 20):
            tframe(c, 3, data[at:at + (1 << 20)])
        tframe(c, 4)
        deadline = time.time() + 30
        while not any(n.startswith("upload big1 received") for n in notes(s)):
            assert time.time() < deadline, notes(s)
            time.sleep(0.005)
        s.command("blob-release")
        sub, body = read_t(c)
        assert sub == 5 and json.loads(body) == {"ok": True}
    s.command("blob-hold off")


# A client that streams an upload as fast as the socket takes it and says how
# far it got, until it is killed. Its send buffer is deep, so that much of
# what it sent is still on the way when it dies.
_KILLED_CLIENT = r'''
import json, os, socket, struct, sys
path, upload_id, dest, source = sys.argv[1:5]
data = open(source, "rb").read()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
for opt in (getattr(socket, "SO_SNDBUFFORCE", 32), socket.SO_SNDBUF):
    try:
        s.setsockopt(socket.SOL_SOCKET, opt, 8 << 20)
        break
    except OSError:
        pass
s.connect(path)
def frame(p):
    s.sendall(struct.pack(">I", len(p)) + p)
def exact(n):
    b = b""
    while len(b) < n:
        b += s.recv(n - len(b))
    return b
frame(b'{"kind":"upload"}')
frame(b"\x01" + json.dumps({"upload_id": upload_id, "dest": dest, "total_size": len(data),
                            "resume": True}).encode())
reply = exact(struct.unpack(">I", exact(4))[0])
(offset,) = struct.unpack(">q", reply[1:])
for at in range(offset, len(data), 65536):
    frame(b"\x03" + data[at:at + 65536])
    sys.stdout.write("sent %d\n" % (at + 65536 - offset))
    sys.stdout.flush()
sys.stdout.write("all\n")
sys.stdout.flush()
s.recv(1)
'''


def test_a_resume_after_the_client_was_killed_lands_whole(standin, tmp_path):
    # The daemon takes one writer per upload: what the killed client's
    # stream still had on the way never lands in the resumed upload.
    root = tmp_path / "root"
    s = standin({"login": {"result": {"upload_root": str(root)}}, "upload": {"resume": True}})
    source = tmp_path / "source"
    data = os.urandom(6 << 20)
    source.write_bytes(data)
    for n in range(5):
        upload_id, dest = "k%d" % n, "uploads/k%d.bin" % n
        client = subprocess.Popen([sys.executable, "-c", _KILLED_CLIENT, s.socket_path, upload_id, dest,
                                   str(source)], stdout=subprocess.PIPE)
        # Killed once a good part is on its way, not all of it sent.
        for line in client.stdout:
            if line.startswith(b"all") or int(line.split()[1]) >= (1 << 20):
                break
        client.send_signal(signal.SIGKILL)
        client.wait()
        client.stdout.close()
        init = {"upload_id": upload_id, "dest": dest, "total_size": len(data), "resume": True}
        _, offset, ack = _upload_stream(s, init, data)
        assert ack == (5, b'{"ok":true}'), (n, offset, ack)
        got = (root / dest).read_bytes()
        assert hashlib.sha256(got).hexdigest() == hashlib.sha256(data).hexdigest(), (n, offset, len(got))
