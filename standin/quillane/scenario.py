"""The scenario file ($QUILLANE_STANDIN_SCENARIO) that every command of the
stand-in reads its script from."""

import json
import os


def path():
    """The scenario's path; empty when none is set."""
    return os.environ.get("QUILLANE_STANDIN_SCENARIO", "")


def load():
    """The whole scenario; {} without one."""
    p = path()
    if not p:
        return {}
    with open(p, encoding="utf-8") as f:
        return json.load(f) or {}


def member(name):
    """One member of the scenario; {} when it is missing or null."""
    return load().get(name) or {}


def beside(p):
    """A path the scenario names: a relative one is taken from the
    scenario's folder."""
    if os.path.isabs(p):
        return p
    return os.path.join(os.path.dirname(os.path.abspath(path())), p)
