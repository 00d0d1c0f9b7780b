"""The init line: the first frame of every stream after the login.

It says what the stream is for (its kind) and carries the kind's settings.
The daemon decodes it strictly (see strictjson) and validates it with the
same rules, in the same order and with the same texts as the client's own
check, so that a line the client would refuse is refused here too. A refused
line closes the stream; the reason goes to the frame log.
"""

import re

from . import harnessref, strictjson
from .goquote import quote

KINDS = ("pty", "harness", "ext", "upload", "control", "download")

MEMBERS = {
    "kind": strictjson.text,
    "sid": strictjson.text,
    "cols": strictjson.UINT16,
    "rows": strictjson.UINT16,
    "from_offset": strictjson.INT64,
    "demote_in_place": strictjson.boolean,
    "pane_role": strictjson.boolean,
    "ext": strictjson.text,
    "op": strictjson.text,
    "action": strictjson.text,
    "args": strictjson.text_list,
    "harness": strictjson.text,
    "view": strictjson.boolean,
    "reattach_screens": strictjson.UINT8,
    "client_id": strictjson.text,
    "auto_write": strictjson.boolean,
    "away": strictjson.boolean,
    "hop_view": strictjson.text,
}

SESSION_FIELDS = ("sid", "cols", "rows", "from_offset", "demote_in_place", "pane_role",
                  "reattach_screens", "away", "hop_view", "client_id", "auto_write")
HARNESS_FIELDS = ("harness", "view")
EXT_FIELDS = ("ext", "op", "action", "args")

INVALID = "protocol: invalid init-line"
MAX_EXT_NAME = 64
MAX_EXT_ARGS = 32
MAX_EXT_ARG = 4096
MAX_HOP_VIEW = 64

_EXT_NAME = re.compile(r"[a-z][a-z0-9-]*")
_HOP_VIEW = re.compile(r"[0-9a-z-]+")
_CLIENT_ID = re.compile(r"[0-9a-z-]{8,64}")


class InitLineError(Exception):
    """The line is refused; str() is the client's text for it."""


def decode(payload):
    """Returns (the JSON as decoded, a dict of the members present and not null).

    Raises strictjson.DecodeError for JSON the client could not have written.
    """
    value = strictjson.decode(payload)
    return value, strictjson.record(value, MEMBERS, "init line")


def _is_set(line, name):
    # The list of ext args counts as set when present at all, even empty.
    if name == "args":
        return "args" in line
    return bool(line.get(name))


def _any_set(line, names):
    return any(_is_set(line, n) for n in names)


def _fail(detail):
    raise InitLineError("%s: %s" % (INVALID, detail))


def valid_ext_name(name):
    return len(name.encode("utf-8")) <= MAX_EXT_NAME and bool(_EXT_NAME.fullmatch(name))


def _validate_pty(line):
    if not line.get("sid"):
        _fail("pty requires sid")
    if line.get("from_offset", 0) < 0:
        _fail("negative from_offset")
    screens = line.get("reattach_screens", 0)
    if screens not in (0, 2, 5):
        _fail("reattach_screens %d is not 0, %d or %d" % (screens, 2, 5))
    hop = line.get("hop_view", "")
    if hop and (len(hop) > MAX_HOP_VIEW or not _HOP_VIEW.fullmatch(hop)):
        _fail("hop_view %s is not [0-9a-z-]{1,%d}" % (quote(hop), MAX_HOP_VIEW))
    client_id = line.get("client_id", "")
    if client_id and not _CLIENT_ID.fullmatch(client_id):
        _fail("client_id %s" % quote(client_id))


def _validate_harness(line):
    if _any_set(line, EXT_FIELDS):
        _fail("harness carries no ext fields")
    if _any_set(line, ("sid", "demote_in_place", "pane_role")):
        _fail("harness carries no sid, demote_in_place or pane_role")
    if _any_set(line, ("reattach_screens", "away", "hop_view")):
        _fail("harness carries no reattach_screens, away or hop_view")
    if _any_set(line, ("client_id", "auto_write")):
        _fail("harness carries no client_id or auto_write")
    if line.get("from_offset", 0) < 0:
        _fail("negative from_offset")
    err = harnessref.parse(line.get("harness", ""))
    if err:
        _fail(err)


def _arg_ok(arg):
    try:
        raw = arg.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return len(raw) <= MAX_EXT_ARG and b"\x00" not in raw


def _validate_ext(line):
    if _any_set(line, SESSION_FIELDS):
        _fail("ext carries no session fields")
    name = line.get("ext", "")
    if not valid_ext_name(name):
        _fail("ext %s is not an extension name" % quote(name))
    op = line.get("op", "")
    action = line.get("action", "")
    if op == "stream":
        if action or "args" in line:
            _fail("an ext stream carries no action or args")
    elif op == "call":
        if not valid_ext_name(action):
            _fail("an ext call needs an action name, not %s" % quote(action))
    else:
        _fail("ext op %s is not stream or call" % quote(op))
    args = line.get("args") or []
    if len(args) > MAX_EXT_ARGS:
        _fail("%d ext args, at most %d" % (len(args), MAX_EXT_ARGS))
    for i, arg in enumerate(args):
        if not _arg_ok(arg):
            _fail("ext arg %d is over %d bytes, not UTF-8 or holds a NUL" % (i, MAX_EXT_ARG))


def validate(line):
    """Raises InitLineError when the client's check would refuse the line.

    The first failing rule decides the message.
    """
    kind = line.get("kind", "")
    if kind == "harness":
        _validate_harness(line)
        return
    if _any_set(line, HARNESS_FIELDS):
        _fail("%s carries no harness fields" % kind)
    if kind == "ext":
        _validate_ext(line)
        return
    if _any_set(line, EXT_FIELDS):
        _fail("%s carries no ext fields" % kind)
    if kind == "pty":
        _validate_pty(line)
        return
    if kind in ("upload", "control", "download"):
        if _any_set(line, SESSION_FIELDS):
            _fail("%s carries no session fields" % kind)
        return
    _fail("unknown kind %s" % quote(kind))
