// The root's verbs in help order, and the lookups over the tree.
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree_data.h"

namespace vantel::verb_kit {
namespace {

using namespace tree;

// A node has room for one alias, and gateways already uses it for "gw", so this further word goes
// here. `also` is a span that only points at the array, which therefore needs static lifetime.
constexpr std::string_view kGatewaysAlso[] = {"gateway"};

// Forms are text for the help page, not nodes: FindChild never looks at them.
// HelpTarget("transport", {"beta"}) therefore stays on the transport node and leaves "beta" in
// rest. The transport node's args spell the same three words by hand, so a change here needs one
// there.
constexpr HelpEntry kTransportForms[] = {
    {"production", "the production quillane cli (the default when the key is absent)"},
    {"beta", "the beta quillane cli installed beside it"},
    {"auto", "beta when its socket exists, else production"},
};

// The names carry argument placeholders and are not matched against typed words.
// HelpTarget("route", {"ssh", "h1"}) ends on route with both words in rest, and does not reach the
// root's separate ssh verb. The route node's args repeat these five forms in the same order and
// must be kept in step.
constexpr HelpEntry kRouteForms[] = {
    {"ssh <host>", "move the clients attached to that host's box onto its ssh route"},
    {"relay [<id|face>]", "move them onto a relay or one face of it (bare: the preferred relay)"},
    {"local", "move them onto the box's local route, when the box is this machine"},
    {"auto", "return them to the box's normal route order"},
    {"list", "list the clients on the box: account, session, route and the last request's result"},
};

// The array order is the help order and also the search order of FindChild. The nodes are not
// const because WireHelpPaths writes their paths, while constinit has everything else in place
// before any dynamic initialiser runs. Designated initialisers must follow the member order of
// CmdNode. With the bound written out, an extra entry fails to compile, but a lower count than the
// bound leaves nodes with empty names at the end. The paragraph on who runs a command stands in
// the harness, message and grant notes, so an edit to one belongs in all three.
constinit CmdNode kVerbs[30] = {
    {.name = "status",
     .summary = "alias of doctor (read-only) — probe the chain and report"},
    {.name = "sessions",
     .summary = "list the daemon's pty sessions (--watch streams events, --json prints data)",
     .args = "[<command> | [<user>@]<gateway>]",
     .note = "With [<user>@]<gateway> the listing is that gateway's: the prefix wins over -user and the last\n"
             "gateway, is never saved, and takes the gateway's selected user when it names none; an unknown or\n"
             "ambiguous gateway is refused (exit 2) before anything is dialled.\n"
             "A session address is [[<user>@]<gateway>/]<session>: /<session> alone takes the pinned gateway,\n"
             "its default user and its pinned relay; s:<sid|name> is the same session; `sessions new` takes\n"
             "the grammar without /<session>.\n"
             "--json: a session's `writer` names the device that holds write (`mine` when it is this one)\n"
             "and --watch prints a `role` line when it changes; its `take` member is a pending take, and\n"
             "--watch prints `take_pending` and `take_cancelled` lines. --rows prints the session picker's\n"
             "header and rows for one <user>@<gateway> (--json: one object; --agent: the Agent tab;\n"
             "--color: the picker's colours when piped).",
     .children = kSessionsChildren},
    {.name = "exec",
     .summary = "run one command on a box and exit with its status (no terminal, no session, stdin closed)",
     .args = "[<user>@]<box> -- <argv...>",
     .note = "Streams the command's stdout and stderr as they arrive and exits with its exit code.\n"
             "A route or daemon failure exits 255 with one line on stderr (a timeout and a killed\n"
             "command included); SIGINT/SIGTERM close the stream, which kills the remote command, and\n"
             "exit 130/143. An unanswered ravudid is retried for up to 90s (less under --timeout).\n"
             "The command runs without a shell and without any rc file: a bare argv[0] is looked up\n"
             "on /usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin, so give an absolute\n"
             "path for anything else, or name a shell of your choice as the command. Route and\n"
             "address as `sessions new`."},
    {.name = "notify",
     .summary = "status broadcast: raise a coded state from a session or harness, publish and watch notices",
     .args = "<code> [--ref <ref>] | <command>",
     .note = "Codes: done error blocked.question blocked.permission blocked.auth review gate. A\n"
             "ref is <date>-<slug>[/<NN>-<slug>]; no free text is taken. In a session the sequence goes to\n"
             "/dev/tty (stdout when there is none); in a harness (VANTEL_HARNESS set) it is handed to the local\n"
             "ravudid, which publishes the matching state once it knows harness ids (ravudid with harness verbs);\n"
             "an older ravudid answers session not found (exit 1). Needs VANTEL_SID: outside a vantel session or\n"
             "harness it exits 1. Bad code or ref: exit 2, nothing written.\n"
             "answered: posted with `notify push`, never raised. Notices are never typed into a terminal.",
     .children = kNotifyChildren},
    {.name = "harness",
     .summary = "the agent harnesses ravudid hosts per project: list, start, read, wait on, end, stream, attach; the ACP agents found; each kind's quota",
     .args = "<command>",
     .note = "<ref> is <project-id>/<name>; a unique name prefix within the project resolves (one harness.ls),\n"
             "an ambiguous one is refused with the candidates (exit 2). Every verb reaches the local ravudid,\n"
             "or --box [<user>@]<name|ravudid fp> over --ssh or --quillane. Messages to a harness are\n"
             "`vantel message send h:<project>/<name> <text>`: nothing here types into a harness.\n"
             "Exit 0 done; 1 refused (ravudid's text on stderr, a grant hint included), unreachable, a wait\n"
             "that timed out, or a ravudid that predates harness verbs (`ravudid <version> on <box> predates\n"
             "harness verbs`); 2 usage, nothing dialled; 130/143/129 a wait, stream or attach ended by\n"
             "SIGINT/SIGTERM/SIGHUP.\n"
             "\n"
             "Who runs it is where it runs: in a person's Vantel session it is that person, in a harness's\n"
             "terminal that harness, and in a plain shell (outside every Vantel session) an agent device.\n"
             "ravudid refuses an agent device harness start, read, status, wait, stream, attach and end, a\n"
             "message to a harness, and grant and grant revoke; the refusal then says to run the command inside\n"
             "a Vantel session. harness ls lists only the harnesses it may read (normally none), and it may\n"
             "still message a person.",
     .children = kHarnessChildren},
    {.name = "message",
     .summary = "directed messages between endpoints: sessions, harnesses, devices and loops",
     .args = "<command>",
     .note = "Addresses: [<user>@<box>/]<tag>:<name> — s:<sid|name> a session, h:<project>/<name> a harness,\n"
             "d:<label>[~<fp>] a device, l:<project> a loop; user and box default to the --box ravudid's own.\n"
             "A device label, or a key fp prefix of 8 or more (d:~3f9a1c2b), resolves against that box's enrolled\n"
             "keys and the whole fp is sent; an ambiguous one is refused with the candidates (exit 2). A box part\n"
             "names the box by its name or its ravudid fp; a gateway fp resolves as an alias of that box.\n"
             "Exit 0 done; 1 refused (ravudid's text on stderr), unreachable, or a ravudid too old for the verb\n"
             "(one line: daemon too old); 2 usage, nothing sent.\n"
             "\n"
             "Only text is sent: nothing is typed into a terminal. A send from inside a person's\n"
             "session becomes a draft that a person confirms on a device (state draft).\n"
             "\n"
             "Who runs it is where it runs: in a person's Vantel session it is that person, in a harness's\n"
             "terminal that harness, and in a plain shell (outside every Vantel session) an agent device.\n"
             "ravudid refuses an agent device harness start, read, status, wait, stream, attach and end, a\n"
             "message to a harness, and grant and grant revoke; the refusal then says to run the command inside\n"
             "a Vantel session. harness ls lists only the harnesses it may read (normally none), and it may\n"
             "still message a person.",
     .children = kMessageChildren},
    {.name = "grant",
     .summary = "let an agent reach past its own project; only a person can grant",
     .args = "<agent> <target> | <command>",
     .note = "<agent> is a loop l:<project>, a harness h:<project>/<name>, or h:<project>/* for all of a\n"
             "project's harnesses; <target> is project:<id> or one endpoint address. Kinds default to text,read\n"
             "(read includes seeing the target's notices); a grant lasts until the agent's project closes\n"
             "(--until project-end) unless --until gives a duration or an RFC 3339 time. Prints\n"
             "`granted <id> <agent> -> <target> <kinds> until <until>`.\n"
             "\n"
             "Who runs it is where it runs: in a person's Vantel session it is that person, in a harness's\n"
             "terminal that harness, and in a plain shell (outside every Vantel session) an agent device.\n"
             "ravudid refuses an agent device harness start, read, status, wait, stream, attach and end, a\n"
             "message to a harness, and grant and grant revoke; the refusal then says to run the command inside\n"
             "a Vantel session. harness ls lists only the harnesses it may read (normally none), and it may\n"
             "still message a person.\n"
             "\n"
             "Addresses: [<user>@<box>/]<tag>:<name> — s:<sid|name> a session, h:<project>/<name> a harness,\n"
             "d:<label>[~<fp>] a device, l:<project> a loop; user and box default to the --box ravudid's own.\n"
             "A device label, or a key fp prefix of 8 or more (d:~3f9a1c2b), resolves against that box's enrolled\n"
             "keys and the whole fp is sent; an ambiguous one is refused with the candidates (exit 2). A box part\n"
             "names the box by its name or its ravudid fp; a gateway fp resolves as an alias of that box.\n"
             "Exit 0 done; 1 refused (ravudid's text on stderr), unreachable, or a ravudid too old for the verb\n"
             "(one line: daemon too old); 2 usage, nothing sent.",
     .children = kGrantChildren},
    {.name = "policy",
     .summary = "dry-run ravudid's reach rules",
     .args = "<command>",
     .children = kPolicyChildren},
    {.name = "links",
     .summary = "print the account's endpoint graph: who created, started, attached, messaged or drives what",
     .note = "One line per link: `<kind> <from> -> <to> [<role>] [×<count>] <at>`; --watch then streams\n"
             "`<op> <link>` lines as links change. --json prints the daemon's answer (with --watch, one event\n"
             "per line)."},
    {.name = "mcp",
     .summary = "a stdio MCP server for the harness in this terminal: messages, notices and links"},
    {.name = "activity",
     .summary = "print a session's activity table (its own state and the sessions it spawned) as a tree",
     .args = "[<addr>]",
     .note = "One line per record, indented two spaces per hop: `<state[:kind]>  <name>  <user>@<box>/<sid12>  <msg>`.\n"
             "Without <addr> it reads this session's own table from the local ravudid and needs VANTEL_SID;\n"
             "--json prints {\"activity\":[…]}, the session's activity as the daemon holds it. Read-only."},
    {.name = "agent",
     .summary = "headless monitor: print (or --exec on) every session that wants attention, one at a time",
     .note = "Watches every configured gateway (or each --gateway). A hit is `sid addr kind text\n"
             "writer`; --exec runs a command per hit with VANTEL_SID/ADDR/KIND/TEXT/WRITER set,\n"
             "serialized. The monitor never types: the command reads the session's state with `vantel\n"
             "sessions status <addr>` and answers with `sessions send`, taking write\n"
             "only to type."},
    {.name = "gateways",
     .alias = "gw",
     .also = kGatewaysAlso,
     .summary = "gateways: interactive switch (bare), plus the scripting verbs (alias: gw)",
     .args = "[<command>]",
     .children = kGatewaysChildren},
    {.name = "devices",
     .summary = "enroll + manage device keys on the gateway",
     .args = "<list|approve|revoke|role|label>",
     .children = kDevicesChildren},
    {.name = "ssh",
     .summary = "manage ssh-forwarded routes to a remote ravudid (no quillane relay)",
     .args = "<add|list|rm>",
     .note = "The host is passed to ssh(1) verbatim, so a ~/.ssh/config alias carries its\n"
             "own user, port, key and ProxyJump. `vantel ssh <host>` to select one is a\n"
             "separate command. Sub-verbs win: a host literally named add, list or rm\n"
             "cannot be typed directly here — those words always dispatch this verb — but\n"
             "stays reachable by giving it a different alias in ~/.ssh/config.",
     .children = kSshChildren},
    {.name = "relays",
     .summary = "rank relays, LAN-first (bare: interactive list; piped: the table)",
     .args = "[<command>]",
     .note = "Ids accept an unambiguous prefix of the relay's gateway fingerprint.\n"
             "The list is one table: a relay, then a row per LAN address it publishes,\n"
             "each printing the face token `relays use` takes (wss://<ip>@<short-id>).\n"
             "Bare `vantel relays` opens the interactive list on a terminal, and prints the\n"
             "table when piped.",
     .children = kRelaysChildren},
    {.name = "extension",
     .summary = "signed extensions: list, install, update, uninstall, verify",
     .args = "<command>",
     .note = "An extension is released on its own (vantel.extensions.<name>) and named in this vantel's channel\n"
             "list, " VANTEL_CATALOG_HOST "/extensions/<production|beta>.json. Its package is verified before\n"
             "anything is written: the minisign signature of SHA256SUMS.txt with the release key, its trusted\n"
             "comment, the zip's checksum and every file inside it, and the manifest against the list. A\n"
             "version lives in ~/.vantel/extensions/<name>/<version>/ with that evidence, the files of its\n"
             "manifest are linked into its install root (parent folders made real), and anything in the way is\n"
             "moved to ~/.vantel/state/<name>/retired/<UTC time>/, never overwritten. Its hooks run after the\n"
             "files are placed, with the run contract and the host API; a failed hook leaves the previous\n"
             "version current. A Mach-O file must be Developer ID signed by the release team and notarized.\n"
             "vantel's own verbs are never given to an extension; a command another extension provides is\n"
             "yours to give: asked on a terminal, else --override <path> or --keep <path>. Only a dev build\n"
             "(the vantel_devkey tag) trusts a dev key. vantel update never touches an extension.",
     .children = kExtensionChildren},
    {.name = "ext",
     .summary = "the plumbing extensions use to reach a box's extension service or action",
     .args = "<command>",
     .note = "An extension's service and actions are served by the box's ravudid 0.4.0 or newer, which checks the\n"
             "extension, the account and the key's role before a byte moves; an older ravudid is refused here\n"
             "with nothing sent. dial and socket are what an extension's command uses to give a local program a\n"
             "unix socket that reaches the service; call runs one action and returns its output and status.",
     .children = kExtChildren},
    {.name = "ctl",
     .summary = "drive the interactive attach of a session on this Mac through its control socket",
     .args = "[<addr>] <command>",
     .note = "The target is the attach in a Trell block (--block <id>), the attach of a session\n"
             "address (<user>@<box>/<session>), or, with neither, the Trell block this runs in\n"
             "($TRELL_BLOCK). Only the attaches of this OS user answer: the socket is mode 0600\n"
             "in a 0700 directory. No attach for the target exits 1.",
     .children = kCtlChildren},
    {.name = "config",
     .summary = "edit ~/.vantel/config.json through the locked diff update",
     .args = "<command>",
     .note = "Every edit takes config.json.lock, re-reads the file, applies only the ops given\n"
             "and writes atomically, keeping the previous copies. Fields the ops do not name\n"
             "are never written, so a concurrent vantel keeps its own changes.",
     .children = kConfigChildren},
    {.name = "settings",
     .summary = "change one /settings value from the shell",
     .args = "<key> <value>",
     .note = "Takes the same keys and values as /settings in the composer, for example\n"
             "`settings mode hop-view`. Prints what changed; exit 1 on a refused value."},
    {.name = "box",
     .summary = "box identity: move an unorganized devbox into a box",
     .args = "<command>",
     .children = kBoxChildren},
    {.name = "doctor",
     .summary = "diagnose the local setup; --fix repairs it"},
    {.name = "update",
     .summary = "self-update from " VANTEL_RELEASE_HOST " (skips when current); never changes an extension"},
    {.name = "lock-passphrase",
     .summary = "set the idle-lock passphrase in the local config"},
    {.name = "transport",
     .summary = "choose which quillane cli this client talks to (bare: report the current one)",
     .args = "[production|beta|auto]",
     .note = "The choice is persisted in ~/.vantel/config.json and resolves to a socket only\n"
             "when no --socket flag, no $QUILLANE_TRANSPORT_SOCK and no explicit `socket`\n"
             "config key is set — an operator who named one exact daemon by hand keeps it.",
     .forms = kTransportForms},
    {.name = "route",
     .summary = "move every attached vantel client of a box to another route of that box",
     .args = "<ssh <host>|relay [<id|face>]|local|auto|list>",
     .note = "One request goes into a spool shared by this computer's accounts. A request is advice: every\n"
             "client re-checks it, matching the box by its ravudid instance id, resolving the target against\n"
             "its own config and ssh_config, and probing the route with its own keys before it switches, so it\n"
             "either switches or refuses on its own. A client honours only accounts in its `transport_peers`\n"
             "config list; unset, that is the accounts sharing its primary group. The verb waits a few seconds for\n"
             "the answers, prints one line per client and exits non-zero only when no client switched. The box\n"
             "is the ssh host's box, else --box, else the last gateway's. --this limits the switch (or the list)\n"
             "to this account's clients. Nothing is saved: a switch lasts until that vantel exits. Inside a\n"
             "session, /transport does the same.",
     .forms = kRouteForms},
    {.name = "skill",
     .summary = "the agent skill: print the agent guide, install a stub skill for each coding agent",
     .args = "<command>",
     .children = kSkillChildren},
    {.name = "docs",
     .summary = "print the full CLI reference as markdown (docs sites, AI agents)"},
    {.name = "version",
     .summary = "print the vantel version (also --version)"},
};

// Has no name until InitHelpTree gives it one. The span refers to kVerbs without copying it, so
// paths written through the root land in that table, and a verb left out of kVerbs cannot be found
// by any lookup here.
constinit CmdNode kRoot{.children = kVerbs};

// Ends the program for a path written wrongly in the code. It never returns, which lets HelpNode
// go on using its pointer after the null check without another branch.
[[noreturn]] void NoSuchNode(const std::vector<std::string>& words) {
  // Shows the whole requested path, not just the word that failed: {"relays", "nope"} gives "help
  // tree has no node [relays nope]". It goes out through one direct write because abort does not
  // promise to flush buffered streams.
  std::string msg = "help tree has no node [" + base::strings::Join(words, " ") + "]\n";
  (void)!::write(STDERR_FILENO, msg.data(), msg.size());
  std::abort();
}

}  // namespace

// The single matching rule behind all the lookups here. Words are compared whole and by case, so a
// prefix such as "gate" does not match gateways, while "gateways", "gw" and "gateway" do.
bool CmdNode::Answers(std::string_view word) const {
  if (word == name) return true;
  // Nodes without an alias hold an empty one. Without the emptiness check an empty word would
  // equal it, and FindVerb("") would return status, the first verb in the table, instead of null.
  if (!alias.empty() && word == alias) return true;
  for (std::string_view w : also) {
    if (w == word) return true;
  }
  return false;
}

// Hands out the mutable root itself, not a copy, so a change made through the reference is seen by
// every later lookup.
CmdNode& Root() { return kRoot; }

// Walks the tree parent first. With the root named vantel, the root gets "vantel", its child
// relays gets "vantel relays" and that node's child priority gets "vantel relays priority". Paths
// are built from name alone, so an alias never shows up in one. A second run overwrites the paths
// and does not extend them.
void WireHelpPaths(CmdNode& node, std::string_view parent_path) {
  // Must be set before the loop below, which passes it down as the parent path. An empty parent
  // adds no blank, so the root's path does not start with one. The children get a view of this
  // string, which stays valid because it is not changed again during the walk.
  node.path = parent_path.empty() ? std::string(node.name) : std::string(parent_path) + " " + std::string(node.name);
  for (CmdNode& c : node.children) WireHelpPaths(c, node.path);
}

// Nothing here takes a lock, so it has to finish before another thread reads the tree. Until it
// has run, the paths and the root's name are empty, though the lookups by word already work.
void InitHelpTree(std::string_view program_name) {
  // Only a view is stored, so the characters behind program_name must live as long as the tree is
  // used. The name is set first because the next call copies it into the paths.
  kRoot.name = program_name;
  WireHelpPaths(kRoot, "");
}

// Empty until InitHelpTree has run. The view points at the characters that were passed there, not
// at a copy held by the tree.
std::string_view ProgramName() { return kRoot.name; }

// Looks one level down only, in table order. If two siblings answered to the same word, the later
// one could not be reached, so words must be unique under one parent. The result points into the
// static tables and stays valid for the life of the program.
const CmdNode* FindChild(const CmdNode& parent, std::string_view word) {
  for (const CmdNode& c : parent.children) {
    if (c.Answers(word)) return &c;
  }
  return nullptr;
}

// Searches the verbs and not the root, so the program's own name is not found unless a verb has
// that word too.
const CmdNode* FindVerb(std::string_view word) { return FindChild(kRoot, word); }

// Meant for paths fixed in the code, since a miss aborts the program; for words typed by a user,
// HelpTarget reports how far it got instead. An empty list gives the root. Aliases work at each
// level, so {"gw", "list"} is the same node as {"gateways", "list"}.
const CmdNode& HelpNode(const std::vector<std::string>& words) {
  const CmdNode* n = &kRoot;
  for (const std::string& w : words) {
    n = FindChild(*n, w);
    // Checked on each step, before the next one dereferences n. The full word list is passed so
    // that the message shows the whole path.
    if (n == nullptr) NoSuchNode(words);
  }
  return *n;
}

// Lets callers write the path as a braced list of literals. Naming the vector type in the call
// selects the other overload, so this one does not call itself. The temporary strings may go
// afterwards because the result refers to a static node.
const CmdNode& HelpNode(std::initializer_list<std::string_view> words) {
  return HelpNode(std::vector<std::string>(words.begin(), words.end()));
}

// Splits a command line into the node it names and the words left for that node.
// HelpTarget("relays", {"prio", "ab12", "x"}) moves from relays to priority, which has no
// children, so it stops there with rest {"ab12", "x"}. When no word names a child, the verb's own
// node is the result and all the words are in rest.
HelpTargetResult HelpTarget(std::string_view verb, const std::vector<std::string>& words) {
  HelpTargetResult r;
  r.node = FindVerb(verb);
  // For an unknown verb rest stays empty too: the words are not handed back, so a caller that
  // needs them must use its own list.
  if (r.node == nullptr) return r;
  std::size_t i = 0;
  while (i < words.size()) {
    const CmdNode* c = FindChild(*r.node, words[i]);
    // The first word that names no child ends the descent, even if a later one would match. For
    // {"--json", "list"} under relays the node stays relays and both words go to rest, so a flag
    // typed before a sub-verb hides it.
    if (c == nullptr) break;
    r.node = c;
    ++i;
  }
  // i counts the words used up by the descent; when all were used, the range is empty and so is
  // rest. The strings are copied, so the result does not depend on the caller's vector.
  r.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return r;
}

// Depends on the paths filled by InitHelpTree. With the root named vantel, the path "vantel relays
// use" gives "relays use".
std::string RelativePath(const CmdNode& node) {
  std::string_view root = kRoot.name;
  std::string_view p = node.path;
  // The length test comes first so that p[root.size()] is inside the path. The blank test makes
  // sure a whole word is cut: with the root "vantel", a path starting with "vantelx" is left
  // alone. For "vantel relays use" the blank is at index 6 and the result starts at index 7.
  if (p.size() > root.size() && p.substr(0, root.size()) == root && p[root.size()] == ' ') {
    return std::string(p.substr(root.size() + 1));
  }
  // The root's own path becomes empty, as there is nothing below the program name to show. A path
  // that does not start with the root's name comes back unchanged.
  return p == root ? std::string() : std::string(p);
}

// Covers the top level only, with no sub-verbs. A verb's words stand together in the order name,
// alias, further words, as in "gateways", "gw", "gateway". The 32 words are the 30 names plus "gw"
// and "gateway".
const std::vector<std::string_view>& VerbWords() {
  // Built once, on the first call, and shared by reference after that. The views point at the
  // literals in the static table, and the root's name is not among them, so the list may be built
  // before InitHelpTree runs.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> w;
    for (const CmdNode& c : kRoot.children) {
      w.push_back(c.name);
      if (!c.alias.empty()) w.push_back(c.alias);
      for (std::string_view a : c.also) w.push_back(a);
    }
    return w;
  }();
  return words;
}

// Asks the tree itself and does not search VerbWords. The two agree because Answers and VerbWords
// read the same three fields; a new kind of accepted word would have to be added to both.
bool IsVerbWord(std::string_view word) { return FindVerb(word) != nullptr; }

// Returns a new vector of owned strings on each call, so the sort below does not disturb the
// shared list behind VerbWords, whose order follows the help.
std::vector<std::string> ExtensionReservedWords() {
  std::vector<std::string> words(VerbWords().begin(), VerbWords().end());
  // No root verb answers to "local", so it has to be added by hand. Duplicates are not removed: a
  // verb of that name would make the word appear twice.
  words.emplace_back("local");
  // Plain byte order, which puts "ext" before "extension" and allows a binary search of the
  // result.
  std::sort(words.begin(), words.end());
  return words;
}

}  // namespace vantel::verb_kit
