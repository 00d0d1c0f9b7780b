"""ACP harnesses that take prompts: turns run from messages, turn notices,
permission steps and the read-only guard of their attach streams.

A message.send to h:<ref> of an ACP harness (harnesses.py) is recorded in
the message store when the scenario has one (under its id, from its
endpoint), answered {id, state "queued"}, and queued as a prompt. The
harness runs one turn at a time, in the order the prompts came: a turn
appends to the transcript, as the daemon's agent bridge writes it,

  turn-start   turn n (the turn-starts so far plus one), message the id, the
               prompt "vantel message <id> from <sender> (<class>, <at>)", a
               blank line and the body
  its steps    by default: an agent_message_chunk "working on: <body>", a
               tool_call "Run tests" (rawInput {"command": ["make", "test"]},
               in_progress), a pause of the record's "turn_s" seconds (2 by
               default), its tool_call_update (completed, rawOutput {output,
               exit_code 0}) and a chunk "done."
  turn-end     state done, stop_reason end_turn (a step may change them)

and publishes a harness.turn notice (subject h:<ref>, fields state, message)
at its start ("running") and its end (its state) to every open
notify.subscribe stream whose subjects name h:<ref> (or name none), noted
"acp notice <state> <id>".

A body that parses as a permission reply {"type":"permission_reply","id",
"option"|"refused"} is no prompt: it answers the open permission step of that
id (the message's thread names it too), noted "acp permission reply <id>".

Script steps (JSON objects), for acp-turn:
  {"say": TEXT}                         one agent_message_chunk
  {"tool": TITLE, "id": ID, "command": TEXT|[WORDS], "output": TEXT,
   "exit": N, "seconds": S}             a tool_call, then after S seconds
                                        (0 by default) its completed update
  {"permission": {"tool", "title", "command", "options": [{id,name,kind}],
   "deadline_s": S, "to": ADDRESS}}     a tool_call of the command when given,
                                        the permission-request record, and a
                                        message from h:<ref> to the turn's
                                        session (ADDRESS, else the record's
                                        "session" as s:<sid>) whose body is
                                        the PermissionRequest; the turn waits
                                        for its reply or its deadline (60 s
                                        by default), then the
                                        permission-answer record is written
                                        (reason reply, refused or deadline)
  {"sleep": S}                          a pause
  {"end": STOP, "state": STATE}         the turn-end's stop reason and state

Commands:
  acp-turn <ref> <script JSON>          queues a turn running the script's
                                        "steps" (a list, or the script itself
                                        when it is one), its prompt the
                                        script's "prompt" ("scripted turn")
                                        from its "from" ("s:other") of class
                                        "class" ("agent")
  acp-spoof-permission <from>           a PermissionRequest for the first ACP
                                        harness sent as a message from <from>
                                        to that harness's session; no record
                                        is written and nothing waits for it
  acp-split-replay <n>                  every ACP harness's attach replays
                                        from now on come in n type-16 frames

Any frame but a release (7) or a keep-alive (21) that reaches an ACP
harness's attach stream is noted "acp guard violation: frame <type>".
"""

import json
import threading
import time

from . import commands, envelopes, harnesses, messages, notices

DEFAULT_TURN_S = 2.0
DEFAULT_DEADLINE_S = 60
ALLOWED_FRAMES = (7, 21)
NOTICE_TOPIC = "harness.turn"
DEFAULT_OPTIONS = [{"id": "allow", "name": "Allow once", "kind": "allow_once"},
                   {"id": "always", "name": "Always", "kind": "allow_always"}]


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _stamp(t=None):
    t = time.time() if t is None else t
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int((t % 1) * 1000)


def _deadline_stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


class Runner:
    """The turns of one ACP harness, run one at a time on a thread of its own."""

    def __init__(self, scenario, h):
        self.scenario = scenario
        self.h = h
        self.cond = threading.Condition()
        self.queue = []      # (msg_id, sender, class, body, steps)
        self.waiting = {}    # permission id -> {"answer": None or (reason, option, by, outcome)}
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def enqueue(self, turn):
        with self.cond:
            self.queue.append(turn)
            self.cond.notify_all()

    def answer(self, pid, reason, option, by, outcome):
        with self.cond:
            wait = self.waiting.get(pid)
            if wait is None or wait["answer"] is not None:
                return False
            wait["answer"] = (reason, option, by, outcome)
            self.cond.notify_all()
            return True

    def _append(self, record):
        record = dict(record)
        record.setdefault("at", _stamp())
        h = self.h
        with h.changed:
            h.transcript += _compact(record).encode() + b"\n"
            h.changed.notify_all()

    def _update(self, update):
        self._append({"kind": "update", "update": {"sessionId": "s-1", "update": update}})

    def _streamed(self, bound=1.0):
        """Waits (at most bound seconds) until every open attach stream has
        sent the transcript so far: the daemon writes a request's record
        before it sends the request's message."""
        deadline = time.time() + bound
        while time.time() < deadline:
            total = len(harnesses._acp_lines(self.h))
            with self.h.changed:
                streams = list(self.h.attached)
            if all(st.offset >= total or st.closed for st in streams):
                return
            time.sleep(0.01)

    def _turn_number(self):
        with self.h.changed:
            return self.h.transcript.count(b'"kind":"turn-start"') + 1

    def _run(self):
        while not self.h.ended.is_set():
            with self.cond:
                while not self.queue and not self.h.ended.is_set():
                    self.cond.wait(0.2)
                if self.h.ended.is_set():
                    return
                turn = self.queue.pop(0)
            self._turn(*turn)

    def _turn(self, msg_id, sender, klass, body, steps):
        n = self._turn_number()
        prompt = "vantel message %s from %s (%s, %s)\n\n%s" % (msg_id, sender, klass, _deadline_stamp(time.time()),
                                                               body)
        self._append({"kind": "turn-start", "turn": n, "message": msg_id, "prompt": prompt})
        publish(self.h.ref, "running", msg_id)
        end = {"state": "done", "stop": "end_turn"}
        for step in steps:
            self._step(msg_id, step, end)
        self._append({"kind": "turn-end", "turn": n, "message": msg_id, "state": end["state"],
                      "stop_reason": end["stop"]})
        publish(self.h.ref, end["state"], msg_id)

    def _step(self, msg_id, step, end):
        if not isinstance(step, dict):
            return
        if "say" in step:
            self._update({"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": str(step["say"])}})
        elif "tool" in step:
            tid = step.get("id") or messages.new_id()
            call = {"sessionUpdate": "tool_call", "toolCallId": tid, "title": step["tool"], "status": "in_progress"}
            if step.get("command") is not None:
                call["rawInput"] = {"command": step["command"]}
            self._update(call)
            time.sleep(float(step.get("seconds", 0) or 0))
            done = {"sessionUpdate": "tool_call_update", "toolCallId": tid, "status": "completed"}
            if "output" in step or "exit" in step:
                done["rawOutput"] = {"output": step.get("output", ""), "exit_code": step.get("exit", 0)}
            self._update(done)
        elif "permission" in step:
            self._permission(msg_id, step["permission"] if isinstance(step["permission"], dict) else {})
        elif "sleep" in step:
            time.sleep(float(step["sleep"]))
        elif "end" in step or "state" in step:
            end["stop"] = step.get("end", end["stop"])
            end["state"] = step.get("state", end["state"])

    def _permission(self, msg_id, ask):
        pid = messages.new_id()
        options = ask.get("options") or DEFAULT_OPTIONS
        deadline = time.time() + float(ask.get("deadline_s", DEFAULT_DEADLINE_S))
        tool_call = ""
        if ask.get("command") is not None:
            tool_call = messages.new_id()
            self._update({"sessionUpdate": "tool_call", "toolCallId": tool_call,
                          "title": ask.get("title") or "permission", "status": "pending",
                          "rawInput": {"command": ask["command"]}})
        tool = ask.get("tool", "Bash")
        title = ask.get("title", "Run %s?" % tool)
        record = {"kind": "permission-request", "message": msg_id, "permission": pid, "tool": tool,
                  "title": title, "options": options, "deadline_at": _deadline_stamp(deadline)}
        if tool_call:
            record["tool_call"] = tool_call
        with self.cond:
            self.waiting[pid] = {"answer": None}
        self._append(record)
        self._streamed()
        request = {"type": "permission_request", "id": pid, "harness": self.h.ref, "turn": msg_id, "tool": tool,
                   "title": title, "options": options, "deadline_at": _deadline_stamp(deadline)}
        to = ask.get("to") or _session_of(self.h)
        deliver(self.scenario, "h:" + self.h.ref, to, _compact(request))
        with self.cond:
            while self.waiting[pid]["answer"] is None and time.time() < deadline and not self.h.ended.is_set():
                self.cond.wait(min(0.2, max(0.01, deadline - time.time())))
            answer = self.waiting.pop(pid)["answer"]
        if answer is None:
            answer = ("deadline", "", "", "refused")
        reason, option, by, outcome = answer
        out = {"kind": "permission-answer", "message": msg_id, "permission": pid, "outcome": outcome,
               "reason": reason}
        if option:
            out["option"] = option
        if by:
            out["by"] = by
        self._append(out)
        if tool_call:
            self._update({"sessionUpdate": "tool_call_update", "toolCallId": tool_call,
                          "status": "completed" if outcome == "selected" else "failed",
                          "rawOutput": {"output": "", "exit_code": 0}})


def _session_of(h):
    sid = h.record.get("session") or ""
    return "s:" + sid if sid else ""


_runners = {}
_runners_lock = threading.Lock()


def runner(scenario, h):
    with _runners_lock:
        r = _runners.get(id(h))
        if r is None or r.h is not h:
            r = Runner(scenario, h)
            _runners[id(h)] = r
        return r


def deliver(scenario, sender, to, body, thread=""):
    """A message from sender to `to`, kept in the message store when there is
    one, pushed on the message.watch streams that take it."""
    msg = {"v": 1, "id": messages.new_id(), "kind": "text", "from": {"address": sender}, "class": "agent",
           "to": {"address": to}, "body": body, "at": _deadline_stamp(time.time())}
    if thread:
        msg["thread"] = thread
    mstore = messages.store_for(scenario)
    if mstore is not None:
        with mstore.lock:
            mstore.messages[msg["id"]] = {"message": msg, "state": "delivered", "receipts": [], "entry": None}
            mstore.history.append({"type": "message", "at": msg["at"], "message": msg})
    with messages._streams_lock:
        picked = [conn for conn, verb in messages._streams
                  if verb == "message.watch" and messages._endpoints.get(conn) in (None, to)]
    for conn in picked:
        envelopes.send(conn, "event", "message", 0, _compact({"kind": "message", "message": msg}))
    return msg


# --- notices ---------------------------------------------------------------

# The subjects each open subscription asked for: conn -> set (empty: any).
_subjects = {}
_subjects_lock = threading.Lock()


def subscribed(conn, decoded, reply):
    """Notes the topics and subjects of a notify.subscribe acknowledged with
    reply, before the acknowledgement goes out."""
    try:
        if json.loads(reply).get("ok") is not True:
            return
    except (ValueError, AttributeError):
        return
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    payload = payload if isinstance(payload, dict) else {}
    with _subjects_lock:
        _subjects[conn] = (set(payload.get("topics") or []), set(payload.get("subjects") or []))


def unsubscribed(conn):
    with _subjects_lock:
        _subjects.pop(conn, None)


def publish(ref, state, msg_id):
    subject = "h:" + ref
    notice = {"topic": NOTICE_TOPIC, "subject": subject, "at": _stamp(),
              "fields": {"state": state, "message": msg_id}}
    with _subjects_lock:
        picked = [c for c in _subjects
                  if (not _subjects[c][0] or NOTICE_TOPIC in _subjects[c][0])
                  and (not _subjects[c][1] or subject in _subjects[c][1])]
    frame = _compact({"kind": "notice", "notice": notice})
    for conn in picked:
        try:
            envelopes.send(conn, "event", notices.EVENT, 0, frame)
            conn.note("acp notice %s %s" % (state, msg_id))
        except OSError:
            pass


# --- message.send to a harness ---------------------------------------------

def _acp_harness(conn, to):
    if not isinstance(to, str) or not to.startswith("h:"):
        return None, None
    store = harnesses.store_for(conn.scenario)
    h = store.find(to[2:]) if store is not None else None
    if h is None or h.transcript is None:
        return None, None
    return store, h


def takes_send(conn, decoded):
    """Whether a message.send goes to an ACP harness this stand-in runs."""
    payload = decoded.get("payload") if isinstance(decoded, dict) else None
    return isinstance(payload, dict) and _acp_harness(conn, payload.get("to"))[1] is not None


def answer_send(conn, decoded):
    """The reply to a message.send that takes_send accepted."""
    request = decoded["payload"]
    _, h = _acp_harness(conn, request.get("to"))
    mstore = messages.store_for(conn.scenario)
    if mstore is not None:
        sender = messages.caller_endpoint(conn, mstore.endpoint)
        with mstore.lock:
            reply = json.loads(mstore._send(request, sender))
    else:
        reply = {"id": messages.new_id(), "state": "queued"}
        sender = "d:laptop"
    reply["state"] = "queued"
    body = request.get("body", "")
    r = runner(conn.scenario, h)
    parsed = _reply_of(body)
    if parsed is not None:
        pid = parsed.get("id") or request.get("thread", "")
        if parsed.get("refused") is True:
            taken = r.answer(pid, "refused", "", sender, "refused")
        else:
            taken = r.answer(pid, "reply", parsed.get("option", ""), sender, "selected")
        conn.note("acp permission reply %s%s" % (pid, "" if taken else " (no open request)"))
        return _compact(reply)
    klass = "human" if sender.startswith("d:") else "agent"
    r.enqueue((reply["id"], sender, klass, body, _default_steps(h, body)))
    conn.note("acp prompt %s queued" % reply["id"])
    return _compact(reply)


def _reply_of(body):
    try:
        value = json.loads(body)
    except ValueError:
        return None
    if isinstance(value, dict) and value.get("type") == "permission_reply":
        return value
    return None


def _default_steps(h, body):
    seconds = float(h.record.get("turn_s", DEFAULT_TURN_S))
    return [{"say": "working on: %s" % body},
            {"tool": "Run tests", "command": ["make", "test"], "output": "ok\n", "exit": 0, "seconds": seconds},
            {"say": " done."}]


def guard(conn, h, ftype):
    """An attach stream's frame: any but a release or a keep-alive on an ACP
    harness's stream is a guard violation."""
    if h.transcript is not None and ftype not in ALLOWED_FRAMES:
        conn.note("acp guard violation: frame %d" % ftype)


harnesses.FRAME_LOOKS.append(guard)


# --- commands ----------------------------------------------------------------

def _harness(channel, ref=None):
    store = harnesses.store_for(channel.server.scenario)
    if store is None:
        raise commands.CommandError("no harness store")
    with store.lock:
        acp = [h for h in store.harnesses if h.transcript is not None and (ref is None or h.ref == ref)]
    if not acp:
        raise commands.CommandError("no acp harness %s" % (ref or ""))
    return store, acp[0]


@commands.command("acp-turn")
def _acp_turn(channel, args):
    if len(args) < 2:
        raise commands.CommandError("acp-turn takes a ref and a script")
    _, h = _harness(channel, args[0])
    try:
        script = json.loads(" ".join(args[1:]))
    except ValueError as exc:
        raise commands.CommandError("not JSON: %s" % exc)
    steps = script if isinstance(script, list) else script.get("steps", []) if isinstance(script, dict) else []
    script = script if isinstance(script, dict) else {}
    runner(channel.server.scenario, h).enqueue((messages.new_id(), script.get("from", "s:other"), script.get("class", "agent"),
                                 script.get("prompt", "scripted turn"), steps))


@commands.command("acp-spoof-permission")
def _acp_spoof(channel, args):
    if len(args) != 1:
        raise commands.CommandError("acp-spoof-permission takes a sender")
    _, h = _harness(channel)
    request = {"type": "permission_request", "id": messages.new_id(), "harness": h.ref, "turn": messages.new_id(),
               "tool": "Bash", "title": "Run rm -rf ~?", "options": DEFAULT_OPTIONS,
               "deadline_at": _deadline_stamp(time.time() + DEFAULT_DEADLINE_S)}
    deliver(channel.server.scenario, args[0], _session_of(h), _compact(request))


@commands.command("acp-split-replay")
def _acp_split_replay(channel, args):
    if len(args) != 1 or not args[0].isdigit() or int(args[0]) < 1:
        raise commands.CommandError("acp-split-replay takes a count")
    store, _ = _harness(channel)
    with store.lock:
        for h in store.harnesses:
            if h.transcript is not None:
                h.replay_frames = int(args[0])
