"""Starts the daemon stand-in as a real process for each test.

The tests speak to it over a real unix socket with a frame encoder of their
own (wire.py), not the stand-in's modules, so that each side checks the other.
"""

import json
import os
import select
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402

STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ravudid")
WAIT = 20.0  # seconds; generous for a loaded CI machine


def child_env(**extra):
    """The environment of a stand-in program a test starts.

    Bytecode is never written beside the sources. Where PYTHONPYCACHEPREFIX
    names a folder (ctest points it into the build) it is written there, so
    the hundreds of short-lived stand-ins compile their modules once rather
    than on every start; a prefix read without writing would instead compile
    the standard library too on every start.
    """
    env = dict(os.environ, **extra)
    if env.get("PYTHONPYCACHEPREFIX"):
        env.pop("PYTHONDONTWRITEBYTECODE", None)
    else:
        env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


class StandIn:
    def __init__(self, folder, scenario, socket_path=None, umask=None, extra_args=()):
        self.folder = str(folder)
        self.socket_path = socket_path or os.path.join(self.folder, "run", "ravudid.sock")
        self.log_path = os.path.join(self.folder, "frames.log")
        self.commands_path = os.path.join(self.folder, "commands")
        scenario_path = os.path.join(self.folder, "scenario.json")
        with open(scenario_path, "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        kwargs = {"env": child_env()}
        if umask is not None:
            kwargs["umask"] = umask
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", STANDIN, "--socket", self.socket_path,
             "--scenario", scenario_path, "--log", self.log_path,
             "--commands", self.commands_path, *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
        ready, _, _ = select.select([self.proc.stdout], [], [], WAIT)
        line = self.proc.stdout.readline().decode() if ready else ""
        if line != "ready %s\n" % self.socket_path:
            self.proc.kill()
            _, err = self.proc.communicate(timeout=WAIT)
            raise AssertionError("stand-in did not start: %r %r" % (line, err.decode()))

    def connect(self):
        return wire.Stream(self.socket_path, WAIT)

    def stop(self):
        """SIGTERM; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=WAIT)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()

    def command(self, line):
        """Appends one command and waits for its note; returns the note."""
        def notes():
            return [e["note"] for e in self.log() if e.get("kind") == "note"
                    and e["note"].startswith("command " + line)]
        before = len(notes())
        with open(self.commands_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")
        deadline = time.time() + WAIT
        while time.time() < deadline:
            now = notes()
            if len(now) > before:
                return now[-1]
            time.sleep(0.02)
        raise AssertionError("command %r not noted" % line)

    def log(self):
        """The log's whole lines; one the stand-in is still writing waits for
        the next read."""
        with open(self.log_path, "rb") as f:
            data = f.read()
        return [json.loads(line) for line in data.split(b"\n")[:-1]]


@pytest.fixture
def standin(tmp_path):
    """Factory: standin(scenario) -> a started StandIn, stopped after the test."""
    started = []

    def start(scenario=None, **kwargs):
        s = StandIn(tmp_path, scenario or {}, **kwargs)
        started.append(s)
        return s

    yield start
    for s in started:
        assert s.stop() == 0
        assert not os.path.exists(s.socket_path)
