"""Stand-in for the host terminal's command-line tool `trell`.

It hosts no layer and no server: it answers the command shapes the client
uses and logs each call as one JSON line, for tests to assert on.

    trell [-S <server>] api call [--autostart=false] [-s <session>] <method> <json>
    trell [-S <server>] api list --json
    trell [-S <server>] ls --json
    trell [-S <server>] new <title> [--shell=none] --json -- <cmd...>
    trell [-S <server>] run -s <session> [--focus=false] [--shell=none] --json -- <cmd...>
    trell server run --listen unix://<path> --state-dir <dir> [--json]

`server run` is a view server: it makes the state folder, listens on the
path (replacing a socket nobody listens on) and logs one line with its pid
(method "server.run"), so that `-S unix://<path>` calls answer while it runs.
It ends on SIGTERM or SIGHUP, or once its socket file is gone or replaced.

Environment:
    TRELL_STANDIN_LOG     file the calls are appended to (one JSON object a line:
                          argv, server, session, method, payload, autostart, env
                          — the call's TRELL_*, VANTEL_* and OSC7577_TOKEN)
    TRELL_STANDIN_SCRIPT  JSON file, see below
    TRELL_STANDIN_STATE   JSON file the per-server state lives in (layers
                          opened, blocks gone); default: beside the script

Script members (each may also be given per server under "servers": {address:
{...}}, which wins over the top level for calls with that -S address):
    describe      what session.describe_block answers (default {"window_id": "w1"})
    methods       the names api list offers
    list_form     "object" (default) or "array"
    resolve       what target.resolve answers (default {"results": []})
    new_layer     what session.new_layer answers (default {"layer_id": "L<n>",
                  "block_id": "lb<n>"}); {} answers neither id
    view          what session.view answers (default {})
    views         {session: answer} of session.view per trell session, over
                  view; a null answer exits 3 (the session is gone)
    gone          block ids that session.focus_block refuses (exit 3)
    fail          {"method": m, "stderr": s, "code": n}: one failing method
    faults        {method: {"code": n, "stderr": s, "sleep": seconds}}
    ls            what `ls` answers (default {"sessions": []})
    created       what `new` and `run` answer (default {"session_id": the -s
                  session or "g<n>", "window_id": "nw<n>", "block_ids":
                  ["nb<n>"]}, n counting per server)
    call_sleep    seconds every call (api list and api call) waits, once
                  logged, before it answers: a slow tool
    window        true: `new` and `run` start the command in a new, detached
                  tmux window (of the tmux that $TMUX names) with the
                  caller's environment and the new block's TRELL_BLOCK and
                  TRELL_SESSION (and TRELL_SERVER for a -S server); the
                  logged call has its "window": {"id", "pid"}
    appear        seconds after which a block that `new` or `run` opened
                  shows in its group's session.view (a window of its own,
                  with the label session.set_block_label gave it); absent or
                  null: never
    hangup        true: block.close of a block `new` or `run` did not open sends
                  SIGHUP to the process that labelled it (the parent of the
                  session.set_block_label call: the program running in it)

Closing: block.close of a block `new` or `run` opened closes its tmux window.
session.close_window and session.destroy close the tmux windows of what they
close; a closed block no longer appears.

An api list against a "unix://" server that is neither listed under "servers"
nor has a listening socket exits 4.
"""

import contextlib
import fcntl
import json
import os
import signal
import socket
import sys
import time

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


def state_path():
    path = os.environ.get("TRELL_STANDIN_STATE", "")
    if path:
        return path
    script = os.environ.get("TRELL_STANDIN_SCRIPT", "")
    return script + ".state" if script else ""


def load_state():
    path = state_path()
    if not path or not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


@contextlib.contextmanager
def locked_state():
    """The state, saved on leaving; calls running side by side take turns."""
    path = state_path()
    if not path:
        yield {}
        return
    with open(path + ".lock", "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load_state()
        yield state
        save_state(state)


def save_state(state):
    path = state_path()
    if not path:
        return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(tmp, path)


def log(entry):
    path = os.environ.get("TRELL_STANDIN_LOG", "")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def logged_env():
    return {k: v for k, v in os.environ.items()
            if k.startswith("TRELL_") and not k.startswith("TRELL_STANDIN_")
            or k.startswith("VANTEL_") or k == "OSC7577_TOKEN"}


def for_server(script, server):
    merged = {k: v for k, v in script.items() if k != "servers"}
    merged.update(script.get("servers", {}).get(server, {}))
    return merged


def listening(server, script):
    if not server.startswith("unix://"):
        return True
    if server in script.get("servers", {}):
        return True
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(server[len("unix://"):])
        return True
    except OSError:
        return False
    finally:
        s.close()


def fault_of(script, method):
    fail = script.get("fail")
    if fail and fail.get("method", method) == method:
        return fail
    return script.get("faults", {}).get(method)


def parse_call(args):
    """(autostart, session, method, json text) of `api call ...`, or None."""
    rest = args[2:]
    autostart = True
    if rest[:1] == ["--autostart=false"]:
        autostart = False
        rest = rest[1:]
    session = None
    if rest[:1] == ["-s"] and len(rest) >= 2:
        session = rest[1]
        rest = rest[2:]
    if len(rest) != 2:
        return None
    return autostart, session, rest[0], rest[1]


def answer(script, state, server, session, method, payload):
    """(exit code, stdout text, stderr text) of one call."""
    mine = state.setdefault(server, {"layers": 0})
    if method == "session.describe_block":
        found = script.get("describe", {"window_id": "w1"})
        return 0, json.dumps(found if found is not None else {}), ""
    if method == "target.resolve":
        return 0, json.dumps(script.get("resolve", {"results": []})), ""
    if method == "session.new_layer":
        mine["layers"] += 1
        n = mine["layers"]
        return 0, json.dumps(script.get("new_layer", {"layer_id": "L%d" % n, "block_id": "lb%d" % n})), ""
    if method == "session.focus_block":
        block = payload.get("block_id", "") if isinstance(payload, dict) else ""
        if block in script.get("gone", []) or block in mine.get("gone", []):
            return 3, "", "trell: no block %s\n" % block
        return 0, "{}", ""
    if method == "session.view":
        views = script.get("views", {})
        if session in views and views[session] is None:
            return 3, "", "trell: no session %s\n" % session
        view = json.loads(json.dumps(views.get(session, script.get("view", {}))))
        return 0, json.dumps(with_opened(script, mine, session, view)), ""
    block = payload.get("block_id", "") if isinstance(payload, dict) else ""
    if method == "session.set_block_label":
        mine.setdefault("labels", {})[block] = payload.get("label", "")
        if block not in mine.get("blocks", {}):
            mine.setdefault("labellers", {})[block] = os.getppid()
        return 0, "{}", ""
    if method == "block.close":
        close_blocks(mine, [block], script.get("hangup"))
        return 0, "{}", ""
    if method == "session.close_window":
        window = payload.get("window_id", "") if isinstance(payload, dict) else ""
        close_blocks(mine, [b for b, o in mine.get("blocks", {}).items() if o["window"] == window], False)
        return 0, "{}", ""
    if method == "session.destroy":
        close_blocks(mine, [b for b, o in mine.get("blocks", {}).items() if o["group"] == session], False)
        return 0, "{}", ""
    return 0, "{}", ""


def with_opened(script, mine, session, view):
    """The view with the blocks opened in the group that have appeared."""
    appear = script.get("appear")
    if appear is None or not isinstance(view, dict):
        return view
    windows = view.setdefault("windows", [])
    shown = {b.get("block_id") for w in windows for layer in w.get("layers", []) for b in layer.get("blocks", [])}
    for block, opened in sorted(mine.get("blocks", {}).items(), key=lambda kv: kv[1]["at"]):
        if opened["group"] != session or block in shown or time.time() < opened["at"] + float(appear):
            continue
        label = mine.get("labels", {}).get(block, "")
        windows.append({"window_id": opened["window"], "label": "", "focused_block_id": block,
                        "layers": [{"kind": "tiles", "blocks": [{"block_id": block, "label": label}]}]})
    return view


def close_blocks(mine, blocks, hangup):
    """Ends what runs in each block: its tmux window, else (with hangup) its
    labeller."""
    import subprocess  # only here: every call of the tool would pay for it
    for block in blocks:
        opened = mine.get("blocks", {}).pop(block, None)
        if opened is not None:
            if opened.get("tmux"):
                subprocess.run(["tmux", "kill-window", "-t", opened["tmux"]], capture_output=True, check=False)
            continue
        pid = mine.get("labellers", {}).pop(block, None)
        if pid and hangup:
            try:
                os.kill(int(pid), signal.SIGHUP)
            except OSError:
                pass


def start_window(server, group, block, cmd):
    """{"id", "pid"} of a new detached tmux window running cmd, or None."""
    import subprocess  # only here: every call of the tool would pay for it
    if not os.environ.get("TMUX") or not cmd:
        return None
    env = {k: v for k, v in os.environ.items() if k not in ("TMUX_PANE", "TRELL_SERVER")}
    env.update({"TRELL_BLOCK": block, "TRELL_SESSION": group})
    if server:
        env["TRELL_SERVER"] = server
    words = ["/usr/bin/env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] + cmd
    r = subprocess.run(["tmux", "new-window", "-d", "-P", "-F", "#{window_id} #{pane_pid}", "--"] + words,
                       capture_output=True, text=True, check=False)
    if r.returncode != 0 or len(r.stdout.split()) != 2:
        sys.stderr.write("trell: tmux new-window: %s" % r.stderr)
        return None
    window, pid = r.stdout.split()
    return {"id": window, "pid": int(pid)}


def open_command(script, server, args, failing):
    """(exit code, stdout, logged facts) of `new TITLE ...` or `run -s G ...`, or
    None when malformed; a failing one opens nothing."""
    words = list(args)
    cmd = []
    if "--" in words:
        at = words.index("--")
        words, cmd = words[:at], words[at + 1:]
    kind = words.pop(0)
    session = None
    if kind == "run":
        if words[:1] != ["-s"] or len(words) < 2:
            return None
        session = words[1]
        words = words[2:]
    elif not words:
        return None
    with locked_state() as state:
        mine = state.setdefault(server, {"layers": 0})
        mine["opened"] = mine.get("opened", 0) + 1
        n = mine["opened"]
        found = script.get("created")
        if found is None:
            found = {"session_id": session or "g%d" % n, "window_id": "nw%d" % n, "block_ids": ["nb%d" % n]}
        facts = {"command": cmd, "session": session, "focus": "--focus=false" not in words}
        first = (found.get("initial_windows") or [found])[0]
        group = found.get("session_id") or session or ""
        block = (first.get("block_ids") or [""])[0]
        if block and not failing:
            opened = {"group": group, "window": first.get("window_id", ""), "at": time.time(), "tmux": None}
            if script.get("window"):
                facts["window"] = start_window(server, group, block, cmd)
                opened["tmux"] = (facts["window"] or {}).get("id")
            mine.setdefault("blocks", {})[block] = opened
    return 0, json.dumps(found), facts


def slow(script):
    """A slow tool: each call, once logged, waits call_sleep seconds."""
    if script.get("call_sleep"):
        time.sleep(float(script["call_sleep"]))


def serve(argv, args):
    """`server run --listen unix://P --state-dir D [--json]`: a view server."""
    opts = {}
    rest = args[2:]
    while rest:
        word = rest.pop(0)
        if word == "--json":
            continue
        if word in ("--listen", "--state-dir") and rest:
            opts[word] = rest.pop(0)
            continue
        sys.stderr.write("trell: server run: unexpected %s\n" % word)
        return 2
    listen = opts.get("--listen", "")
    if not listen.startswith("unix://") or "--state-dir" not in opts:
        sys.stderr.write("trell: server run needs --listen unix://<path> and --state-dir\n")
        return 2
    path = listen[len("unix://"):]
    os.makedirs(opts["--state-dir"], mode=0o700, exist_ok=True)
    if os.path.lexists(path) and not listening(listen, {}):
        os.unlink(path)
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        srv.bind(path)
    except OSError as e:
        sys.stderr.write("trell: server run: %s: %s\n" % (path, e))
        return 1
    srv.listen(16)
    inode = os.stat(path).st_ino
    log({"argv": argv, "server": "", "method": "server.run", "pid": os.getpid(),
         "listen": listen, "state_dir": opts["--state-dir"], "env": logged_env()})
    print("trell server %d listening on %s" % (os.getpid(), listen), flush=True)

    def stop(_sig, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    srv.settimeout(0.5)
    while True:
        try:
            conn, _ = srv.accept()
            conn.close()
        except socket.timeout:
            pass
        try:
            if os.stat(path).st_ino != inode:
                return 0
        except OSError:
            return 0


def main(argv):
    args = list(argv)
    server = ""
    if len(args) >= 2 and args[0] == "-S":
        server = args[1]
        args = args[2:]
    whole = load_script()
    script = for_server(whole, server)
    if args[:2] == ["server", "run"]:
        return serve(argv, args)
    entry = {"argv": argv, "server": server, "env": logged_env()}
    if args[:2] == ["api", "list"]:
        entry["method"] = "api.list"
        log(entry)
        slow(script)
        if not listening(server, whole):
            sys.stderr.write("trell: no server listening at %s\n" % server)
            return 4
        names = script.get("methods", DEFAULT_METHODS)
        listed = [{"name": n} for n in names]
        print(json.dumps(listed if script.get("list_form") == "array" else {"methods": listed}))
        return 0
    if args[:1] == ["ls"]:
        entry["method"] = "ls"
        log(entry)
        slow(script)
        print(json.dumps(script.get("ls", {"sessions": []})))
        return 0
    if args[:1] in (["new"], ["run"]):
        fault = fault_of(script, args[0])
        opened = open_command(script, server, args, bool(fault))
        if opened is None:
            sys.stderr.write("trell: %s: malformed\n" % args[0])
            return 2
        code, out, facts = opened
        entry.update({"method": args[0]})
        entry.update(facts)
        log(entry)
        slow(script)
        if fault:
            sys.stderr.write(fault.get("stderr", ""))
            return int(fault.get("code", 1))
        print(out)
        return code
    call = parse_call(args) if args[:2] == ["api", "call"] else None
    if call is None:
        sys.stderr.write("trell: unsupported command: %s\n" % " ".join(argv))
        return 2
    autostart, session, method, text = call
    try:
        payload = json.loads(text)
    except ValueError as e:
        sys.stderr.write("trell: bad json argument: %s\n" % e)
        return 2
    entry.update({"session": session, "method": method, "payload": payload, "autostart": autostart})
    log(entry)
    slow(script)
    fault = fault_of(script, method)
    if fault:
        if fault.get("sleep"):
            time.sleep(float(fault["sleep"]))
        sys.stderr.write(fault.get("stderr", ""))
        return int(fault.get("code", 1))
    if session is None and method != "target.resolve":
        sys.stderr.write("trell: %s needs -s <session>\n" % method)
        return 2
    with locked_state() as state:
        code, out, err = answer(script, state, server, session, method, payload)
    sys.stderr.write(err)
    if out:
        print(out)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
