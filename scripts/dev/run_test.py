"""scripts/run end to end, on the program of an already-built tree, through
a build folder of the test's own whose build has a step or two and links
that program (the real build is never run): in a real terminal of a private
tmux server the first screen is the shell's, its prompt on row 1 at column 1
(below the last five lines when the terminal was full), with no line of the
stand-in's, no progress line and no connecting box left over; `exit` in the
shell ends the session, the picker lists it as exited and `q` leaves it, the
run ending with code 0 and the stand-in's socket gone. The build shows one
progress line rewritten in place with the build's [n/N] status; with
standard error not a terminal, plain lines, and a failed step prints the
log's end. Started without a terminal, scripts/run says so in one line and
exits 2 before anything else.

The tour, on the run's own scenario: the shell is its session's (VANTEL_SID,
the run's HOME, the program on PATH); the agent session's `vantel message
send` glows and lies in /inbox; /chat; /harness lists the pty and the ACP
harness, shows each in place and /back returns; /history finds a line the
shell printed; /upload and /download move real files; `vantel mcp` run by
the MCP SDK client at the agent's prompt serves that session; `vantel
notify` at the shell's prompt marks the window title and done clears it.

ctest runs it as scripts_run, with VANTEL_BINARY_DIR the build folder; by hand:
VANTEL_BINARY_DIR=$PWD/build/asan /usr/bin/python3 -m pytest -q scripts/dev/run_test.py
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import uuid

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN = os.path.join(ROOT, "scripts", "run")
BINARY_DIR = os.environ.get("VANTEL_BINARY_DIR", "")
# Generous, for a loaded machine: a pass never waits for it.
WAIT = 60.0

pytestmark = pytest.mark.skipif(
    not BINARY_DIR or not os.access(os.path.join(BINARY_DIR, "cli/cmd/vantel/vantel"), os.X_OK),
    reason="VANTEL_BINARY_DIR names no built program",
)


# The stand-in build folder's build.ninja: its `vantel` target runs one step,
# so the run's build step shows a status line and logs it, and the real build
# folder is never touched (a test run by ctest must not rebuild the program
# the other tests run).
BUILD_NINJA = """rule stamp
  command = touch $out
  description = STAMP $out
build vantel.stamp: stamp
build vantel: phony vantel.stamp
"""


@pytest.fixture
def tree():
    """A private folder holding `b`, a build folder whose program is the built
    one (a link) and whose build has one step; scripts/run writes its build log
    beside it (b.build.log); and `home`, the run's HOME."""
    top = tempfile.mkdtemp(prefix="vantel-run-")
    prog = os.path.join(top, "b", "cli", "cmd", "vantel")
    os.makedirs(prog)
    os.symlink(os.path.join(os.path.abspath(BINARY_DIR), "cli/cmd/vantel/vantel"), os.path.join(prog, "vantel"))
    with open(os.path.join(top, "b", "build.ninja"), "w") as f:
        f.write(BUILD_NINJA)
    os.mkdir(os.path.join(top, "home"))
    yield top
    shutil.rmtree(top, ignore_errors=True)


def run_env(top):
    env = {k: v for k, v in os.environ.items() if k not in ("VANTEL_SID", "VANTEL_HARNESS", "KEEP_HOME")}
    env.update(
        VANTEL_BUILD_DIR=os.path.join(top, "b"),
        VANTEL_RUN_HOME=os.path.join(top, "home"),
        SHELL="/bin/sh",  # the scenario's PS1 ("$ ") stands: no rc file sets another
    )
    return env


class Tmux:
    def __init__(self, top, env, before="true"):
        self.socket = "vantel-run-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.code_file = os.path.join(top, "code")
        self.env = env
        cmd = "%s; bash %s; echo $? > %s; sleep 600" % (before, RUN, self.code_file)
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "sh", "-c", cmd)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], env=self.env,
                              capture_output=True, text=True, timeout=WAIT, check=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def wait(self, what, test):
        deadline = time.monotonic() + WAIT
        pause = 0.005
        while True:
            lines = self.screen()
            if test(lines):
                return lines
            if time.monotonic() > deadline:
                pytest.fail("no %s on the screen:\n%s" % (what, "\n".join(lines)))
            time.sleep(pause)
            pause = min(pause * 2, 0.1)

    def wait_code(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                with open(self.code_file) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        pytest.fail("scripts/run did not end:\n%s" % "\n".join(self.screen()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "kill-server"], capture_output=True)


def prompt_row(lines):
    """The row of the first line that holds the prompt wherever it starts."""
    for i, line in enumerate(lines):
        if line.strip() == "$":
            return i
    return None


def test_first_screen_is_the_shell_at_column_one_and_exit_then_q_ends_the_run(tree):
    env = run_env(tree)
    t = Tmux(tree, env)
    try:
        lines = t.wait("shell prompt", lambda ls: prompt_row(ls) is not None)
        row = prompt_row(lines)
        assert not any(l.startswith("ready ") or "local.sock" in l for l in lines), "\n".join(lines)
        assert not any(l.startswith("run:") for l in lines), "\n".join(lines)
        assert (row, lines[row]) == (0, "$"), "the prompt is not at row 1, column 1:\n" + "\n".join(lines)

        t.tmux("send-keys", "-l", "echo run-$((6*7))")
        t.tmux("send-keys", "Enter")
        lines = t.wait("command output", lambda ls: "run-42" in ls)
        assert lines[:3] == ["$ echo run-$((6*7))", "run-42", "$"], "\n".join(lines)

        # The shell's end ends the session: the picker lists it as exited.
        t.tmux("send-keys", "-l", "exit")
        t.tmux("send-keys", "Enter")
        t.wait("exited session in the picker", lambda ls: any(re.search(r"\bexited\b", l) for l in ls))
        t.tmux("send-keys", "q")
        assert t.wait_code() == 0, "\n".join(t.screen())
    finally:
        t.close()
    home = os.path.join(tree, "home")
    assert not os.path.exists(os.path.join(home, ".vantel/data/local.sock")), "the stand-in's socket stayed"
    with open(os.path.join(home, "ravudid.err")) as f:
        assert f.read().startswith("ready "), "the stand-in's first line goes to its file"
    with open(os.path.join(tree, "b.build.log")) as f:
        assert "[1/1] STAMP vantel.stamp" in f.read().splitlines()


def test_from_a_full_terminal_the_last_lines_stay_above_the_shell(tree):
    """The usual start: the terminal full, the cursor on its bottom row. The
    five lines above it stay on rows 1 to 5, the shell starts on row 6 at
    column 1, and nothing of the connecting box is left over."""
    t = Tmux(tree, run_env(tree), before="seq 1 40")
    try:
        lines = t.wait("shell prompt", lambda ls: prompt_row(ls) is not None)
        shown = "\n".join(lines)
        assert lines[:6] == ["36", "37", "38", "39", "40", "$"], shown
        assert not any(l.strip() for l in lines[6:]), shown
    finally:
        t.close()


def write_build(tree, text):
    with open(os.path.join(tree, "b", "build.ninja"), "w") as f:
        f.write(text)


def test_the_build_shows_one_rewritten_progress_line_and_leaves_none(tree):
    # Ninja names a step once it is done, when its output is not a terminal:
    # the first step's line stands while the second (slow) one runs.
    write_build(tree, BUILD_NINJA.replace("build vantel: phony vantel.stamp", """rule slow
  command = sleep 2; touch $out
build slow.stamp: slow vantel.stamp
build vantel: phony slow.stamp"""))
    t = Tmux(tree, run_env(tree))
    try:
        b = os.path.join(tree, "b")
        lines = t.wait("build status", lambda ls: any("[1/2]" in l for l in ls))
        progress = [l for l in lines if l.strip()]
        assert len(progress) == 1, "\n".join(lines)
        want = "run: building vantel in %s [1/2] (log: %s.build.log) STAMP vantel.stamp" % (b, b)
        assert progress[0] == want[:97], "cut to the width, less room for a ^C: " + progress[0]
        lines = t.wait("shell prompt", lambda ls: prompt_row(ls) is not None)
        assert (prompt_row(lines), lines[0]) == (0, "$"), "\n".join(lines)
    finally:
        t.close()


def test_a_failed_build_prints_plain_lines_and_the_log_tail(tree):
    """With standard error not a terminal: one plain line a step, no carriage
    return; a failed step prints the end of the log and nothing starts."""
    write_build(tree, BUILD_NINJA.replace("touch $out", "echo compiler says no; exit 1"))
    err = os.path.join(tree, "err")
    t = Tmux(tree, run_env(tree), before="exec 2>%s" % err)
    try:
        assert t.wait_code() == 1
    finally:
        t.close()
    b = os.path.join(tree, "b")
    with open(err) as f:
        text = f.read()
    assert "\r" not in text and "\x1b" not in text, repr(text)
    lines = text.splitlines()
    assert lines[:2] == [
        "run: building vantel in %s (log: %s.build.log)" % (b, b),
        "run: building vantel in %s failed (exit 1); the end of %s.build.log:" % (b, b),
    ], text
    assert "compiler says no" in lines, text
    assert os.listdir(os.path.join(tree, "home")) == [], "the stand-in was set up"


def test_without_a_terminal_one_line_and_exit_2_before_anything(tree):
    env = run_env(tree)
    started = time.monotonic()
    r = subprocess.run(["bash", RUN], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                       timeout=WAIT)
    program = os.path.join(tree, "b", "cli/cmd/vantel/vantel")
    assert (r.returncode, r.stdout) == (2, ""), r.stderr
    assert r.stderr == (
        "run: the main job is the full-screen client and needs a terminal; without one, run a verb of the "
        "built program instead (%s --help lists them)\n" % program
    )
    assert time.monotonic() - started < 10, "nothing is built or started first"
    assert not os.path.exists(os.path.join(tree, "b.build.log")), "the build step ran"
    assert os.listdir(os.path.join(tree, "home")) == [], "the stand-in was set up"


# --- the tour: every feature of the client on the run's scenario -------------
# The scenario's two sessions: the one the run opens, and the agent beside it.
SHELL_SID = "5e1f0c3a9b2d4e6f8a7c1b3d5f6e9a02"
AGENT_SID = "b8d24f6a1c9e4b7d93f05a2c6e8d1f47"
MCP_CLIENT = os.path.join(ROOT, "standin", "mcp_client")


class Tour(Tmux):
    """scripts/run in tmux with the program's own verbs at hand: what a second
    terminal of the same user (same HOME) types."""

    def __init__(self, tree):
        self.top = tree
        self.home = os.path.join(tree, "home")
        env = run_env(tree)
        env["TZ"] = "UTC"
        super().__init__(tree, env)
        self.wait("shell prompt", lambda ls: prompt_row(ls) == 0)

    def keys(self, text, enter=True):
        self.tmux("send-keys", "-l", text)
        if enter:
            self.tmux("send-keys", "Enter")

    def compose(self, line):
        """A composer line: Ctrl+] opens the composer, Enter runs the line."""
        self.tmux("send-keys", "C-]")
        self.wait("composer", lambda ls: any(l.startswith("❯") for l in ls))
        self.keys(line)

    def vantel(self, *args):
        """One verb of the run's program, as the run's user on its HOME."""
        env = dict(self.env, HOME=self.home)
        return subprocess.run([os.path.join(self.top, "b", "cli/cmd/vantel/vantel"), *args], env=env,
                              capture_output=True, text=True, timeout=WAIT)

    def type_in_agent(self, line):
        """A line typed at the agent session's prompt (no attach of it)."""
        r = self.vantel("sessions", "send", "/" + AGENT_SID, line, "--enter")
        assert r.returncode == 0, r.stderr

    def wait_file(self, path):
        deadline = time.monotonic() + WAIT
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                pytest.fail("no %s:\n%s" % (path, "\n".join(self.screen())))
            time.sleep(0.05)


def bottom(lines):
    """The terminal's bottom row (capture-pane ends every row with a line end)."""
    return lines[29] if len(lines) > 29 else ""


def words(line):
    return line.split()


def files_under(top, name_end):
    return [os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs if f.endswith(name_end)]


def test_the_sessions_shell_is_the_daemons_and_a_message_from_the_agent_shows_a_card(tree):
    """The shell runs in the session (VANTEL_SID, the run's HOME, the program
    on PATH); the agent session's `vantel message send` to it glows on the
    bottom row and lies in /inbox; /chat reaches the room."""
    t = Tour(tree)
    try:
        t.keys('echo "$VANTEL_SID $HOME"; command -v vantel')
        lines = t.wait("the session's environment", lambda ls: len(ls) > 3 and ls[3] == "$")
        assert lines[1:3] == ["%s %s" % (SHELL_SID, t.home), os.path.join(tree, "b", "cli/cmd/vantel/vantel")], \
            "\n".join(lines)
        shell = lines[:4]

        t.type_in_agent("vantel message send s:%s hello-from-agent" % SHELL_SID)
        lines = t.wait("the arrival glow", lambda ls: words(bottom(ls)) == ["●", "message", AGENT_SID[:8], "/inbox"])
        t.compose("/inbox")
        # A frame can reach the terminal in more than one read: each wait
        # holds out for the whole of what it checks, not its first row.
        card = "▌ ● %s  now" % AGENT_SID[:8]
        t.wait("the inbox with its count and the agent's card", lambda ls: "▌   hello-from-agent" in ls and
               "UNREAD · 1" in ls and card in [l[:len(card)] for l in ls])
        t.tmux("send-keys", "Escape")
        t.wait("the shell again", lambda ls: ls[:4] == shell)

        t.compose("/chat hello-room")
        t.compose("/chat")
        t.wait("the chat tab with its keys", lambda ls: any(l.rstrip().endswith("hello-room") for l in ls) and
               any("↑↓ scroll · p paste" in l and "tab inbox" in l for l in ls))
    finally:
        t.close()


def test_harnesses_show_in_place_and_back_the_acp_one_as_its_view(tree):
    t = Tour(tree)
    try:
        t.compose("/harness")
        t.wait("the harness picker with both harnesses",
               lambda ls: any(words(l)[:4] == ["▸", "agent", "running", "·"] for l in ls) and
               any(words(l)[:3] == ["build", "running", "—"] for l in ls))
        t.tmux("send-keys", "Enter")
        t.wait("the ACP view's turns", lambda ls: "10:00:02 agent › Let me look at the folder." in ls and
               "10:00:06 agent › Two files." in ls)
        t.compose("/back")
        t.wait("the session again", lambda ls: prompt_row(ls) == 0)

        t.compose("/harness 2026-12-29-tour/build")
        t.wait("the pty harness", lambda ls: "build$" in ls)
        t.keys("echo in-harness-$((1+1))")
        ran = ["build$ echo in-harness-$((1+1))", "in-harness-2", "build$"]
        t.wait("the harness's output and its prompt after it",
               lambda ls: "in-harness-2" in ls and ls[ls.index("in-harness-2") - 1:ls.index("in-harness-2") + 2] == ran)
        t.compose("/back")
        t.wait("the session again, nothing of the harness left",
               lambda ls: prompt_row(ls) == 0 and "in-harness-2" not in ls and not any(l.strip() for l in ls[1:-3]))
    finally:
        t.close()


def test_history_finds_a_line_the_shell_printed_and_files_go_up_and_down(tree):
    t = Tour(tree)
    try:
        t.keys("echo findme-$((40+2))")
        t.wait("the output", lambda ls: ls[:3] == ["$ echo findme-$((40+2))", "findme-42", "$"])
        t.compose("/history")
        t.wait("the history", lambda ls: any(l.startswith("╭─ history · shell · line ") for l in ls))
        t.tmux("send-keys", "f")
        t.wait("the find line", lambda ls: any(l.startswith("│ / ") for l in ls))
        t.keys("findme")
        def match(ls):
            at = ls.index("  > findme-42") if "  > findme-42" in ls else -1
            return at >= 2 and ls[at - 2].startswith("▸ line ") and ls[at - 1] == "    $ echo findme-$((40+2))"
        t.wait("the match under its line", match)
        t.tmux("send-keys", "Escape")
        t.tmux("send-keys", "q")
        t.wait("the shell again", lambda ls: ls[:3] == ["$ echo findme-$((40+2))", "findme-42", "$"])

        local = os.path.join(tree, "local-notes.txt")
        with open(local, "w") as f:
            f.write("local bytes\n")
        t.compose("/upload " + local)
        t.wait("the uploaded path", lambda ls: any("-local-notes.txt]" in l for l in ls))
        up = files_under(os.path.join(t.home, "uploads"), "-local-notes.txt")
        assert len(up) == 1, up
        with open(up[0]) as f:
            assert f.read() == "local bytes\n"

        remote = os.path.join(t.home, "remote-notes.txt")
        with open(remote, "w") as f:
            f.write("remote bytes\n")
        t.tmux("send-keys", "C-u")
        t.keys("/download " + remote)
        t.wait("the downloaded path", lambda ls: any("-remote-notes.txt]" in l for l in ls))
        down = files_under(os.path.join(t.home, ".vantel", "downloads"), "-remote-notes.txt")
        assert len(down) == 1, down
        with open(down[0]) as f:
            assert f.read() == "remote bytes\n"
    finally:
        t.close()


@pytest.mark.skipif(not os.path.isdir(os.path.join(MCP_CLIENT, "node_modules")),
                    reason="the MCP client's packages are not installed (scripts/setup)")
def test_vantel_mcp_in_the_agent_sessions_shell_serves_that_session(tree):
    """The SDK client, started at the agent session's prompt, runs `vantel
    mcp` there: its tools, and a send that lands in the attached session."""
    t = Tour(tree)
    out = os.path.join(t.home, "mcp.out")
    try:
        t.type_in_agent("echo | MCP_SERVER_ARGV='[\"vantel\",\"mcp\"]' MCP_TO=s:%s node %s agent >%s.part 2>&1; "
                        "mv %s.part %s" % (SHELL_SID, os.path.join(MCP_CLIENT, "drive.mjs"), out, out, out))
        t.wait_file(out)
        with open(out) as f:
            steps = {}
            for line in f:
                step = json.loads(line)
                steps[step["step"]] = step
        assert "s:%s" % AGENT_SID in steps["initialize"]["instructions"], steps
        assert steps["tools"]["names"] == ["message_inbox", "message_send", "message_reply", "message_ack",
                                           "message_wait", "notify_latest", "links"], steps
        assert steps["send"]["result"]["content"][0]["text"].startswith("queued "), steps
        # Its glow may be over by now: the card stays on the desk.
        t.compose("/inbox")
        t.wait("the card of the agent's send", lambda ls: "▌   hi" in ls)
    finally:
        t.close()


def test_notify_in_the_sessions_shell_marks_the_attachs_title_and_done_takes_it_off(tree):
    """`vantel notify` at the attached session's prompt: its question or
    permission marks the window title with its icon and word, done takes
    the mark off, and the session lists what its program raised; the report
    itself never reaches the screen."""
    t = Tour(tree)
    try:
        title = lambda: t.tmux("display-message", "-p", "#{pane_title}").rstrip("\n")
        t.wait("the session's title", lambda ls: title() == "● shell")
        for code, marked in (("blocked.question", "● ❓ question · shell"),
                             ("blocked.permission", "● ❗ permission · shell"),
                             ("done", "● shell")):
            t.keys("clear; vantel notify %s; echo raised-$?" % code)
            t.wait("the raise", lambda ls: ls[:2] == ["raised-0", "$"])
            t.wait("the title %r" % marked, lambda ls: title() == marked)
        status = json.loads(t.vantel("sessions", "status", "/" + SHELL_SID, "--json").stdout)
        assert (status["kind"], status["source"]) == ("done", "program"), status

        # The agent session's raise is that session's listed attention, which
        # any terminal of the user reads; the attach's title is its own
        # session's alone.
        t.type_in_agent("vantel notify blocked.question")
        deadline = time.monotonic() + WAIT
        while t.vantel("sessions", "status", "/" + AGENT_SID).stdout.split()[:1] != ["question"]:
            if time.monotonic() > deadline:
                pytest.fail("the agent session never listed its question")
            time.sleep(0.05)
        assert title() == "● shell"
    finally:
        t.close()
