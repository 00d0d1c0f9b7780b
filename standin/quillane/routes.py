"""`quillane-cli routes --json`: the route export, read from a fixture.

The scenario ($QUILLANE_STANDIN_SCENARIO) names it:
  routes  {"fixture": path of the export (relative paths are taken from the
           scenario's folder), "exit": code (default 0), "stderr": text,
           "hang": true (print nothing, never end), "sleep_s": seconds to
           wait before answering}
Without a scenario or its `routes` member the command fails (exit 1), as a
relay program that has no routes yet does.
"""

import sys
import time

from quillane import scenario


def main(argv):
    if argv != ["--json"]:
        sys.stderr.write("usage: quillane-cli routes --json\n")
        return 2
    routes = scenario.member("routes")
    if routes.get("hang"):
        while True:
            time.sleep(3600)
    time.sleep(float(routes.get("sleep_s", 0)))
    if routes.get("stderr"):
        sys.stderr.write(routes["stderr"])
    fixture = routes.get("fixture", "")
    if not fixture:
        sys.stderr.write("quillane-cli: no routes\n")
        return 1
    with open(scenario.beside(fixture), "rb") as f:
        sys.stdout.buffer.write(f.read())
    sys.stdout.flush()
    return int(routes.get("exit", 0))
