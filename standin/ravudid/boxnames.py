"""box.name.set: the daemon storing a box's short name.

The scenario's "box_names" object (all optional):
  {"mode": "store",              "store": answer with the names as now stored;
                                 "unknown_verb": refuse as an older daemon;
                                 "refuse": refuse with `refusal`;
                                 "empty": answer with an empty object
   "default_name": "host1",      the box's name while no short name is set
   "aliases": ["a"],             reported with every stored name
   "refusal": "name taken"}
Stored names live as long as the stand-in: a short name replaces the
default name in the reply, and the empty short name clears it.
"""

import json
import threading

MODES = ("store", "unknown_verb", "refuse", "empty")


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Config:
    def __init__(self, obj):
        if not isinstance(obj, dict):
            raise ValueError("box_names must be an object")
        extra = sorted(set(obj) - {"mode", "default_name", "aliases", "refusal"})
        if extra:
            raise ValueError("box_names has unknown keys %s" % ", ".join(extra))
        self.enabled = bool(obj)
        self.mode = obj.get("mode", "store")
        if self.mode not in MODES:
            raise ValueError("box_names.mode must be one of %s" % ", ".join(MODES))
        self.default_name = obj.get("default_name", "")
        self.aliases = obj.get("aliases", [])
        if not isinstance(self.aliases, list) or not all(isinstance(a, str) for a in self.aliases):
            raise ValueError("box_names.aliases must be a list of names")
        self.refusal = obj.get("refusal", "name refused")
        self._lock = threading.Lock()
        self._short = ""

    def answer(self, request):
        """The reply text for one box.name.set request."""
        if self.mode == "unknown_verb":
            return _compact({"error": "unknown verb: box.name.set"})
        if self.mode == "refuse":
            return _compact({"error": self.refusal})
        if self.mode == "empty":
            return "{}"
        short = request.get("short_name") if isinstance(request.get("short_name"), str) else ""
        box_fp = request.get("box_fp") if isinstance(request.get("box_fp"), str) else ""
        with self._lock:
            self._short = short
            name = self._short or self.default_name
        return _compact({"box_fp": box_fp, "default_name": name, "short_name": short,
                         "broadcast_name": name, "aliases": self.aliases})
