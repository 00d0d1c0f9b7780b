// Help nodes of the sessions and notify verbs.
#include "cli/internal/verb_support/verb_kit/cmd_tree_data.h"

namespace vantel::verb_kit::tree {
namespace {

constexpr HelpEntry kHarnessForms[] = {
    {"<addr> <harness> --clear", "forget the reported conversation"},
};
constexpr HelpEntry kRenameForms[] = {
    {"--auto <addr>", "clear the user name: the session returns to auto naming"},
};

}  // namespace

constinit CmdNode kSessionsChildren[18] = {
    {.name = "new",
     .summary = "create a session headlessly (120x40 by default, no terminal probe) and print its sid",
     .args = "[<addr-prefix>]",
     .note = "On a rename failure the session still exists: its sid is printed on stderr with\n"
             "the error, so nothing is orphaned unnamed and unfindable.\n"
             "With no desktop login, a ravudid 0.4.6 or later starts (or recovers) any vudo\n"
             "session, asked by --vudo or by vudo first, as a plain System shell (no Keychain\n"
             "or GUI tools) that still reports vudo and prints no System note. An older daemon\n"
             "refuses instead, and --vudo then says to log into the desktop. The daemon\n"
             "decides, so this never checks the client's own OS. An old daemon that silently\n"
             "drops --vudo is caught after create (the created session is checked, then\n"
             "closed and purged) rather than handed back as a System session.\n"
             "Without the flag, a gateway that advertises vudo first (a macOS ravudid) is asked\n"
             "for vudo; if it answers no vudo host or vudo unsupported, one System session is\n"
             "created instead and stderr says so. --vudo=false always creates a System session.\n"
             "A harness or agent passes --agent: the session is then an agent session (the\n"
             "picker's Agent tab; trell sync gives it no tab). Without --agent it is human,\n"
             "wherever it was created from — nothing is inferred."},
    {.name = "read",
     .summary = "print the last N lines of a session's output and exit",
     .args = "<addr>",
     .note = "Text mode drops in-place redraws (progress bars, TUIs) — use --raw for those.\n"
             "`-n all` is as far back as the gateway retains (the scrollback ring), not the\n"
             "whole transcript. --raw is the ring verbatim: it may carry terminal queries (OSC 7501\n"
             "program status among them) that the terminal it is printed to will answer."},
    {.name = "attach",
     .summary = "follow a session's output — headless, plaintext, stdout only",
     .args = "<addr>",
     .note = "Headless and plaintext: the session's output arrives as UTF-8 lines on stdout\n"
             "and nothing else. Every diagnostic — the handle line, a reconnect, a lost\n"
             "stretch of output, `session closed` — goes to stderr, so a pipe carries only\n"
             "what the session printed.\n"
             "\n"
             "A line the session leaves open (a `Continue? [y/N] ` prompt) is terminated\n"
             "with a newline after 300 ms of silence, so a reader blocked on a line wakes.\n"
             "The remainder is later printed on its own — no byte is ever sent twice, and\n"
             "a transport drop resumes from the last line written.\n"
             "\n"
             "Text mode DROPS in-place redraws: a full-screen TUI repaint has no line form.\n"
             "Use --raw for a TUI — it streams the ring's bytes with escape codes intact,\n"
             "and takes the session over like an interactive attach. --raw is a lone\n"
             "stream: it serves no handle socket and takes no -n. --raw is the ring verbatim:\n"
             "it may carry terminal queries (OSC 7501 program status among them) that the\n"
             "terminal it is printed to will answer."},
    {.name = "send",
     .summary = "type text and/or named keys into a session (no attach; exit 3 = view mode, another device writes)",
     .args = "<addr> [text ...]",
     .note = "--key names, comma-separated, sent in order after the text and before --enter:\n"
             "  enter tab esc up down left right backspace\n"
             "  ctrl-a .. ctrl-z, ctrl-space (or ctrl-@), ctrl-[ ctrl-\\ ctrl-] ctrl-^ ctrl-_\n"
             "  opt-<name> = Esc then that key or ctrl name (opt-up, opt-ctrl-a)\n"
             "  opt-<char> = Esc then one printable ASCII character (opt-b, opt-B; opt-space, opt-comma)\n"
             "Names are lower case; only the opt character keeps its case. Shift, Cmd and modified\n"
             "arrows are not sent; an unknown name is refused (exit 2) before anything is dialled."},
    {.name = "upload",
     .summary = "copy a local file or folder to the session's box, without attaching, and print where it landed",
     .args = "<addr> <path>",
     .note = "A file goes to the box's dated upload folder, or with --into <name> to\n"
             ".tmp/<name>/<date>/ as a paste does; a folder is packed into a tar.gz first and sent\n"
             "as an archive. An interrupted transfer is retried and resumed where it stopped.\n"
             "--json prints {path,size,sid,gateway}. A bad address or a missing <path> exits 2."},
    {.name = "screen",
     .summary = "print the session's current screen (ansi repaint bytes, or --format text) without attaching",
     .args = "<addr>",
     .note = "Rendered from the gateway's own screen model at the writer's geometry; --follow\n"
             "keeps printing as the screen changes. Never attaches, never resizes, never types.\n"
             "\n"
             "--json prints one object per snapshot, one per line (NDJSON, flushed per snapshot):\n"
             "{cols, rows, cursor_x, cursor_y, alt, offset, format, payload}. payload is the base64\n"
             "of exactly the bytes the plain output prints for that snapshot (text format: the rows\n"
             "and their closing newline); format echoes --format; offset is the total output bytes the\n"
             "session's holder had produced when the snapshot was taken; alt is true while the\n"
             "alternate screen is active. Without --follow it ends after one\n"
             "object; with --follow it runs until the session ends (exit 0) or the stream fails\n"
             "(non-zero, message on stderr)."},
    {.name = "status",
     .summary = "print the session's attention (kind, source, app, progress, text, since) without attaching",
     .args = "<addr>",
     .note = "One line, `<kind> [<app>] [<progress>%] <since> <text>`, or `none`; --json prints one\n"
             "object that adds the source, the session's state and opened_kind (tui, agent, app, or\n"
             "empty when unknown). source is program (the program's own OSC 7501 report), hook (an\n"
             "adapter's `sessions signal`) or heuristic (ravudid's quiet-prompt guess). Read-only:\n"
             "never attaches, never types. Not `vantel status`, which is the doctor alias."},
    {.name = "take",
     .summary = "take write on the session (waits while the writer is active; Ctrl-C cancels)",
     .args = "<addr>"},
    {.name = "takes",
     .summary = "print the session's writer take log, newest first: who took the role, from whom, when, how and from where",
     .args = "<addr>",
     .note = "One line per change, `<time>  <how>  <writer>  (was <previous writer>)`: how is take, accept,\n"
             "timeout, free or release; a writer reads `<label|device> (<kind>, via <route>) [from <session>]`, a\n"
             "relay as `relay <id>[/<face>] (reported)` because the client reports it. -n N keeps the newest N\n"
             "(default 20). --json prints {\"takes\":[{at, how, by, from}, …]} newest first, `at` RFC 3339 and every\n"
             "string cleaned. Read-only: never attaches, never takes. Needs a ravudid that keeps the log; an older\n"
             "one exits 1."},
    {.name = "release",
     .summary = "leave write mode without detaching (the session becomes free)",
     .args = "<addr>"},
    {.name = "signal",
     .summary = "set the session's attention state (question|permission|idle|done|waiting|working|error|none)",
     .args = "<addr> <kind> [text ...]",
     .note = "--notification-type <t> passes the harness notification's type (Claude Code's idle_prompt), which\n"
             "ravudid reads as a ready prompt for message delivery; a ravudid that predates it ignores it."},
    {.name = "deliver",
     .summary = "switch message delivery into the session's pty on or off; prints `<sid> deliver=<on|off> wake=<path>`",
     .args = "<addr> on|off",
     .note = "A person's switch: ravudid refuses it from an agent. wake is how a message would reach the\n"
             "session now: pty when every gate passes, else pull. Needs a ravudid with session.deliver."},
    {.name = "harness",
     .summary = "tell the session which harness conversation it has open (claude-code|codex|grok), or --clear",
     .args = "<addr> <harness> <session-id> --start-dir <dir> [--transcript <file>]",
     .note = "What a harness hook runs: `vantel sessions harness /$VANTEL_SID claude-code <id> --start-dir <dir>`.\n"
             "--start-dir is part of the session ref and is never defaulted. A relative --start-dir or --transcript is\n"
             "made absolute against the caller's folder. Exits 2 on a wrong form, 1 on a refusal or when the\n"
             "gateway's ravudid predates session.harness.",
     .forms = kHarnessForms},
    {.name = "chat",
     .summary = "send a chat message to the session's room, or --history to read the log",
     .args = "<addr> [text ...]"},
    {.name = "purge",
     .summary = "close (if live), purge and forget the session — same effect as the picker's p, no confirm",
     .args = "<addr>",
     .note = "Refuses if this device is currently attached to the session (never attaches in\n"
             "order to purge). Already gone on the gateway is not an error: local records are\n"
             "forgotten and this exits 0."},
    {.name = "stop",
     .summary = "close a live session — the picker's s, no confirm; never purges",
     .args = "<addr>",
     .note = "Prints `stopped <sid>`, or `already stopped <sid>` when the session was not live\n"
             "(no close is sent); --json prints {sid, state}, state stopped or already_stopped.\n"
             "Both exit 0. Records stay: `sessions purge` removes them. An unknown session exits 1\n"
             "(`no such session <addr>`); a bad or ambiguous address exits 2."},
    {.name = "rename",
     .summary = "set the session's name (a user name), or --auto to clear it",
     .args = "<addr> <name>",
     .note = "Prints `renamed <sid>`, or `auto-named <sid>` with --auto. An auto name is display-only:\n"
             "addresses and `sessions new --name` match user names only. An unknown session exits 1\n"
             "(`no such session <addr>`); a bad or ambiguous address or a wrong form exits 2.",
     .forms = kRenameForms},
    {.name = "drops",
     .summary = "merge this client's and the quillane daemon's connection logs: one verdict per drop episode",
     .note = "Reads the client's conn-<day>.log and quillane's <home>/logs/conn/<day>/file-NN.log[.gz],\n"
             "<home> being the transport socket's (<home>/sockets/<name>), or --logs. A drop is put\n"
             "down to ravudid's own closed reason when one precedes it, else to the nearest carrier\n"
             "event within 10s, else to nothing. A log that is absent, unreadable or malformed is\n"
             "reported and the rest is read; it never writes. --json prints the events, unjudged."},
};

constinit CmdNode kNotifyChildren[7] = {
    {.name = "publish",
     .summary = "publish one notice: a topic, a subject and typed fields",
     .args = "<topic> [<key>=<value> ...]",
     .note = "Topics: session.state harness.state session.conn project.state box.health site.<name> x.<name>;\n"
             "`notify topics` prints each one's fields. A value is read as the topic's field type (int,\n"
             "number, bool, string or one of an enum's values). Prints `published <id>` or `coalesced <id>`.\n"
             "ravudid owns the session, harness, conn and box topics and refuses them from clients."},
    {.name = "watch",
     .summary = "print notices on the topics as they arrive, the latest value of each first",
     .args = "[<topic> ...]",
     .note = "One line per notice: `<at> <topic> <subject> <key>=<value> … from=<address>`; --json prints\n"
             "each frame. Reconnects on its own; ends when ravudid ends the stream or when killed.\n"
             "\n"
             "Without a topic, against an older ravudid: needs VANTEL_SID; stdout carries only\n"
             "`vantel-notify v0 <id> <code> from=<from> [ref=<ref>] at=<at>` lines for this session's queue,\n"
             "oldest first, each marked processed. Against a ravudid that broadcasts notices it prints a\n"
             "one-line pointer to `notify watch <topic>` and `vantel mcp` on stderr and exits 0."},
    {.name = "latest",
     .summary = "print the latest notice per topic and subject, then exit",
     .args = "<topic> ..."},
    {.name = "topics",
     .summary = "print the topics ravudid knows and their fields"},
    {.name = "follow",
     .summary = "hold the connection that receives a session's notifications and queue them on this session",
     .args = "<addr>",
     .note = "Needs VANTEL_SID; for an older ravudid only. Opens session.watch on <addr> with this session as\n"
             "its origin and queues each notification for that session on the local ravudid, with from set\n"
             "to <user>@<gateway>/<sid8> of <addr>. When <addr> is a session this one created it\n"
             "also relays that session's activity table to the local ravudid, so it shows in this\n"
             "session's own table. Reconnects with backoff, logs to stderr, and ends when the\n"
             "session is closed or gone (after one empty activity report) or when killed. Against a ravudid\n"
             "that broadcasts notices it prints a one-line pointer to `notify watch` and exits 0."},
    {.name = "list",
     .summary = "show a session's notifications: sent and received, or its latest state notices",
     .args = "<addr>",
     .note = "Columns: log · id8 · code · from/to · ref · at · state. --sent or --received shows\n"
             "one log; --json prints the daemon's entries, peer text cleaned. A ravudid that broadcasts\n"
             "notices answers with the session's latest session.state and session.conn notices instead,\n"
             "one notice line each (--json: the daemon's answer)."},
    {.name = "push",
     .summary = "post an answered notification on another session: a question or approval it waits on under <ref> was answered",
     .args = "<addr> answered --ref <ref> [--json] [route flags]",
     .note = "Only the code answered; --ref is required and no text is taken. Needs no write mode\n"
             "and no VANTEL_SID: ravudid sets from. The sender is named <key label>@<box>/<sid8>;\n"
             "the box name is the client's, sent to ravudid. Route flags as `notify follow`. Prints\n"
             "`queued <id>` or `coalesced <id>` (--json: the daemon's response). Exits 0 queued or\n"
             "coalesced, 1 refused or unreachable, 2 usage. A ravudid that broadcasts notices takes it as project.state answered on <ref>'s project and\n"
             "prints `published <id>` (exit 0)."},
};

}  // namespace vantel::verb_kit::tree
