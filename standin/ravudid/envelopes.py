"""Control envelopes, as one base frame each: their reading and writing.

An envelope is one JSON object in one base frame: `verb` (never empty), `id`
(left out when 0) and `payload` (the record, left out when there is none).
Every part that answers on a control stream sends through here (control.py
reads the requests), so that none of them needs the control dispatch above it.
"""

import json

from . import frames, strictjson

EMPTY_VERB = "protocol: control frame has empty verb"

MEMBERS = {"verb": strictjson.text, "id": strictjson.UINT64, "payload": strictjson.raw}


def decode(payload):
    """Returns (envelope as decoded, verb, id); raises strictjson.DecodeError."""
    value = strictjson.decode(payload)
    env = strictjson.record(value, MEMBERS, "control envelope")
    verb = env.get("verb", "")
    if not verb:
        raise strictjson.DecodeError(EMPTY_VERB)
    return value, verb, env.get("id", 0)


def encode(verb, req_id, payload_text):
    """The envelope's bytes; payload_text is inserted verbatim (None: no payload)."""
    parts = ['{"verb":', json.dumps(verb, ensure_ascii=False)]
    if req_id:
        parts.append(',"id":%d' % req_id)
    if payload_text is not None:
        parts.append(',"payload":')
        parts.append(payload_text)
    parts.append("}")
    return "".join(parts).encode("utf-8")


def send(conn, kind, verb, req_id, payload_text):
    """Sends one envelope and logs it as `kind` ("control" or "event")."""
    body = encode(verb, req_id, payload_text)
    frame = frames.encode_frame(body)
    conn.log.write(conn.number, kind, "out", payload=body, decoded=strictjson.for_log(body),
                   verb=verb, req_id=req_id)
    conn.send(frame)
