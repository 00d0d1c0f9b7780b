"""The relay daemon stand-in's command file: how a test steers it while it
runs.

With `daemon --commands PATH` the stand-in follows that file as it grows, one
command a line, run in order on one thread. Each command is noted in the
request log once it has taken effect, as {"conn": 0, "command": LINE}, with
"error" added when it could not run, so a test that appended a line waits
for that note.

Commands:
  event carrier_replaced|carrier_dead
                sends the event to the newest armed watch (one that was
                acknowledged and is still open), which then ends
  open delay MS | open hang | open refuse TEXT… | open ok
                how the following open_stream requests are answered: after
                MS milliseconds; never (until the client hangs up); refused
                with TEXT (after the session-id frame when one is asked for);
                or at once
"""

import threading
import time

POLL = 0.02


class CommandError(Exception):
    pass


def parse(line):
    """(name, words) of one command line, checked; CommandError when bad."""
    words = line.split()
    if not words:
        raise CommandError("empty command")
    name, args = words[0], words[1:]
    if name == "event":
        if len(args) != 1 or args[0] not in ("carrier_replaced", "carrier_dead"):
            raise CommandError("event takes carrier_replaced or carrier_dead")
        return name, args
    if name == "open":
        if args[:1] == ["delay"] and len(args) == 2 and args[1].isdigit():
            return name, args
        if args in (["hang"], ["ok"]):
            return name, args
        if args[:1] == ["refuse"] and len(args) >= 2:
            return name, args
        raise CommandError("open takes delay MS, hang, refuse TEXT or ok")
    raise CommandError("unknown command")


class Follower:
    """Follows the command file and hands each command to run(name, args)."""

    def __init__(self, path, run, note):
        self.path = path
        self.run = run
        self.note = note
        thread = threading.Thread(target=self._follow, name="commands", daemon=True)
        thread.start()

    def _follow(self):
        f = None
        pending = b""
        while True:
            if f is None:
                try:
                    f = open(self.path, "rb")
                except FileNotFoundError:
                    time.sleep(POLL)
                    continue
            chunk = f.read(65536)
            if not chunk:
                time.sleep(POLL)
                continue
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").strip()
                if not line:
                    continue
                try:
                    name, args = parse(line)
                    self.run(name, args)
                except CommandError as exc:
                    self.note(line, str(exc))
                    continue
                self.note(line, "")
