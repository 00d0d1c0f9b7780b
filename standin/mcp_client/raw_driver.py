"""Raw bytes to `vantel mcp`: lines no SDK would write, and a signal.

  MCP_SERVER_ARGV='["/path/vantel","-i","key","mcp"]' python3 raw_driver.py <case>

Runs the server with this process's environment, goes through one case and
prints one JSON object: what the server wrote on standard output and
standard error, byte for byte, and its exit code. Cases:
  lines    a ping; a line one byte over the limit; a ping; a ping of exactly
           the limit; a batch; a ping whose id is 1.50; then the end of input
  sigterm  a message_wait call (MCP_WAIT_ID, an hour); a line on this
           process's standard input when the daemon has it; SIGTERM; a line
           once the server has taken the signal (its wait's connection
           closed); a ping and another call; then the end of input
"""

import json
import os
import signal
import subprocess
import sys
import threading

LIMIT = 1 << 20


def ping(request_id, size=None):
    """A ping line (its line feed included), padded to size bytes."""
    line = '{"jsonrpc":"2.0","id":%s,"method":"ping"' % request_id
    if size is None:
        return (line + "}\n").encode()
    head = line + ',"pad":"'
    return (head + "x" * (size - len(head) - 3) + '"}\n').encode()


def call(request_id, name, arguments):
    return (json.dumps({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                        "params": {"name": name, "arguments": arguments}}, separators=(",", ":")) + "\n").encode()


def main():
    argv = json.loads(os.environ["MCP_SERVER_ARGV"])
    case = sys.argv[1]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output = {}

    def drain(name, stream):
        output[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(n, s)) for n, s in (("out", proc.stdout), ("err", proc.stderr))]
    for r in readers:
        r.start()
    if case == "lines":
        batch = b"[" + ping(7).rstrip(b"\n") + b"]\n"
        proc.stdin.write(ping(1) + ping(2, LIMIT + 1) + ping(2) + ping(3, LIMIT) + batch + ping("1.50"))
    elif case == "sigterm":
        proc.stdin.write(call(5, "message_wait", {"id": os.environ["MCP_WAIT_ID"], "timeout_s": 3600}))
        proc.stdin.flush()
        print(json.dumps({"step": "waiting"}), flush=True)
        sys.stdin.readline()
        proc.send_signal(signal.SIGTERM)
        print(json.dumps({"step": "signalled"}), flush=True)
        sys.stdin.readline()
        proc.stdin.write(ping(9) + call(10, "message_ack", {"id": "x"}))
    else:
        raise SystemExit("no case " + case)
    proc.stdin.close()
    code = proc.wait(timeout=120)
    for r in readers:
        r.join()
    print(json.dumps({"code": code, "out": output["out"].decode("utf-8", "replace"),
                      "err": output["err"].decode("utf-8", "replace")}), flush=True)


if __name__ == "__main__":
    main()
