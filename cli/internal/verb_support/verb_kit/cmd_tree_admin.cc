// Help nodes of the verbs that manage this client: gateways, devices, ssh,
// relays, extension, ext, ctl, config, box and skill.
#include "cli/internal/verb_support/verb_kit/cmd_tree_data.h"

namespace vantel::verb_kit::tree {
namespace {

// The words add and rm cannot be child nodes, because the gateway comes before them in `gateways
// user <fp|name> add|rm <user>` and a lookup descends only while leading words match. For
// `gateways user ab12 add kim`, HelpTarget stops at user and leaves "ab12", "add" and "kim" in
// rest.
constexpr HelpEntry kGatewaysUserForms[] = {
    {"add <user>", "add that OS user to the gateway's box"},
    {"rm <user>", "remove that OS user from the gateway's box"},
};
// Two ways to write the one optional argument of approve: a position in the pending queue, which
// `devices list` numbers, or a fingerprint. The bare call has no entry here and is explained in
// the node's summary, so the page needs both texts.
constexpr HelpEntry kDevicesApproveForms[] = {
    {"<#>", "the pending knock at that number in the queue"},
    {"<fp>", "the pending knock with that exact SHA256: fingerprint"},
};
// A second spelling for `relays priority`. Both words lead to the same node, whose path always
// ends in "priority". The span in the node points here, so the array must not become a local or a
// temporary.
constexpr std::string_view kPriorityAlso[] = {"prio"};

// The third level below the root: with the root named vantel, the first path is "vantel ext socket
// add". Only kExtChildren refers to this table, so it can stay private to the file, and it has to
// be defined above that use. Removal answers to "remove" alone; `ext socket rm` stops at socket
// with "rm" left in rest.
constinit CmdNode kExtSocketChildren[3] = {
    {.name = "add",
     .summary = "write and load the LaunchAgent for <ext> on that box (again: refresh it)",
     .args = "<ext> <user>@<box>"},
    {.name = "remove",
     .summary = "unload the LaunchAgent and remove its plist and socket (exit 1 when there is none)",
     .args = "<ext> <user>@<box>"},
    {.name = "list",
     .summary = "print each socket: loaded, socket present, stale (binary, plist or box gone)",
     .args = "[<ext>]"},
};

}  // namespace

// Has external linkage because the gateways node in the root's verb table points at it. Sub-verbs
// are found the same way through any of the parent's words: `gw use ab12` gives the use node with
// "ab12" in rest, and its relative path still reads "gateways use". A bare `gateways` matches
// nothing here and stays on the parent.
constinit CmdNode kGatewaysChildren[5] = {
    {.name = "add",
     .summary = "add OS users to a gateway's box (the first ones added become its default user)",
     .args = "[user@]<gateway>",
     .note = "Each user is the user@ prefix or a --user; at least one is needed. The gateway is a fingerprint\n"
             "prefix, a name or `local`. The change is confirmed on the terminal first, then saved; prints\n"
             "`gateways add: <gateway> now has users <users> (default <user>)` on stderr."},
    {.name = "use",
     .summary = "make a gateway the active one (optionally with its user), then attach to it",
     .args = "<fp|name> [<user>]"},
    {.name = "list",
     .summary = "list the gateways this client knows, with their users and routes",
     .args = "[--json]"},
    {.name = "name",
     .summary = "give a gateway's box a short name (- clears it)",
     .args = "<fp|name> <short>"},
    {.name = "user",
     .summary = "add or remove one OS user of a gateway",
     .args = "<fp|name> add|rm <user>",
     .forms = kGatewaysUserForms},
};

// The parent node in the root's table spells these five words out in its args, in this order, so
// adding, renaming or moving an entry means editing that line as well. The numbers printed by list
// are what approve takes as an index.
constinit CmdNode kDevicesChildren[5] = {
    {.name = "list",
     .summary = "enrolled keys + the numbered pending queue (numbers are approve indices)"},
    {.name = "approve",
     .summary = "approve a pending knock (bare = the first asking key)",
     .args = "[<#>|<fp>]",
     .forms = kDevicesApproveForms},
    {.name = "revoke",
     .summary = "drop an enrolled key or a pending knock",
     .args = "<fp>"},
    {.name = "role",
     .summary = "set an enrolled key's device role (viewer = watch, follow, snapshot, chat — never write)",
     .args = "<fp> <owner|viewer>"},
    {.name = "label",
     .summary = "set an enrolled key's label ([A-Za-z0-9._-]{0,32}; \"\" clears it)",
     .args = "<fp> <label>"},
};

// A word in this table wins over a host of the same name: `ssh list` reaches the list node, while
// `ssh myhost` stays on ssh with "myhost" in rest. A new entry therefore takes one more host name
// out of direct use. The parent's args and its note both name the three words and would need the
// same change.
constinit CmdNode kSshChildren[3] = {
    {.name = "add",
     .summary = "add a new ssh route (an existing host is refused)",
     .args = "[user@]<host>[:port]"},
    {.name = "list",
     .summary = "list configured ssh hosts and the remote socket each forwards to"},
    {.name = "rm",
     .summary = "remove an ssh route",
     .args = "<host>"},
};

// The words gateway and gw also belong to the root's gateways verb. They do not clash, because
// FindChild looks only at the children of one parent: `relays gw` ends here, and a leading `gw`
// ends at the root's verb. The parent's args say just `[<command>]`, so a new entry needs no edit
// there.
constinit CmdNode kRelaysChildren[7] = {
    {.name = "list", .summary = "print the relay table in effective dial order"},
    {.name = "probe", .summary = "probe every relay, then print the table"},
    {.name = "priority",
     .also = kPriorityAlso,
     .summary = "move the listed relays to the front of the manual order",
     .args = "<id…>"},
    {.name = "skip",
     .summary = "never auto-dial <id> (at least one relay must stay enabled)",
     .args = "<id>"},
    {.name = "use",
     .summary = "prefer a relay, or one face of it, ahead of LAN-auto",
     .args = "<id|face>"},
    {.name = "auto", .summary = "clear the pin — back to LAN-auto order (re-probes)"},
    {.name = "gateway",
     .alias = "gw",
     .summary = "show gateways, or switch the active gateway (alias: gw)",
     .args = "[<id>]"},
};

// An extension's own options are not nodes. For `extension install foo --bar`, HelpTarget ends on
// install and leaves "foo" and "--bar" in rest, for code that knows the manifest. The texts hold
// the literal word vantel: InitHelpTree changes the root's name and the paths, but not the
// summaries or notes stored here.
constinit CmdNode kExtensionChildren[5] = {
    {.name = "list",
     .summary = "list the installed extensions beside this channel's list: versions, minimum vantel, options"},
    {.name = "install",
     .summary = "download, verify and install an extension, then run its install hook",
     .args = "<name> [<option flags>]",
     .note = "The extension's own options are flags after its name (vantel extension install <name> --<option>),\n"
             "read from its verified manifest and kept for its updates. An unknown one exits 2 with nothing\n"
             "written. A version older than the installed one needs --allow-downgrade; the same version again\n"
             "repairs the links and runs no hook. Exit 1 when the extension is unknown, needs a newer vantel,\n"
             "fails verification, declares a reserved verb, meets an unanswered command conflict, or its hook\n"
             "fails."},
    {.name = "update",
     .summary = "install the latest version of an installed extension (all of them with no name)",
     .args = "[<name> [<option flags>]]",
     .note = "Kept options carry over; a flag given here replaces its kept value, and an option the new\n"
             "version no longer declares is dropped with a warning. The update hook runs with them. An\n"
             "extension installed by an older vantel (a .vantel-stamp in its install root) is adopted by\n"
             "the first update."},
    {.name = "uninstall",
     .summary = "unlink an extension's files, run its remove hook, then delete it",
     .args = "<name>",
     .note = "Only links into its own registry folder are removed. Its state in ~/.vantel/state/<name>/\n"
             "stays unless --purge, and the files it retired always stay. A failed remove hook is named and\n"
             "the uninstall goes on (exit 1)."},
    {.name = "verify",
     .summary = "check the installed extensions again against their signed evidence (one, or all with no name)",
     .args = "[<name>]"},
};

// The only table in this file whose entries have children of their own. HelpTarget("ext",
// {"socket", "add", "foo", "u@b"}) goes down two levels and leaves "foo" and "u@b" in rest.
// ForEachNode visits the three socket entries after socket and before call. Mind the argument
// order in the args lines: dial takes the extension first, call takes the box first.
constinit CmdNode kExtChildren[3] = {
    {.name = "dial",
     .summary = "splice stdin and stdout to <ext>'s service on the box (what an ext socket's LaunchAgent runs)",
     .args = "<ext> <user>@<box>",
     .note = "--stdio is required. It ends when the service closes (exit 0); stdin's end is passed on as a\n"
             "half-close where the route allows it (not over ssh). A refusal or a route failure exits 1 with one\n"
             "line on stderr. When stderr is a socket (launchd's inetd mode) it is moved to\n"
             "~/.vantel/ext/<ext>/dial.log before anything prints, so no message ever enters the stream."},
    {.name = "socket",
     .summary = "LaunchAgent sockets that dial an extension's service on demand (macOS)",
     .args = "<command>",
     .note = "Each socket is ~/.vantel/ext/<ext>/<user>@<box>.sock (on the beta channel under ~/.vantel/beta/ext/),\n"
             "mode 0600 in 0700 folders. An address with a character outside [A-Za-z0-9_.@-], one that starts\n"
             "with a dot, or a path of 104 bytes or more takes ~/.vantel/ext/<h16>.sock instead, and one still\n"
             "too long is refused. The launch agent, labelled dev.vantel.ext.<ext>.<12 hex digits>, runs\n"
             "`vantel ext dial --stdio` per connection (inetd mode) in the desktop session (gui/<uid>) only, and\n"
             "logs to ~/.vantel/ext/<ext>/dial.log. The sockets are listed in ~/.vantel/ext/sockets.json.",
     .children = kExtSocketChildren},
    {.name = "call",
     .summary = "run one action of <ext> on the box and exit with its status",
     .args = "<user>@<box> <ext> <action> [args…]",
     .note = "Streams the action's stdout and stderr and exits with its exit code. At most 32 arguments of\n"
             "4096 bytes each; give `--` before arguments that look like this verb's flags. A refusal or a\n"
             "route failure exits 255 with one line on stderr; SIGINT/SIGTERM close the stream, which ends the\n"
             "action, and exit 130/143. Route flags as `exec`."},
};

// The parent's args allow an address before the command, and the tree does not skip it.
// HelpTarget("ctl", {"draft"}) finds draft, but with "u@b/s" in front it stays on ctl and both
// words go to rest, so the address has to be taken off before the lookup. In the long view note
// the adjacent literals join into one string, so a line without its own \n runs into the next.
constinit CmdNode kCtlChildren[10] = {
    {.name = "info",
     .summary = "print the attached session: name, box, user, route, state, versions, draft, history, remote cwd"},
    {.name = "submit",
     .summary = "type a line into the session as Enter in the composer would",
     .args = "<text>"},
    {.name = "draft",
     .summary = "replace the composer's saved draft (empty clears it)",
     .args = "[<text>]"},
    {.name = "run",
     .summary = "run a composer slash command; a full-screen view opens in the attach",
     .args = "</command>"},
    {.name = "lock",
     .summary = "lock the attach now (--all: every attach of this OS user on this Mac)"},
    {.name = "upload",
     .summary = "upload a local file as a paste does and print its [file: …] reference",
     .args = "<path> [<name>]"},
    {.name = "ping",
     .summary = "count as activity for the attach's idle lock"},
    {.name = "view",
     .summary = "make sure the Trell view of a box is running, and print its endpoint",
     .args = "--box <box> | --server <endpoint> [--rename]",
     .note = "Runs the Trell binary: a box other than this one gets a Trell server of its own on this\n"
             "Mac (trell server run --listen unix://<socket> --state-dir <dir>), started detached when\n"
             "its socket does not answer. The server always listens on\n"
             "~/.local/state/vantel/trell-views/<box id>.sock with the state folder <box id>/, which never\n"
             "move, so its sessions survive. It is published as <gw16>-<name>.sock, a link to that socket\n"
             "(the gateway fingerprint's first 16 hex digits, then the box name made file-safe, plus\n"
             "-<first 8 of the box id> when another box holds the name; a box with no gateway has no\n"
             "link), or a short private path when that is too long. A link under an older box name is\n"
             "used where it is and reported as rename_pending; --rename makes the link under the current\n"
             "name and removes the old one, with no restart, and reports renamed_from. When the new name\n"
             "is another box's link or not a link, nothing changes and rename_blocked says why.\n"
             "Prints the endpoint to pass to Trell as -S:\n"
             "unix://<socket>, or default for this box (the default Trell server).\n"
             "--own-view gives this box a view of its own, laid out as any other box's; its <gw16> is\n"
             "the box's gateway fingerprint, else this Mac's local box fingerprint.\n"
             "--box takes a box id or a box name; --server takes a view's endpoint and names its box.\n"
             "--json prints {box_id, own, server, socket, server_socket, started}, plus rename_pending,\n"
             "renamed_from and rename_blocked when they apply; started is true only when this call\n"
             "started the server. --if-running starts nothing: it prints the view only when it already\n"
             "answers and passes the same checks, and otherwise exits 3 (has no running view).\n"
             "Needs no attach: takes no <addr> and no --block.\n"
             "Exit 1, nothing on stdout, when the box is unknown, the socket folder is not a private\n"
             "folder of this user, the socket path holds something else or belongs to another user, or\n"
             "the server does not answer after starting."},
    {.name = "compose",
     .summary = "open the composer: a floating Trell layer in Trell mode, else the inline composer (Cmd+Enter); --inside runs it in this terminal"},
    {.name = "copy-join",
     .summary = "rejoin the lines the terminal wrapped at its edge in the macOS clipboard and print the outcome"},
};

// Stays an array although it has one entry, because `children` is a span and the lookups loop over
// it. A second entry needs a larger bound here, or the file does not compile. The escaped quotes
// in the note print as plain JSON quotes.
constinit CmdNode kConfigChildren[1] = {
    {.name = "apply",
     .summary = "read a JSON array of ops on stdin, apply them, print the new revision",
     .note = "An op is {\"op\":\"set\"|\"remove\"|\"add\"|\"delete\"|\"order\",\"path\":[…],\"value\":…}.\n"
             "set/remove name an object member (a user is named by its name);\n"
             "add/delete put or take one element of a list; order sorts a list as the\n"
             "value lists it, entries it does not name kept after. A path whose parent is gone is\n"
             "skipped. An unknown op is refused before anything is asked. The operator\n"
             "confirms on /dev/tty, shown one quoted line per op (long values cut);\n"
             "with $LOOP_BOUND_PROJECT set, or no /dev/tty, it is refused.\n"
             "Exit 0 prints the revision; 1 refused, bad input, or the file is\n"
             "unreadable or locked."},
};

// A bare `box` stays on the parent node, as nothing is chosen by default even with a single
// sub-verb. For `box adopt i1 b1` the node is adopt and rest is {"i1", "b1"}: the instance id
// comes first, then the box.
constinit CmdNode kBoxChildren[1] = {
    {.name = "adopt",
     .summary = "add a ravudid instance id to a box (asked on the terminal) and stamp the box on its local sessions",
     .args = "<instance> <box>"},
};

// setup, status and remove all deal with the same stub files, but the folders and environment
// variables are listed only in setup's note. A change to the supported agents has to be written
// there, and the other two summaries stay as they are. `<bin>` is plain text in the note; nothing
// in the tree fills it in.
constinit CmdNode kSkillChildren[4] = {
    {.name = "show",
     .summary = "print the agent guide (what an agent reads instead of --help)"},
    {.name = "setup",
     .summary = "write the stub skill into every coding agent's config dir that exists",
     .note = "Writes <dir>/skills/<bin>/SKILL.md for each harness whose config dir exists (or the one\n"
             "named by --agent): claude ($CLAUDE_CONFIG_DIR or ~/.claude), codex ($CODEX_HOME or ~/.codex),\n"
             "grok ($GROK_HOME or ~/.grok), cursor (~/.cursor) and opencode ($OPENCODE_CONFIG_DIR or\n"
             "~/.config/opencode). The daemon's stub is written too when the\n"
             "daemon is on PATH. A stub already current is left alone. A file setup did not write, or a\n"
             "symlinked skills dir or stub, is reported and never replaced: exit 1, the others still written."},
    {.name = "status",
     .summary = "report each harness's stubs: installed, old, newer, foreign or missing"},
    {.name = "remove",
     .summary = "delete the stubs setup wrote, and nothing else"},
};

}  // namespace vantel::verb_kit::tree
