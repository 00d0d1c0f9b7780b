"""`quillane-cli relays probe --json [--socket S]`: a scripted probe report.

The scenario ($QUILLANE_STANDIN_SCENARIO) holds it:
  probe  {"report": the JSON object printed (default {"relays": []}),
          "mode": how the run without --socket answers,
          "socket_mode": how the run with --socket answers (default "refuse"),
          "hold_until": a path: no answer until a file exists there, as a
                        probe of slow relays takes its time (relative paths
                        are taken from the scenario's folder; given up after
                        60 s)}
with the modes
  "ok"            the report (the default)
  "blank_lines"   two blank lines, then the report
  "plain"         the line "not json" and exit 0
  "fail"          exit 1 with two lines on standard error
  "refuse"        exit 2, "unknown flag: --socket" on standard error
  "hang"          print nothing, never end
Ids in the report are plain relay ids or "<gateway>/<relay>"; states "ok" or
"error"; latencies duration texts ("latency", and "total_latency" where the
relay program measured the whole round trip).
"""

import json
import os
import sys
import time

from quillane import scenario


def hold(path, limit_s=60.0):
    """Waits until a file exists at path, or limit_s has passed."""
    deadline = time.monotonic() + limit_s
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def main(argv):
    with_socket = len(argv) == 3 and argv[:2] == ["--json", "--socket"]
    if argv != ["--json"] and not with_socket:
        sys.stderr.write("usage: quillane-cli relays probe --json [--socket S]\n")
        return 2
    probe = scenario.member("probe")
    mode = probe.get("socket_mode", "refuse") if with_socket else probe.get("mode", "ok")
    report = probe.get("report", {"relays": []})
    if probe.get("hold_until"):
        hold(scenario.beside(probe["hold_until"]))
    if mode == "hang":
        while True:
            time.sleep(3600)
    if mode == "refuse":
        sys.stderr.write("unknown flag: --socket\n")
        return 2
    if mode == "plain":
        sys.stdout.write("not json\n")
        return 0
    if mode == "fail":
        sys.stderr.write("probe: no relay answered\nsee the relay log for more\n")
        return 1
    if mode == "blank_lines":
        sys.stdout.write("\n\n")
    sys.stdout.write(json.dumps(report) + "\n")
    return 0
