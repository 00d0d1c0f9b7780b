"""The chat of a session's room: session.chat.send and session.chat.history.

session.chat.send {sid, text, paste} appends a message to the room of a
listed session: {seq (1, 2, … per session), at (Unix seconds now), device
("laptop", the stand-in's one device name), text, paste (only when true)},
acks it, and sends every open session.watch a "chat" event
{"sid", "event": "chat", "chat": message}. A text that is empty or longer
than 8192 bytes is refused as the daemon refuses it.

session.chat.history {sid, from_seq, max} answers {"messages": [...]}: the
messages whose seq is above from_seq, oldest first, the first `max` of them
when max is above 0 (else at most 100, the daemon's default page).

The command `push-chat SID DEVICE [--paste] TEXT…` is another device's line:
it joins SID's room as a sent one does, from DEVICE, and reaches every open
session.watch as a "chat" event.

The store's "chat" config seeds rooms: {"chat": {"w1": [message, ...]}}.
The command `chat-mode MODE` changes how both verbs answer from then on:
  ok            as above (the start)
  empty         history answers {} (neither messages nor an error)
  join-refused  both verbs are refused with "join refused"
  unknown-verb  both verbs are refused as a daemon that predates them
A sid the store does not list is refused with "session not found".
Scripted replies for these verbs win, as for every verb.
"""

import json
import threading
import time

from . import commands, sessions, watches

SEND = "session.chat.send"
HISTORY = "session.chat.history"
VERBS = (SEND, HISTORY)
MAX_TEXT = 8192
DEFAULT_PAGE = 100
MODES = ("ok", "empty", "join-refused", "unknown-verb")

_lock = threading.Lock()
_rooms = {}  # (id of the store, sid) -> [message]
_mode = ["ok"]


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _refusal(text):
    return _compact({"ok": False, "error": text})


def _seed(scenario, sid):
    """The messages the store's config seeds sid's room with."""
    entry = scenario.control.get(sessions.KEY)
    try:
        config = json.loads(entry.reply) if entry is not None and entry.reply else {}
    except ValueError:
        config = {}
    rooms = config.get("chat", {}) if isinstance(config, dict) else {}
    seeded = rooms.get(sid, []) if isinstance(rooms, dict) else []
    return [dict(m) for m in seeded if isinstance(m, dict)]


def _room(scenario, store, sid):
    """The messages of sid's room, seeded from the store's config once."""
    key = (id(store), sid)
    room = _rooms.get(key)
    if room is None:
        room = _seed(scenario, sid)
        _rooms[key] = room
    return room


def answer(conn, verb, decoded):
    """The reply text, or None when the scenario serves no sessions."""
    store = sessions.store_for(conn.scenario)
    if store is None:
        return None
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    request = payload if isinstance(payload, dict) else {}
    mode = _mode[0]
    if mode == "join-refused":
        return _refusal("join refused")
    if mode == "unknown-verb":
        return conn.scenario.unknown_verb_reply(verb)
    sid = request.get("sid")
    with store.lock:
        listed = store._find(sid) is not None
    if not listed:
        return _refusal(sessions.NOT_FOUND)
    if verb == HISTORY:
        if mode == "empty":
            return "{}"
        return _history(conn.scenario, store, sid, request)
    return _send(conn, store, sid, request)


def _history(scenario, store, sid, request):
    try:
        after = int(request.get("from_seq", 0))
        most = int(request.get("max", 0))
    except (TypeError, ValueError):
        return _refusal("from_seq and max are numbers")
    with _lock:
        picked = [dict(m) for m in _room(scenario, store, sid) if int(m.get("seq", 0)) > after]
    return _compact({"messages": picked[:most if most > 0 else DEFAULT_PAGE]})


def _send(conn, store, sid, request):
    text = request.get("text", "")
    if not isinstance(text, str) or not text:
        return _refusal("proto: session.chat.send: text is empty")
    size = len(text.encode("utf-8"))
    if size > MAX_TEXT:
        return _refusal("proto: session.chat.send: text exceeds %d bytes (%d)" % (MAX_TEXT, size))
    message = _append(conn.scenario, store, sid, sessions.DEFAULT_DEVICE, text, request.get("paste") is True)
    conn.note("chat %s seq %d" % (sid, message["seq"]))
    _push({"sid": sid, "event": "chat", "chat": message})
    return _compact({"ok": True})


def _append(scenario, store, sid, device, text, paste):
    """A line joins sid's room; the message as sent to the watches."""
    with _lock:
        room = _room(scenario, store, sid)
        seq = max([int(m.get("seq", 0)) for m in room] + [0]) + 1
        message = {"seq": seq, "at": int(time.time()), "device": device, "text": text}
        if paste:
            message["paste"] = True
        room.append(message)
    return message


def _push(event):
    """Sends the event to every open watch; a watch that is gone is skipped."""
    for watcher in watches.open_watches():
        try:
            watches.send(watcher, event)
        except OSError:
            pass


@commands.command("chat-mode")
def _chat_mode(channel, args):
    if len(args) != 1 or args[0] not in MODES:
        raise commands.CommandError("chat-mode takes one of: %s" % " ".join(MODES))
    _mode[0] = args[0]


@commands.command("push-chat")
def _push_chat(channel, args):
    paste = len(args) > 2 and args[2] == "--paste"
    words = args[3:] if paste else args[2:]
    if len(args) < 2 or not words:
        raise commands.CommandError("push-chat takes a sid, a device, maybe --paste, and a text")
    store = sessions.store_for(channel.server.scenario)
    if store is None:
        raise commands.CommandError("the scenario serves no sessions")
    message = _append(channel.server.scenario, store, args[0], args[1], " ".join(words), paste)
    _push({"sid": args[0], "event": "chat", "chat": message})
