"""Repaint answers and drawn replays: the screen a program drew, drawn afresh.

Each case runs a program in a stand-in pty and, beside it, the same program
in a tmux pane of the same size (the reference). The answer to a repaint
request (or the replay of a reattach that cannot continue) is written into a
fresh tmux pane of that size; that pane must show what the reference shows,
row by row with attributes, and have its cursor, cursor visibility,
alternate screen and scroll region. Some cases then resize the pty, or type
into the program, and the drawing (with what the program wrote after it)
must still show what the reference shows: a terminal that drew the answer
holds the same state as the program's own.
"""

import json
import os
import select
import shutil
import struct
import subprocess
import sys
import time

import pytest

from test_pty import attach, read_pty, send_pty, stream_ends

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ravudid import screenmodel  # noqa: E402

# A bound for the waits of a case, generous for a loaded machine: a case
# that agrees ends as soon as it does.
WAIT = 60.0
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
LESS = "less +G {file}"  # the file's end, and the prompt under it
# A pager over lines the shell wrote: when it ends, they are back.
PAGER = "seq 1 5; printf '$ less\\n'; less {file}; printf 'after\\n'"
# A pager that chops long lines shows their cut with standout (TERM=screen's
# is italics); nano's bars are reverse video to the row's end.
CHOPPED = "less -S {long}"
NANO = "nano -I -x {file}"
# Lines scrolled within a region of the program's own, then the region reset.
OWN_REGION = r"clear; printf '\033[5;10r\033[10;1H'; seq 1 12; printf '\033[r\033[20;1H'"
LONG = r'seq 1 200; printf "\033[33mlast line\033[0m\n"; ' + COUNTER % 24 + r'printf "\033[24;1H"'


class Case:
    """A program to run; `term` its TERM; `after`, keys (tmux names) and
    the same as bytes that reach the program once the drawing is made, to
    show the drawn terminal goes on as the program's own does."""

    def __init__(self, name, command, five=False, term="xterm", after=None, resize=None):
        self.name, self.command, self.five, self.term, self.after = name, command, five, term, after
        self.resize = resize  # (cols, rows) the pty takes once the first drawing is right


CASES = [
    Case("colours", COLOURS),
    Case("colours, five screens", COLOURS, five=True),
    Case("scroll region", REGION),
    Case("alternate screen", ALT),
    Case("alternate screen, five screens", ALT, five=True),
    Case("less", LESS),
    Case("scrollback, five screens", LONG, five=True),
    Case("a pager, then its end, TERM=screen", PAGER, term="screen", after=(["q"], b"q")),
    Case("a pager of chopped lines, TERM=screen", CHOPPED, term="screen"),
    Case("a pager of chopped lines scrolled right, TERM=screen", CHOPPED, term="screen",
         after=(["Right"], b"\x1bOC")),  # the cursor keys in the mode less asks for
    Case("nano, TERM=screen", NANO, term="screen"),
    Case("the program's own scroll region", OWN_REGION),
    # A terminal keeps the primary screen at its size while the alternate
    # one is resized, and fits it to the new size only when the program
    # leaves: the rows the shell wrote stay at the top.
    Case("a pager resized to fewer rows, then its end", PAGER, five=True, resize=(COLS, ROWS - 6),
         after=(["q"], b"q")),
    Case("a pager resized to fewer rows, then its end, plain", PAGER, resize=(COLS, ROWS - 6),
         after=(["q"], b"q")),
    Case("a pager resized to more rows, then its end", PAGER, five=True, resize=(COLS + 20, ROWS + 6),
         after=(["q"], b"q")),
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


def pane(tmux, name, command, term="xterm", size=(COLS, ROWS)):
    env = " ".join("%s='%s'" % kv for kv in dict(ENV, TERM=term).items())
    tmux("new-session", "-d", "-s", name, "-x", str(size[0]), "-y", str(size[1]),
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


def drawn(tmux, tmp_path, name, payload, history, size=(COLS, ROWS)):
    path = tmp_path / (name + ".out")
    path.write_bytes(payload)
    pane(tmux, name, "cat %s" % path, size=size)
    return settled(tmux, name, history, time.monotonic() + 5)


def read_type(c, want):
    deadline = time.monotonic() + WAIT
    while True:
        assert time.monotonic() < deadline
        t, p = read_pty(c)
        if t == want:
            return p


def standin_for(standin, command, term="xterm"):
    return standin({"pty": {"program": ["/bin/sh", "-c", WAIT_SIZE + command + "; exec sleep 600"],
                            "env": dict(ENV, TERM=term)}})


def script_of(tmp_path, command):
    """The command with {file} and {long} named as files it may show: a
    hundred short lines, and sixty lines wider than the screen."""
    short, wide = tmp_path / "file.txt", tmp_path / "long.txt"
    short.write_text("".join("line %d of the file\n" % i for i in range(1, 101)))
    wide.write_text("".join("line %d %s\n" % (i, ":".join(str(i * 31 + j) for j in range(30)))
                            for i in range(1, 61)))
    return command.replace("{file}", str(short)).replace("{long}", str(wide))


def output_until(c, deadline):
    """The live output that comes before a quiet moment (or the deadline)."""
    out = b""
    while time.monotonic() < deadline and select.select([c.sock], [], [], 0.3)[0]:
        t, p = read_pty(c)
        if t == 17:
            out += p
    return out


def differences(want, got):
    return "\n".join("%2d want %r\n   got  %r" % (i, w, g) for i, (w, g) in enumerate(zip(want, got)) if w != g)


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_a_repaint_answer_draws_what_the_program_drew(standin, tmux, tmp_path, case):
    command = script_of(tmp_path, case.command)
    pane(tmux, "ref", command, case.term)
    history = (4 * ROWS) if case.five else 0
    s = standin_for(standin, command, case.term)
    deadline = time.monotonic() + WAIT
    size = (COLS, ROWS)
    drawings = iter(range(1, 1000))

    def draw_until_same(c, later=None):
        """The reference pane's screen and the drawing's, once they agree
        or the time is up: the program may not have drawn all yet, so the
        stand-in is asked again (or, with later, what it sent after the
        answer is read on)."""
        nonlocal answer
        while True:
            want = settled(tmux, "ref", history, deadline)
            if later is None:
                send_pty(c, 6, b"\x01" if case.five else b"")
                answer = read_type(c, 25)
                payload = answer
            else:
                later += output_until(c, deadline)
                payload = answer + later
            got = drawn(tmux, tmp_path, "drawn%d" % next(drawings), payload, history, size)
            if got == want or time.monotonic() > deadline:
                return want, got

    answer = b""
    with attach(s, {"kind": "pty", "sid": "p", "cols": COLS, "rows": ROWS}) as c:
        want, got = draw_until_same(c)
        assert got == want, differences(want, got)
        if case.five:
            assert answer.startswith(b"\x1b[?1049l")  # the client may drop its scrollback for it
        if case.resize is not None:
            size = case.resize
            tmux("resize-window", "-t", "ref", "-x", str(size[0]), "-y", str(size[1]))
            send_pty(c, 2, struct.pack(">HH", *size))
            want, got = draw_until_same(c)
            assert got == want, "at %dx%d:\n%s" % (size + (differences(want, got),))
        if case.after is None:
            return
        keys, typed = case.after
        tmux("send-keys", "-t", "ref", *keys)
        send_pty(c, 1, typed)
        want, got = draw_until_same(c, later=b"")
    assert got == want, "after %s:\n%s" % (" ".join(keys), differences(want, got))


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


def test_a_resize_to_the_size_it_has_keeps_the_programs_scroll_region():
    """The first size an attach tells a pty it opened at that size reaches
    the model after the program may have drawn: it changes nothing, as on a
    terminal, while a real resize resets the region as a terminal does."""
    m = screenmodel.Model(COLS, ROWS)
    m.feed(b"\x1b[5;10r\x1b[10;1H")
    m.resize(COLS, ROWS)
    assert b"\x1b[5;10r" in m.draw(False)
    m.resize(COLS, ROWS - 1)
    assert b"\x1b[5;10r" not in m.draw(False)
