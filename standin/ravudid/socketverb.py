"""The daemon program's `socket` verb: prints the socket it listens on.

  python3 standin/ravudid socket --socket PATH [--scenario FILE]

A client that reaches a box over ssh runs this to learn where the daemon's
socket is. The scenario's "socket_verb" picks the answer:
  "path"             the --socket path and a line feed (the default)
  "two_lines"        two paths on two lines
  "relative"         the path's last element only
  "empty"            nothing at all
  "unknown_command"  an older daemon without the verb: a refusal naming it
                     on standard error, exit status 1
"""

import argparse
import os
import sys

from . import scenario as scenario_mod


def main(argv):
    p = argparse.ArgumentParser(prog="ravudid socket", description="print the daemon's socket")
    p.add_argument("--socket", required=True, help="the socket path to report")
    p.add_argument("--scenario", help="scripted behaviour (JSON file)")
    args = p.parse_args(argv)
    try:
        mode = scenario_mod.load(args.scenario).socket_verb
    except scenario_mod.ScenarioError as exc:
        print("ravudid: scenario: %s" % exc, file=sys.stderr)
        return 2
    if mode == "unknown_command":
        print('ravudid: unknown command "socket"', file=sys.stderr)
        return 1
    out = {
        "path": args.socket + "\n",
        "two_lines": args.socket + "\n" + args.socket + ".old\n",
        "relative": os.path.basename(args.socket) + "\n",
        "empty": "",
    }[mode]
    sys.stdout.write(out)
    return 0
