"""Repaint answers and drawn replays: the screen a program drew, drawn afresh.

Each case runs a program in a stand-in pty and, beside it, the same program
in a tmux pane of the same size (the reference). The answer to a repaint
request (or the replay of a reattach that cannot continue) is written into a
fresh tmux pane of that size; that pane must show what the reference shows,
row by row with attributes, and have its cursor, cursor visibility,
alternate screen and scroll region.
"""

import json
import os
import shutil
import struct
import subprocess
import time

import pytest

from test_pty import attach, read_pty, send_pty, stream_ends

WAIT = 20.0
COLS, ROWS = 80, 24
ENV = {"TERM": "xterm", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "PS1": "$ "}
# The program starts once its pty has the size the test attaches with.
WAIT_SIZE = 'while [ "$(stty size)" != "%d %d" ]; do sleep 0.05; done; ' % (ROWS, COLS)

# Output that redraws one spot many times, well past what a tail of the
# output would hold: only a screen kept from all of it draws the rest.
COUNTER = r'i=0; while [ $i -lt 700 ]; do printf "\033[%d;60H%%05d" $i; i=$((i+1)); done; '

COLOURS = (r'printf "\033[31mred\033[0m \033[1;4mbold under\033[0m \033[38;5;196mindexed'
           r'\033[48;2;10;20;30m true\033[0m \033[7mreverse\033[0m \033[2;3;9mdim\033[0m\n'
           r'\033[44m\033[Kblue to the end\033[0m\nwide: \344\275\240\345\245\275 done\n"; '
           + COUNTER % 20 + r'printf "\033[5;20H\033[32mplaced\033[1m"')
REGION = (r'seq 1 30; printf "\033[5;12r\033[12;1H"; seq 1 900; printf "in the region\n\nscrolled\n"; '
          + COUNTER % 3 + r'printf "\033[7;3H"')
ALT = (r'seq 1 40; tput smcup; tput civis; printf "\033[10;10Hon the alternate screen"; '
       + COUNTER % 5 + r'printf "\033[3;1H"')
LESS = "less +G %s"  # the file's end, and the prompt under it
LONG = r'seq 1 200; printf "\033[33mlast line\033[0m\n"; ' + COUNTER % 24 + r'printf "\033[24;1H"'

CASES = [
    ("colours", COLOURS, False),
    ("colours, five screens", COLOURS, True),
    ("scroll region", REGION, False),
    ("alternate screen", ALT, False),
    ("alternate screen, five screens", ALT, True),
    ("less", LESS, False),
    ("scrollback, five screens", LONG, True),
]


@pytest.fixture
def tmux(tmp_path):
    """Runs tmux commands on a private server."""
    if shutil.which("tmux") is None:
        pytest.skip("no tmux")
    base = ["tmux", "-L", "repaint-%d-%d" % (os.getpid(), time.monotonic_ns()), "-f", "/dev/null"]

    def run(*args):
        return subprocess.run(base + list(args), capture_output=True, text=True, check=True,
                              timeout=WAIT).stdout
    yield run
    subprocess.run(base + ["kill-server"], capture_output=True, timeout=WAIT)


def pane(tmux, name, command):
    env = " ".join("%s='%s'" % kv for kv in ENV.items())
    tmux("new-session", "-d", "-s", name, "-x", str(COLS), "-y", str(ROWS),
         "env %s /bin/sh -c %s" % (env, shquote(command + "; exec sleep 600")))


def shquote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def screen(tmux, name, history):
    """What the pane shows (with the last `history` lines above it) and its
    cursor, cursor visibility, alternate screen and scroll region."""
    rows = tmux("capture-pane", "-p", "-e", "-t", name, *(["-S", "-%d" % history] if history else []))
    state = tmux("display", "-p", "-t", name,
                 "cursor #{cursor_x},#{cursor_y} shown #{cursor_flag} alt #{alternate_on} "
                 "region #{scroll_region_upper},#{scroll_region_lower}")
    return rows.split("\n") + [state.strip()]


def settled(tmux, name, history, deadline):
    """The pane's screen once two looks a moment apart agree."""
    last = None
    while True:
        now = screen(tmux, name, history)
        if now == last or time.monotonic() > deadline:
            return now
        last = now
        time.sleep(0.1)


def drawn(tmux, tmp_path, name, payload, history):
    path = tmp_path / (name + ".out")
    path.write_bytes(payload)
    pane(tmux, name, "cat %s" % path)
    return settled(tmux, name, history, time.monotonic() + 5)


def read_type(c, want):
    deadline = time.monotonic() + WAIT
    while True:
        assert time.monotonic() < deadline
        t, p = read_pty(c)
        if t == want:
            return p


def standin_for(standin, command):
    return standin({"pty": {"program": ["/bin/sh", "-c", WAIT_SIZE + command + "; exec sleep 600"],
                            "env": ENV}})


def script_of(tmp_path, command):
    lines = tmp_path / "file.txt"
    lines.write_text("".join("line %d of the file\n" % i for i in range(1, 101)))
    return command % lines if "%s" in command else command


@pytest.mark.parametrize("name,command,five", CASES, ids=[c[0] for c in CASES])
def test_a_repaint_answer_draws_what_the_program_drew(standin, tmux, tmp_path, name, command, five):
    command = script_of(tmp_path, command)
    pane(tmux, "ref", command)
    history = (4 * ROWS) if five else 0
    s = standin_for(standin, command)
    deadline = time.monotonic() + WAIT
    with attach(s, {"kind": "pty", "sid": "p", "cols": COLS, "rows": ROWS}) as c:
        attempt = 0
        while True:
            # The program may not have drawn all yet: ask again until the
            # drawing matches, or the time is up.
            want = settled(tmux, "ref", history, deadline)
            send_pty(c, 6, b"\x01" if five else b"")
            answer = read_type(c, 25)
            attempt += 1
            got = drawn(tmux, tmp_path, "drawn%d" % attempt, answer, history)
            if got == want or time.monotonic() > deadline:
                break
    assert got == want, "\n".join("%2d want %r\n   got  %r" % (i, w, g)
                                  for i, (w, g) in enumerate(zip(want, got)) if w != g)
    if five:
        assert answer.startswith(b"\x1b[?1049l")  # the client may drop its scrollback for it


def test_a_reattach_from_another_ptys_offset_gets_the_screen_drawn(standin, tmux, tmp_path):
    command = script_of(tmp_path, LESS)
    pane(tmux, "ref", command)
    s = standin_for(standin, command)
    deadline = time.monotonic() + WAIT
    want = settled(tmux, "ref", 4 * ROWS, deadline)
    attempt = 0
    while True:
        attempt += 1
        with attach(s, {"kind": "pty", "sid": "p", "cols": COLS, "rows": ROWS, "from_offset": 1 << 40}) as c:
            info = json.loads(read_type(c, 29))
            replay = read_type(c, 16)
        assert info["mode"] == "resize" and (info["cols"], info["rows"]) == (COLS, ROWS)
        assert struct.unpack(">q", replay[:8])[0] == info["offset"]
        got = drawn(tmux, tmp_path, "drawn%d" % attempt, replay[8:], 4 * ROWS)
        if got == want or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert got == want


def test_output_after_a_repaint_goes_on_from_the_drawing(standin):
    """What the stream had yet to send goes out before the answer, and
    nothing of it after: the client's count of output stays the pty's."""
    s = standin({"pty": {"env": ENV}})
    with attach(s, {"kind": "pty", "sid": "p", "cols": COLS, "rows": ROWS}) as c:
        got = read_type(c, 16)[8:]
        send_pty(c, 1, b"seq 1 3000; echo do''ne\r")
        send_pty(c, 6)
        answered = False
        deadline = time.monotonic() + WAIT
        while not (answered and b"done\r\n" in got):
            assert time.monotonic() < deadline
            t, p = read_pty(c)
            if t == 17:
                got += p
            answered = answered or t == 25
    assert stream_ends(s, "p", 1) == [len(got)]
    assert got.count(b"\n2999\r\n") == 1
