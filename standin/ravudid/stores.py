"""One in-memory store per scenario, for the verbs a control entry turns on.

The store is made on first use from the entry's reply (None when it has
none) and the scenario, and lives as long as the process."""

import json
import threading


class PerScenario:
    """The stores of one control entry `key`; `make(reply, scenario)` makes one."""

    def __init__(self, key, make):
        self._key = key
        self._make = make
        self._stores = {}
        self._lock = threading.Lock()

    def get(self, scenario):
        """The scenario's store, or None when it has no such control entry."""
        entry = scenario.control.get(self._key)
        if entry is None:
            return None
        with self._lock:
            store = self._stores.get(id(scenario))
            if store is None:
                store = self._make(json.loads(entry.reply) if entry.reply else None, scenario)
                self._stores[id(scenario)] = store
            return store
