"""`quillane-cli doctor [--fix] [--yes]`: the relay program's own checks.

The scenario ($QUILLANE_STANDIN_SCENARIO) scripts the report:
  doctor  {"lines": [text, ...] (printed one a line on standard output),
           "stderr": text (written to standard error after the lines),
           "exit": code (default 0),
           "fix_exit": code (the exit code under --fix; default "exit"),
           "unknown_command": true (an older tool: print its usage error
                                    and exit 2, as one without the verb does),
           "log": path (each run appends its arguments as one JSON line)}
Without a scenario or its `doctor` member the report is one passing line.
"""

import json
import sys

from quillane import scenario


def main(argv):
    answer = scenario.member("doctor")
    if answer.get("log"):
        with open(answer["log"], "a", encoding="utf-8") as f:
            f.write(json.dumps({"argv": argv}) + "\n")
    if answer.get("unknown_command"):
        sys.stderr.write('Error: unknown command "doctor" for "quillane-cli"\n')
        return 2
    for word in argv:
        if word not in ("--fix", "--yes"):
            sys.stderr.write("quillane-cli doctor: unknown flag %s\n" % word)
            return 2
    lines = answer.get("lines", ["✓ relay program ok"])
    for line in lines:
        sys.stdout.write(line + "\n")
    sys.stdout.flush()
    if answer.get("stderr"):
        sys.stderr.write(answer["stderr"])
        sys.stderr.flush()
    code = int(answer.get("exit", 0))
    if "--fix" in argv and "fix_exit" in answer:
        code = int(answer["fix_exit"])
    return code
