"""Control streams: requests and replies in control envelopes (envelopes.py).

A control stream carries requests one after another. Each is answered from
the scenario with one frame of the request's verb and id; a verb the
scenario does not list is refused with an `error` beginning "unknown verb".
A streaming verb's event frames follow its reply. Events carry no id.
"""

import time

from . import acp, devices, execverb, frames, harnesses, messages, notices, notify, ptysession, sessions, strictjson, takes, \
    watches
from .envelopes import decode, send
from . import room  # the room's join and take requests
from . import screen  # session.screen
from . import attention_signal as signal_verb  # session.signal
from . import chat  # session.chat.send, session.chat.history
from . import sync  # session.sync

DETACH_VERB = "session.detach"


def _answer(conn, verb, req_id, decoded=None):
    scenario = conn.scenario
    faults = scenario.faults
    if faults.silent or verb in faults.silent_verbs:
        return
    entry = scenario.control.get(verb)
    if faults.oversized_header:
        conn.log.write(conn.number, "frame", "out", length=frames.MAX_FRAME + 1,
                       note="header alone, announcing MaxFrame+1 bytes")
        conn.send(frames.oversized_header())
        return
    if entry is None and verb == "box.name.set" and scenario.box_names.enabled:
        payload = decoded.get("payload") if isinstance(decoded, dict) else None
        send(conn, "control", verb, req_id, scenario.box_names.answer(payload if isinstance(payload, dict) else {}))
        return
    if entry is None and verb == DETACH_VERB:
        # The release of an older daemon: the request itself is the log entry.
        send(conn, "control", verb, req_id, '{"ok":true}')
        return
    if entry is None and verb in takes.VERBS and takes.serves(conn):
        reply = takes.answer(conn, verb, decoded)
        if reply is not None:  # None: the taker left
            send(conn, "control", verb, req_id, reply)
        return
    if entry is None and verb == screen.VERB:
        screen.serve(conn, req_id, decoded)
        return
    if entry is None and verb == signal_verb.VERB:
        reply = signal_verb.answer(conn, decoded)
        if reply is not None:
            send(conn, "control", verb, req_id, reply)
            return
    if entry is None and verb in chat.VERBS:
        reply = chat.answer(conn, verb, decoded)
        if reply is not None:
            send(conn, "control", verb, req_id, reply)
            return
    if entry is None and verb == sync.VERB:
        sync.serve(conn, req_id, decoded)
        return
    if entry is None and verb == "exec":
        execverb.serve(conn, req_id, decoded)
        return
    if entry is None and verb in room.VERBS:
        send(conn, "control", verb, req_id, room.answer(conn, verb, decoded))
        return
    if entry is None and verb == "message.send" and acp.takes_send(conn, decoded):
        send(conn, "control", verb, req_id, acp.answer_send(conn, decoded))
        return
    if entry is None and verb in messages.VERBS:
        reply = messages.answer(conn, verb, decoded)
        if reply is messages.NO_REPLY:
            return
        if reply is not None:
            messages.acknowledge(conn, verb, reply, lambda: send(conn, "control", verb, req_id, reply), decoded)
            return
    if entry is None and verb in devices.VERBS:
        send(conn, "control", verb, req_id, devices.answer(conn, verb, decoded))
        return
    if entry is None and verb == "session.follow" and sessions.follow(conn, req_id, decoded):
        return
    if entry is None and notify.serve(conn, verb, req_id, decoded):
        return
    if entry is None and harnesses.serve(conn, verb, req_id, decoded):
        return
    if entry is None:
        reply = sessions.answer(conn, verb, decoded)
        if reply is not None and verb == "session.list":
            reply = ptysession.merge_listing(reply)
        if reply is None:
            send(conn, "control", verb, req_id, scenario.unknown_verb_reply(verb))
        else:
            watches.acknowledge(conn, verb, reply, lambda: send(conn, "control", verb, req_id, reply))
        return
    if entry.delay_ms > 0:
        conn.note("answer to %s delayed by %d ms" % (verb, entry.delay_ms))
        time.sleep(entry.delay_ms / 1000.0)
    if entry.reply is not None:
        reply = ptysession.merge_listing(entry.reply) if verb == "session.list" else entry.reply
        if verb == notices.VERB:
            acp.subscribed(conn, decoded, reply)  # before the ack: no turn's notice can miss it
        send(conn, "control", verb, req_id, reply)
        notices.replied(conn, verb, reply, decoded)
    for event in entry.events:
        send(conn, "event", event.verb, req_id if event.with_id else 0, event.payload)


def serve(conn):
    """Answers requests until the client closes the stream or breaks the protocol."""
    try:
        _serve(conn)
    finally:
        watches.stream_over(conn)
        notices.stream_over(conn)
        acp.unsubscribed(conn)
        messages.stream_over(conn)


def _serve(conn):
    while True:
        try:
            payload = conn.reader.read_frame(frames.MAX_FRAME)
        except frames.EndOfStream:
            conn.note("closed by the client")
            return
        except frames.FrameTooLarge as exc:
            # The payload is not read; the stream is out of step from here on.
            conn.log.write(conn.number, "frame", "in", length=exc.length, error=str(exc))
            return
        try:
            decoded, verb, req_id = decode(payload)
        except strictjson.DecodeError as exc:
            conn.log.write(conn.number, "control", "in", payload=payload,
                           decoded=strictjson.for_log(payload), error=str(exc))
            return
        conn.log.write(conn.number, "control", "in", payload=payload, decoded=decoded,
                       verb=verb, req_id=req_id)
        _answer(conn, verb, req_id, decoded)
