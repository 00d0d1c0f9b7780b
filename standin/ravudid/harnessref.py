"""Harness references, `<project>/<name>`, as a harness init line names them.

The project is a project id (a date written year-month-day, a dash and a
slug); the name is 1 to 64 bytes. parse() returns the error text the client's
own check gives, or None for a valid reference.
"""

import re

from .goquote import quote

_PROJECT = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}-[a-z0-9][a-z0-9-]{0,79}")
_NAME = re.compile(r"[a-z0-9][a-z0-9._-]{0,63}")
MAX_NAME = 64

EMPTY_PART = "protocol: harness reference has an empty part"
BAD_BYTE = "protocol: harness reference has a control or non-ASCII byte"


def _byte_check(raw):
    if not raw:
        return EMPTY_PART
    for i, b in enumerate(raw):
        if b < 0x20 or b > 0x7E:
            return "%s: 0x%02x at index %d" % (BAD_BYTE, b, i)
    return None


def validate_project(text):
    """Error text for a bad project id, or None."""
    err = _byte_check(text.encode("utf-8"))
    if err:
        return err
    if text.lower() != text:
        return "protocol: harness project id holds upper case: %s" % quote(text)
    if not _PROJECT.fullmatch(text):
        return "protocol: invalid harness project id: %s" % quote(text)
    return None


def parse(text):
    """Error text for a bad harness reference, or None."""
    err = _byte_check(text.encode("utf-8"))
    if err:
        return err
    if text.count("/") != 1:
        return "protocol: harness reference needs exactly one /: %s" % quote(text)
    project, name = text.split("/")
    if not project or not name:
        return "%s: %s" % (EMPTY_PART, quote(text))
    if ".." in text:
        return "protocol: harness reference holds ..: %s" % quote(text)
    err = validate_project(project)
    if err:
        return err
    if len(name) > MAX_NAME:
        return "protocol: harness name is too long: %d bytes exceeds %d" % (len(name), MAX_NAME)
    if not _NAME.fullmatch(name):
        return "protocol: invalid harness name: %s" % quote(name)
    return None
