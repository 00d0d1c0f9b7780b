"""A pty session's own shell identity: frame 27 on every attach and the
listing's shell_info, found from the program the session starts."""

import json
import os
import shutil
import subprocess
import time

import pytest

from conftest import WAIT
from test_pty import attach, read_pty, send_pty
from test_session_verbs import CONTROL, ask, store


def shell_frame(c):
    """The payload of the first shell identity frame (27) after an attach,
    or None when the stream reaches its live output without one (a line
    end typed now brings some after the attach's frames)."""
    send_pty(c, 1, b"\r")
    deadline = time.time() + WAIT
    while time.time() < deadline:
        t, p = read_pty(c)
        if t == 27:
            return json.loads(p)
        if t == 17:
            return None  # the attach's frames are all out
    raise AssertionError("no frame before the deadline")


def script(folder, name, banner):
    """An executable `name` in folder that prints banner for --version (or
    fails it when banner is None) and is a shell otherwise."""
    path = os.path.join(str(folder), name)
    answer = 'echo "%s"; exit 0' % banner if banner is not None else "exit 2"
    with open(path, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nif [ "$1" = --version ]; then %s; fi\nexec /bin/sh "$@"\n' % answer)
    os.chmod(path, 0o755)
    return path


def bash_version():
    line = subprocess.run(["/bin/bash", "--version"], stdout=subprocess.PIPE, check=True).stdout.decode()
    number = line.split("version ", 1)[1].split("(")[0]
    parts = (number.split(".") + ["0", "0"])[:3]
    return ".".join(str(int(p)) for p in parts)


CASES = [
    # name, program (PATH_DIR stands for the test's folder), env, identity (PATH_DIR too)
    ("plain sh", ["/bin/sh"], {}, {"kind": "shell", "name": "sh", "path": "/bin/sh"}),
    ("a banner names the shell", ["PATH_DIR/sh", "-i"], {},
     {"kind": "shell", "name": "bash", "version": "5.1.16", "path": "PATH_DIR/sh"}),
    ("a two-part version is made canonical", ["PATH_DIR/zsh"], {},
     {"kind": "shell", "name": "zsh", "version": "5.9.0", "path": "PATH_DIR/zsh"}),
    ("no version when --version fails", ["PATH_DIR/tsh"], {},
     {"kind": "shell", "name": "tsh", "path": "PATH_DIR/tsh"}),
    ("a name found on PATH", ["myshell"], {"PATH": "PATH_DIR:/usr/bin:/bin"},
     {"kind": "shell", "name": "myshell", "version": "2.10.3", "path": "PATH_DIR/myshell"}),
    ("the program from the environment", ["${SHELL:-/bin/sh}", "-i"], {"SHELL": "PATH_DIR/myshell"},
     {"kind": "shell", "name": "myshell", "version": "2.10.3", "path": "PATH_DIR/myshell"}),
    ("its default when the variable is unset", ["${NO_SUCH_SHELL_VAR:-/bin/sh}"], {},
     {"kind": "shell", "name": "sh", "path": "/bin/sh"}),
]


@pytest.mark.parametrize("name,program,env,want", CASES, ids=[c[0] for c in CASES])
def test_the_session_reports_the_identity_of_the_program_it_started(standin, tmp_path, name, program, env, want):
    folder = tmp_path / "bin"
    folder.mkdir()
    script(folder, "sh", "GNU bash, version 5.1.16(1)-release (x86_64-pc-linux-gnu)")
    script(folder, "zsh", "zsh 5.9 (x86_64-debian-linux-gnu)")
    script(folder, "tsh", None)
    script(folder, "myshell", "myshell 2.10.3")

    def fill(text):
        return text.replace("PATH_DIR", str(folder))

    pty = {"program": [fill(w) for w in program], "env": dict({"PS1": "$ "}, **{k: fill(v) for k, v in env.items()}),
           "shell": "detect"}
    scenario = store(sessions=[{"sid": "s1", "name": "one", "state": "live", "alive": True}])
    scenario["pty"] = pty
    s = standin(scenario)
    want = {k: fill(v) for k, v in want.items()}
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as a:
        assert shell_frame(a) == want
        with s.connect() as c:
            c.send_json(CONTROL)
            (row,) = ask(c, "session.list")["sessions"]
        assert row["shell_info"] == want
    # A second attach gets it again.
    with attach(s, {"kind": "pty", "sid": "s1", "cols": 80, "rows": 24}) as a:
        assert shell_frame(a) == want


@pytest.mark.skipif(shutil.which("bash") is None, reason="no bash")
def test_bash_started_by_path_reports_its_real_version(standin):
    s = standin({"pty": {"program": ["/bin/bash", "--norc", "-i"], "env": {"PS1": "$ "}, "shell": "detect"}})
    with attach(s, {"kind": "pty", "sid": "b", "cols": 80, "rows": 24}) as a:
        assert shell_frame(a) == {"kind": "shell", "name": "bash", "version": bash_version(), "path": "/bin/bash"}


def test_without_detection_no_identity_is_sent(standin):
    s = standin({"pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}})
    with attach(s, {"kind": "pty", "sid": "n", "cols": 80, "rows": 24}) as a:
        assert shell_frame(a) is None
