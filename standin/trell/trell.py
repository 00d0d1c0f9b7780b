"""Stand-in for the host terminal's command-line tool `trell`.

It hosts no layer and no server: it answers the command shapes the client
uses and logs each call as one JSON line, for tests to assert on.

    trell [-S <server>] api call -s <session> <method> <json>
    trell [-S <server>] api list --json

Environment:
    TRELL_STANDIN_LOG     file the calls are appended to (one JSON object a line:
                          argv, server, session, method, payload)
    TRELL_STANDIN_SCRIPT  JSON file: {"describe": <record or null>,
                          "methods": [names], "fail": {"method": m, "stderr": s,
                          "code": n}}; "describe" is what session.describe_block
                          answers (default {"window_id": "w1"})
"""

import json
import os
import sys

DEFAULT_METHODS = [
    "session.describe_block",
    "session.close_window",
    "session.resize_layer",
]


def load_script():
    path = os.environ.get("TRELL_STANDIN_SCRIPT", "")
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def log(entry):
    path = os.environ.get("TRELL_STANDIN_LOG", "")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def main(argv):
    args = list(argv)
    server = ""
    if len(args) >= 2 and args[0] == "-S":
        server = args[1]
        args = args[2:]
    script = load_script()
    entry = {"argv": argv, "server": server}
    if args[:2] == ["api", "list"]:
        entry["method"] = "api.list"
        log(entry)
        names = script.get("methods", DEFAULT_METHODS)
        print(json.dumps({"methods": [{"name": n} for n in names]}))
        return 0
    if args[:2] != ["api", "call"] or len(args) != 6 or args[2] != "-s":
        sys.stderr.write("trell: unsupported command: %s\n" % " ".join(argv))
        return 2
    session, method, text = args[3], args[4], args[5]
    try:
        payload = json.loads(text)
    except ValueError as e:
        sys.stderr.write("trell: bad json argument: %s\n" % e)
        return 2
    entry.update({"session": session, "method": method, "payload": payload})
    log(entry)
    fail = script.get("fail")
    if fail and fail.get("method", method) == method:
        sys.stderr.write(fail.get("stderr", ""))
        return int(fail.get("code", 1))
    if method == "session.describe_block":
        answer = script.get("describe", {"window_id": "w1"})
        print(json.dumps(answer if answer is not None else {}))
        return 0
    print("{}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
