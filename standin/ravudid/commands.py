"""The command channel: how a test steers a running stand-in.

With --commands PATH the stand-in follows that file as it grows: one command
a line, words split on white space, run in order on one thread. Each command
is noted in the frame log (connection 0) once it has taken effect, as
"command <line>", or "command <line> failed: <why>" when it could not run, so
a test that appended a line waits for that note and then knows the command
is done.

Commands:
  drop          closes every pty stream and every open text follow
                abruptly; sessions and rings stay (ptysession.py, as are
                pty-stall, close and state)
  pty-stall     stops every attached pty stream in the middle of a frame
  pty-stall replay
                the next pty stream to attach stops in the middle of its replay
  down on|off   closes the listener, so connects are refused; listens again
                on the same path (the new socket file has the old one's owner)
  stall on|off  connections are accepted and never answered (a dial hangs);
                off closes the held ones and serves new connections again
  close SID REASON…
                sends each pty stream of SID a closed frame with REASON (the
                words joined by spaces), then ends those streams
  state SID STATE
                session.list reports STATE as the state of SID from now on
  repaint SID   sends each pty stream of SID a full repaint frame, as a
                repaint request's answer

  session-add JSON, session-set SID JSON, session-remove SID
                adds, changes the members of, or removes a listed session
                (sessions.py)
  activity-table SID JSON
                a listed session's new activity table, also carried to the
                open watches (room.py)
  notice-push JSON, notice-end, notice-error TEXT…
                send a notice, an end or an error frame to every open
                notify.subscribe stream (notices.py)

Other parts add theirs with @command("name"); a handler gets the channel and
the words after the name, and raises CommandError to refuse. This module
imports none of them: it is the table they register into, at the bottom of
the package.
"""

import os
import threading
import time

POLL = 0.02

_HANDLERS = {}


class CommandError(Exception):
    pass


def command(name):
    """Registers fn(channel, args) as the handler of the command `name`."""

    def register(fn):
        _HANDLERS[name] = fn
        return fn

    return register


class Channel:
    """Follows the command file; `server` is the listener's Server."""

    def __init__(self, path, log, server):
        self.path = path
        self.log = log
        self.server = server
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        # The file may be created after the stand-in starts; it is read from
        # its beginning.
        self._thread = threading.Thread(target=self._follow, name="commands", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=5)

    def _follow(self):
        f = None
        pending = b""
        while not self._stop.is_set():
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
                line, pending = pending.split(b"\n", 1)
                self.run(line.decode("utf-8", "replace").strip())
        if f is not None:
            f.close()

    def run(self, line):
        if not line:
            return
        words = line.split()
        handler = _HANDLERS.get(words[0])
        try:
            if handler is None:
                raise CommandError("unknown command")
            handler(self, words[1:])
        except CommandError as exc:
            self.log.write(0, "note", note="command %s failed: %s" % (line, exc))
            return
        except OSError as exc:
            self.log.write(0, "note", note="command %s failed: %s" % (line, exc))
            return
        self.log.write(0, "note", note="command %s" % line)


@command("down")
def _down(channel, args):
    if len(args) != 1 or args[0] not in ("on", "off"):
        raise CommandError("down takes on or off")
    channel.server.set_down(args[0] == "on")


@command("stall")
def _stall(channel, args):
    if len(args) != 1 or args[0] not in ("on", "off"):
        raise CommandError("stall takes on or off")
    channel.server.set_stall(args[0] == "on")
