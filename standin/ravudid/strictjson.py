"""The daemon's strict reading of the JSON the client writes.

The client's encoder only ever writes well-formed UTF-8 JSON objects with the
declared member names, each once, with values of the declared types. The
stand-in therefore refuses anything else, so that a client mistake shows up as
an error in the frame log instead of being smoothed over:
  - bytes that are not UTF-8, text that is not JSON, NaN or Infinity;
  - a repeated member, or a string holding a lone surrogate escape;
  - (for records) a member that is not declared, under its exact name,
    or a value of the wrong type or range.
A JSON null is taken as an absent member, as the client's reader does.
"""

import json
import re

_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


class DecodeError(Exception):
    """The payload is not JSON the client's encoder could have written."""


def _pairs(pairs):
    seen = set()
    for key, _ in pairs:
        if key in seen:
            raise DecodeError("repeated member %s" % json.dumps(key))
        seen.add(key)
    return dict(pairs)


def _refuse_constant(name):
    raise DecodeError("%s is not JSON" % name)


def _check_strings(value):
    if isinstance(value, str):
        if _LONE_SURROGATE.search(value):
            raise DecodeError("string holds a lone surrogate escape")
    elif isinstance(value, dict):
        for key, item in value.items():
            _check_strings(key)
            _check_strings(item)
    elif isinstance(value, list):
        for item in value:
            _check_strings(item)


def decode(payload):
    """Decodes one JSON value from bytes; raises DecodeError."""
    try:
        text = payload.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise DecodeError("not UTF-8: %s" % exc) from None
    try:
        value = json.loads(text, object_pairs_hook=_pairs, parse_constant=_refuse_constant)
    except json.JSONDecodeError as exc:
        raise DecodeError("not JSON: %s" % exc) from None
    except RecursionError:
        raise DecodeError("nested too deeply") from None
    _check_strings(value)
    return value


def _mend(value):
    if isinstance(value, str):
        return _LONE_SURROGATE.sub("\ufffd", value)
    if isinstance(value, dict):
        return {_mend(k): _mend(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_mend(v) for v in value]
    return value


def loose(payload):
    """Decodes JSON as leniently as the log can show it.

    Repeated members keep the last; lone surrogates become U+FFFD.
    """
    try:
        return _mend(json.loads(payload.decode("utf-8"), parse_constant=_refuse_constant))
    except (UnicodeDecodeError, json.JSONDecodeError, RecursionError) as exc:
        raise DecodeError(str(exc)) from None


# Member types of records. Each checker returns the value or raises DecodeError.

def text(name, value):
    if not isinstance(value, str):
        raise DecodeError("%s: want a string, got %s" % (name, json.dumps(value)))
    return value


def boolean(name, value):
    if not isinstance(value, bool):
        raise DecodeError("%s: want true or false, got %s" % (name, json.dumps(value)))
    return value


def integer(lo, hi):
    def check(name, value):
        # bool is an int in Python; a fraction or exponent form is a float.
        if isinstance(value, bool) or not isinstance(value, int):
            raise DecodeError("%s: want an integer, got %s" % (name, json.dumps(value)))
        if value < lo or value > hi:
            raise DecodeError("%s: %d is out of range [%d, %d]" % (name, value, lo, hi))
        return value
    return check


def text_list(name, value):
    if not isinstance(value, list):
        raise DecodeError("%s: want a list of strings, got %s" % (name, json.dumps(value)))
    for i, item in enumerate(value):
        text("%s[%d]" % (name, i), item)
    return value


def raw(name, value):
    return value


UINT8 = integer(0, 0xFF)
UINT16 = integer(0, 0xFFFF)
INT64 = integer(-(1 << 63), (1 << 63) - 1)
UINT64 = integer(0, (1 << 64) - 1)


def record(value, members, what):
    """Checks a decoded object against `members` (name -> checker).

    Returns a dict holding only the members present and not null.
    """
    if not isinstance(value, dict):
        raise DecodeError("%s is not a JSON object" % what)
    out = {}
    for name, item in value.items():
        check = members.get(name)
        if check is None:
            raise DecodeError("%s has unknown member %s" % (what, json.dumps(name)))
        if item is None:
            continue
        out[name] = check(name, item)
    return out


def for_log(payload):
    """The payload decoded loosely for the frame log, or None when it is not JSON."""
    try:
        return loose(payload)
    except DecodeError:
        return None
