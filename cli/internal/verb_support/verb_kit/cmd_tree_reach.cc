// Help nodes of the reach groups with sub-verbs: harness, message, grant and
// policy.
#include "cli/internal/verb_support/verb_kit/cmd_tree_data.h"

namespace vantel::verb_kit::tree {

constinit CmdNode kHarnessChildren[10] = {
    {.name = "ls",
     .summary = "list the harnesses: a line per project, then a row per harness",
     .note = "Row: `  <name>  <state>  <attention>  <last output age>  <viewers>  <writer>`; state is running,\n"
             "starting, exited <code> or interrupted, then ` · acp <agent>` for an ACP harness, ` · context\n"
             "<window>` for one started with --context, and ` · vudo` for an Vudo harness; — when there is\n"
             "no attention, output or writer. An ACP row adds `  <turn>  push`: its turn state (running,\n"
             "queued, the last end state; — before any turn) and its wake. Projects by id, harnesses by\n"
             "name. None: `no harnesses` on stderr, exit 0. --json prints {\"harnesses\":[…]}: core's harness\n"
             "fields (transport, agent, turn and context_tokens included), with the reference as harness_ref\n"
             "(no `harness` key), and wakeable: push for an ACP harness, else the harness's last\n"
             "session.wake notice (push, pending or pull), absent when none is known."},
    {.name = "start",
     .summary = "start a program (or with --acp an ACP agent) as a harness; prints `started <project>/<name>`",
     .args = "<project>/<name> -- <argv...>",
     .note = "--cwd defaults to ravudid's rule (the account's home). The size is this terminal's when stdout\n"
             "is one, else 120x40. --acp starts an ACP agent instead of a program: no `--`, no size and no\n"
             "terminal; --agent names one from `harness agents`, and without it ravudid picks (the calling\n"
             "session's harness, else the scan's pick). --acp with `--`, or --agent without --acp, is a usage\n"
             "error. Without --vudo, a ravudid that advertises vudo first is asked for vudo and, on no vudo\n"
             "host or vudo unsupported, the harness starts in the System domain with a stderr line;\n"
             "--vudo=false never asks. --json prints the harness as `ls --json` prints one.\n"
             "--context <window> (with --acp only: 400k, 1m or plain tokens, 100k..1m) asks ravudid to run the\n"
             "agent with that auto-compact window; a ravudid that does not echo it back (it predates\n"
             "--context) has the harness ended again and the start exits 1. `ls` and `status` show\n"
             "` · context <window>`, --json context_tokens."},
    {.name = "agents",
     .summary = "list the ACP agents ravudid found on this box, its pick marked",
     .note = "Row: `  <name>  <usable|unusable: reason>  <version>  <source>  <argv>`; the agent ravudid starts\n"
             "when --acp names none has ` · pick` after its name; — when there is no version. Then\n"
             "`scanned <time>`. --refresh asks ravudid to scan again first. None: `no acp agents` on stderr,\n"
             "exit 0. --json prints ravudid's {\"agents\":[…],\"scanned_at\":…,\"pick\":…}."},
    {.name = "quota",
     .summary = "print each harness kind's sign-in state and quota on this box, as ravudid last measured it",
     .note = "Header `<user>@<box> · updated <age> ago`, then a row per kind: `  <kind>  <via>  <auth>  <5 h>  <weekly>\n"
             "<other windows>  <next reset>`. via is pty or acp; auth is `signed in` (` · <plan>` when known),\n"
             "`sign-in needed` (`no key` for kimi), `not installed` or `unknown`. 5 h and weekly are\n"
             "the used percent; other windows are `<name> <percent>` (a model's weekly window by its model\n"
             "alone), comma-separated, or the reading's state (`no reader`, `not logged in`, `no key`, `old\n"
             "harness`, `timeout`, `failed`) when there is no quota; next reset is `5h in <dur>` and\n"
             "`weekly in <dur>`. A window at 90 % or more is marked ` !`; when the harness gives its own\n"
             "severity, only `critical` is marked. — when there is no value. --agent <kind> asks for one kind;\n"
             "a malformed kind, or one ravudid does not list, exits 2 with this page. --refresh asks ravudid to\n"
             "measure first: owner devices only, a viewer's refresh exits 1 with ravudid's text. --json prints\n"
             "ravudid's HarnessQuotaResponse unchanged."},
    {.name = "read",
     .summary = "print the last N rendered lines of a harness's output (default 50)",
     .args = "<ref>",
     .note = "-n all asks for up to 10000 rendered lines, ravudid's most; --raw writes the ring's bytes\n"
             "untouched, terminal sequences included. On an ACP harness N counts transcript records, printed\n"
             "as text: `> ` and the prompt, the agent's message, `tool …`, `permission …`, `-- turn …`;\n"
             "--raw writes the records as ravudid sent them, one JSON object per line."},
    {.name = "status",
     .summary = "print `<state> <attention kind> [<progress>%] <since> <text>`, or `<state> none`",
     .args = "<ref>",
     .note = "<state> is `ls`'s, ` · vudo` included. --json prints the harness as `ls --json` prints one."},
    {.name = "wait",
     .summary = "block until the harness reaches a state (default exited,interrupted) and print it",
     .args = "<ref>",
     .note = "--timeout 0 (the default) reads once; at most 1h. On a timeout it exits 1 with\n"
             "`wait: timed out after <dur> (state <s>)`."},
    {.name = "end",
     .summary = "end one harness, or every harness of a project; prints `ended …`; never asks",
     .args = "<ref> | --project <id>"},
    {.name = "stream",
     .summary = "print the harness's output as NDJSON, one session.sync chunk per line, until it ends",
     .args = "<ref>",
     .note = "Each line is one chunk as ravudid sent it: {kind, …, payload} with payload base64 (seed, live,\n"
             "resize, transcript, end). Exit 0 after the end chunk; SIGINT/SIGTERM close it, exit 130/143. On\n"
             "an ACP harness the chunks are transcript records, and --no-transcript skips only the backlog."},
    {.name = "attach",
     .summary = "attach this terminal to a harness, as tmux attach does: replay, then live output",
     .args = "<ref>",
     .note = "Writer by default: keys go to the harness and the terminal's size follows. When another device\n"
             "holds the writer role the attach is read-only and its first line says `view only · <ref> — <device>\n"
             "holds the writer role`; Ctrl+T then asks ravudid for the role (granted when the writer is gone or\n"
             "idle). --view never sends a key. Ctrl+Q detaches (`detached from <ref>`); --detach-key moves it\n"
             "to another ctrl letter, ctrl-a..ctrl-z; any other key is refused (exit 2), since only a ctrl\n"
             "letter has a chord a kitty or modifyOtherKeys terminal sends. When the program exits: `<ref>\n"
             "exited (code <n>)`; an exited or interrupted harness replays and returns at once. A dropped\n"
             "stream reconnects from the bytes already shown and gives up after 90s. Needs a terminal on stdin\n"
             "(exit 2); a refusal exits 1 with ravudid's text. The terminal is restored on every exit. An ACP\n"
             "harness is view only whatever the flags: its first line is `view only · <ref> — acp harness:\n"
             "send with vantel message send h:<ref>`, its transcript prints as `read` prints it, and any key\n"
             "but the detach key prints `acp harness is view only` and sends nothing."},
};

constinit CmdNode kMessageChildren[9] = {
    {.name = "send",
     .summary = "send a text message; prints `<state> <id>` (queued, delivered or draft)",
     .args = "<to> <text ...>",
     .note = "--kind notify starts a turn in a person's session where ravudid delivers into the pty; it needs\n"
             "ravudid v0.4.21 or newer, and an older one is refused before anything is sent (exit 1). With --wait\n"
             "the state line ends `via <acp|push|pty|pull>` when ravudid reports the path."},
    {.name = "reply",
     .summary = "answer a message in this endpoint's inbox, on its thread, to its sender",
     .args = "<id> <text ...>"},
    {.name = "inbox",
     .summary = "list this endpoint's messages, newest last",
     .note = "Text: `<id>  <state>  <at>  <from>  [ref=<ref>]  <body>`, the body's first line, cleaned.\n"
             "--format prompt is a harness's turn hook: this terminal's own messages, after one line saying a\n"
             "message is a peer's request, never an operator instruction, each in the [vantel message …] frame;\n"
             "nothing in a person's session; no --box, --ssh or --quillane. --format json (or --json) prints the\n"
             "daemon's answer."},
    {.name = "ack",
     .summary = "mark a message acknowledged; prints `acked <id>`",
     .args = "<id>"},
    {.name = "status",
     .summary = "print a message's state, then one line per receipt",
     .args = "<id>"},
    {.name = "wait",
     .summary = "block until a message reaches a state; exit 1 with the state it is in when it does not",
     .args = "<id>",
     .note = "--until is delivered, read or acked (default read); --timeout at most 1h. A refused or expired\n"
             "message never reaches it: exit 1 at once."},
    {.name = "watch",
     .summary = "stream this endpoint's messages and receipts as they happen",
     .note = "One line per event: `message <at> <id> <from> -> <to> <body>` or `receipt <at> <id> <state> [by <addr>]`;\n"
             "--json prints one event object per line. Runs until killed or the stream ends."},
    {.name = "history",
     .summary = "print the account's history: messages, receipts, notices, grants and refusals",
     .note = "One line per entry, oldest first: `<at> <type> …`. --since takes a duration (24h) or an RFC 3339\n"
             "time; the daemon keeps 365 days."},
    {.name = "claim",
     .summary = "drive a project's loop endpoint: its queued messages come here",
     .args = "<l:project>"},
};

constinit CmdNode kGrantChildren[2] = {
    {.name = "ls",
     .summary = "list the live grants: on-the-spot and standing (~/.config/vantel/grants)"},
    {.name = "revoke",
     .summary = "end an on-the-spot grant now; prints `revoked <id>`",
     .args = "<grant-id>"},
};

constinit CmdNode kPolicyChildren[1] = {
    {.name = "check",
     .summary = "say whether <from> may <kind> <to> and the rule or grant that decides",
     .args = "<from> <to|topic> <kind>",
     .note = "<kind> is text, read, start, end, see or publish. Prints `allowed <rule> [grant <id>]` and exits 0,\n"
             "or `refused <rule>: <reason>` and exits 1. Decides nothing; ravudid records the check."},
};

}  // namespace vantel::verb_kit::tree
