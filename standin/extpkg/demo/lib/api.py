#!/usr/bin/python3
"""The demo extension's client of the host interface and of its arguments.

    api.py call METHOD [PARAMS]   one request on a fresh connection; the reply line
    api.py flag NAME              a flag's value from VANTEL_EXT_ARGS
"""

import json
import os
import socket
import sys


def call(method, params):
    req = {"id": 1, "method": method}
    if params is not None:
        req["params"] = json.loads(params)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(os.environ["VANTEL_API"])
        s.sendall((json.dumps(req) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.decode()


def main(argv):
    if argv[0] == "call":
        sys.stdout.write(call(argv[1], argv[2] if len(argv) > 2 else None))
    elif argv[0] == "flag":
        v = json.loads(os.environ["VANTEL_EXT_ARGS"])["flags"][argv[1]]
        print(json.dumps(v) if isinstance(v, bool) else v)


if __name__ == "__main__":
    main(sys.argv[1:])
