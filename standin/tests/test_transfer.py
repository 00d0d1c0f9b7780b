"""upload and download streams."""

import json
import struct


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
