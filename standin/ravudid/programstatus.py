"""Program status reports a session's program writes into its output.

A program tells the daemon what it is doing with ESC "]7501;" BODY ST (or
BEL): a status report (state=…, with kind, progress, app, id, msg, title) or
a notify-only report (notify=CODE, with ref), as `vantel notify CODE`
writes it. The daemon reads them out of what the pty prints, whatever the
chunking, and keeps them in the ring as they came (a raw read of the ring
carries them). `Scanner` finds them, byte by byte across chunks, the way
the client's own scanner does in its observe mode; `Keeper` holds one
session's reports and gives the attention the session lists: that of the
record that outranks the others, "program" its source.

A notify code raises the state it names: done and error that state,
blocked.question, blocked.permission and blocked.auth the state blocked
with that kind; review, gate and codes that are not listed raise no state.
"""

import base64
import re
import time

ESC = 0x1B
BEL = 0x07
PREFIX = b"\x1b]7501;"
MAX_SEQ = 4096
MAX_BODY = 4088
STATES = ("done", "idle", "clear", "error", "blocked", "working")
BLOCKED_KINDS = ("question", "permission", "auth")
CODES = ("done", "error", "blocked.question", "blocked.permission", "blocked.auth", "review", "gate",
         "answered")
REF = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}-[a-z0-9-]{1,80}(/[0-9]{2}-[a-z0-9-]{1,64})?$")
VALUE = re.compile(r"^[A-Za-z0-9+,\-./=_]*$")
APP = re.compile(r"^[A-Za-z0-9_.+\-]{1,32}$")
SEGMENT = re.compile(r"^[A-Za-z0-9_.+\-]+$")
KEY = re.compile(r"^[a-z]+$")
SPACE = " \t\n\v\f\r"
TEXT_LIMIT = 1024


class Ignored(ValueError):
    pass


class Rejected(ValueError):
    pass


def _control(text):
    return any(ord(c) < 32 or 127 <= ord(c) <= 159 for c in text)


def _pairs(body):
    pairs = {}
    for part in body.split(":"):
        key, eq, value = part.partition("=")
        if not eq:
            continue
        key, value = key.strip(SPACE), value.strip(SPACE)
        if not key:
            continue
        if len(key) > 16:
            raise Rejected("key too long")
        if not KEY.match(key):
            continue
        if not VALUE.match(value):
            if key == "state":
                pairs.setdefault("state", "")
            elif key in ("notify", "ref"):
                pairs[key] = value
            continue
        pairs[key] = value
    return pairs


def _text(value, limit):
    if not value:
        return ""
    try:
        raw = base64.b64decode(value + "=" * (-len(value) % 4), validate=True)
        if base64.b64encode(raw).decode().rstrip("=") != value.rstrip("="):
            raise ValueError("leftover bits")
        text = raw.decode("utf-8")
    except ValueError:
        raise Rejected("bad text")
    if len(raw) > limit or _control(text):
        raise Rejected("bad text")
    return text


def _check_id(value):
    if not value:
        return
    segments = value.split("/")
    if len(value) > 128 or len(segments) > 8 or any(len(s) > 32 for s in segments):
        raise Rejected("bad id")
    for s in segments:
        if not SEGMENT.match(s):
            raise Ignored("bad id")


def parse(body):
    """The report of body (text after "7501;", before the terminator) as a
    dict: {"query": True}, or the status members (state, kind, progress,
    app, id, msg, title) and, with a notify pair, notify: {code, ref,
    raw_code, raw_ref}. Ignored or Rejected when it is no report."""
    if body == "?":
        return {"query": True}
    if len(body.encode("utf-8", "surrogateescape")) > MAX_BODY:
        raise Rejected("body too long")
    pairs = _pairs(body)
    report = {}
    if "notify" in pairs:
        code, ref = pairs["notify"], pairs.get("ref", "")
        listed, good_ref = code in CODES, bool(REF.match(ref))
        report["notify"] = {"code": code if listed else "", "raw_code": "" if listed else code[:64],
                            "ref": ref if good_ref else "", "raw_ref": "" if not ref or good_ref else ref[:160]}
    if "state" not in pairs:
        if "notify" in pairs:
            return report
        raise Ignored("no state")
    state = pairs["state"]
    if state not in STATES:
        raise Ignored("unknown state")
    _check_id(pairs.get("id", ""))
    app = pairs.get("app", "")
    if len(app) > 32:
        raise Rejected("app too long")
    report.update(state=state, id=pairs.get("id", ""), app=app if APP.match(app) else "",
                  msg=_text(pairs.get("msg", ""), 2048), title=_text(pairs.get("title", ""), 192))
    kind = pairs.get("kind", "")
    if state == "blocked" and kind in BLOCKED_KINDS:
        report["kind"] = kind
    progress = pairs.get("progress", "")
    if state in ("working", "blocked") and re.match(r"^[0-9]{1,3}$", progress) and int(progress) <= 100:
        report["progress"] = int(progress)
    return report


class Scanner:
    """Finds the reports in a stream of output fed in chunks of any size;
    feed returns those a chunk completes."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.state = 0
        self.seq = bytearray()
        self.overflow = False

    def _begin(self):
        self.seq = bytearray(b"\x1b")
        self.overflow = False

    def _store(self, b):
        if self.overflow:
            return
        if len(self.seq) >= MAX_SEQ:
            self.overflow = True
            return
        self.seq.append(b)

    def _finish(self, term, found):
        self.state = 0
        if self.overflow:
            return
        content = bytes(self.seq[2:len(self.seq) - term])
        if len(content) >= 5 and content.startswith(b"7501;"):
            try:
                found.append(parse(content[5:].decode("utf-8", "surrogateescape")))
            except ValueError:
                pass

    def feed(self, chunk):
        found = []
        i, n = 0, len(chunk)
        while i < n:
            if self.state == 0:
                # Plain output is skipped to the next escape at once.
                i = chunk.find(b"\x1b", i)
                if i < 0:
                    break
                self._begin()
                self.state = 1
                i += 1
                continue
            b = chunk[i]
            i += 1
            if self.state == 1:
                if b == ESC:
                    self._begin()
                elif b == ord("]"):
                    self.seq.append(b)
                    self.state = 2
                else:
                    self.state = 0
            elif self.state == 2:
                if b == ESC:
                    self.state = 3
                else:
                    self._store(b)
                    if b == BEL:
                        self._finish(1, found)
            else:  # after an ESC inside the string
                if b == ord("\\"):
                    if not self.overflow and len(self.seq) + 2 > MAX_SEQ:
                        self.overflow = True
                    if self.overflow:
                        self.state = 0
                    else:
                        self.seq += b"\x1b\\"
                        self._finish(2, found)
                else:
                    # Not a terminator: this ESC begins a sequence of its own.
                    self._begin()
                    self.state = 1
                    if b == ESC:
                        self._begin()
                    elif b == ord("]"):
                        self.seq.append(b)
                        self.state = 2
                    else:
                        self.state = 0
        return found


RANK = {"blocked": 5, "error": 4, "working": 3, "done": 2, "idle": 1}


def _outranks(a, b):
    ra, rb = RANK.get(a["state"], 0), RANK.get(b["state"], 0)
    if ra != rb:
        return ra > rb
    if (a["id"] == "") != (b["id"] == ""):
        return a["id"] == ""
    return a["seq"] > b["seq"]


def attention_of(record):
    """The attention record of a kept status record."""
    state = record["state"]
    if state == "blocked":
        kind = "permission" if record.get("kind") == "permission" else "question"
    elif state in ("done", "idle", "error", "working"):
        kind = state
    else:
        kind = "none"
    att = {"kind": kind}
    text = record.get("msg") or record.get("title") or ""
    cut = text.encode("utf-8")[:TEXT_LIMIT].decode("utf-8", "ignore")
    if cut:
        att["text"] = cut
    att["since"] = record["updated_at"]
    att["source"] = "program"
    if record.get("app"):
        att["app"] = record["app"]
    if "progress" in record:
        att["progress"] = record["progress"]
    return att


def notify_status(code):
    """The status a notify code raises, or None."""
    if code in ("done", "error"):
        return {"state": code, "id": ""}
    if code.startswith("blocked.") and code[len("blocked."):] in BLOCKED_KINDS:
        return {"state": "blocked", "kind": code[len("blocked."):], "id": ""}
    return None


class Keeper:
    """One session's program status records, by program id."""

    def __init__(self, clock=time.time):
        self.records = {}
        self.seq = 0
        self.clock = clock

    def note(self, report):
        """Keeps a report; True when it touched the records (a status, or a
        notify code that raises one)."""
        status = report if "state" in report else notify_status(report.get("notify", {}).get("code", ""))
        if status is None:
            return False
        if status["state"] == "clear":
            self.records.pop(status["id"], None)
            return True
        self.seq += 1
        record = dict(status, seq=self.seq, updated_at=int(self.clock()))
        record.pop("notify", None)
        self.records[record["id"]] = record
        return True

    def attention(self):
        """The attention the session lists, or None when no record is kept."""
        best = None
        for record in self.records.values():
            if best is None or _outranks(record, best):
                best = record
        return None if best is None else attention_of(best)
