"""The frame log's quick form of a frame's line against its general form."""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ravudid import framelog  # noqa: E402

LIMIT = framelog.RAW_LIMIT

PAYLOADS = [
    b"",
    b"\x11x",
    b"\x01plain text",
    bytes(range(0x20)) + b"\x7f",  # every control character
    b'\x10"quoted" \\ back\\slash /',
    "\x11é ✓ 😀 \u2028 \u2029 \ufeff".encode("utf-8"),
    b"\x11\xff\xfe not UTF-8",
    b"\x11" + b"\xed\xa0\x80",  # an encoded surrogate is not UTF-8
    b"a" * LIMIT,
    b"a" * (LIMIT + 1),
    b"a" * (LIMIT - 1) + "é".encode("utf-8"),  # cut inside a character: base64
    b"\x11" + "\u00e9".encode("utf-8") * LIMIT,
]


@pytest.fixture
def fixed_time(monkeypatch):
    monkeypatch.setattr(framelog.time, "time", lambda: 1797503538.2063205)


@pytest.mark.parametrize("payload", PAYLOADS, ids=range(len(PAYLOADS)))
@pytest.mark.parametrize("direction,kind", [("in", "frame"), ("out", "frame"), ("out", "event")])
def test_frame_line_is_the_general_line(fixed_time, payload, direction, kind):
    quick = framelog._frame_line(7, kind, direction, payload)
    assert quick == framelog._line(7, kind, direction, payload)
    assert json.loads(quick)["len"] == len(payload)


def test_the_log_file_takes_both_forms(tmp_path, fixed_time):
    path = tmp_path / "frames.log"
    log = framelog.FrameLog(str(path))
    log.write(3, "frame", "out", payload=b"\x11x")
    log.write(3, "note", note="closed")
    log.write(3, "init", "in", payload=b"{}", decoded={})
    log.close()
    lines = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
    assert lines == [
        {"t": 1797503538.2063205, "conn": 3, "dir": "out", "kind": "frame", "len": 2, "raw": "\x11x"},
        {"t": 1797503538.2063205, "conn": 3, "kind": "note", "note": "closed"},
        {"t": 1797503538.2063205, "conn": 3, "dir": "in", "kind": "init", "len": 2, "raw": "{}", "json": {}},
    ]
