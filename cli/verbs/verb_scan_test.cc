// Every verb and sub-verb of the help tree given a flag it does not define, no
// argument where it needs one, and a box that names nothing: each refuses in
// one form, before anything is dialled, as whole processes on a private HOME
// with the daemon stand-in listening (it must hear nothing). Every run refuses
// at once, so the scan is busy, not waiting: its cases run as the busy cases
// do, one core's worth at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/flag.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs {
namespace verb_scan_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

// The kind steers two places: Scan uses it to choose between the one-line check and the usage-page
// check, and CoversTheWholeTree collects the kinds seen per node to decide which rows are absent.
// A new kind would fall into Scan's usage-page branch unless that branch is changed too.
enum class Kind {
  kFlag,     // `<verb> --bogus`: the parser's words, then the verb's page
  kMissing,  // the verb without the argument it needs: its usage refusal, then its page
  kBox,      // an unknown box: one line naming the choice
};

// One command line and the refusal expected from it. Rows live in function-local statics, and Scan
// keeps plain pointers to them while its threads run, so a row must not change or move once
// Table() has been built.
struct ScanRow {
  Kind kind;
  // The arguments after the program name. There must be at least one, because InFamilies and
  // NodeOf both read front() without a test; the first word is also what assigns the row to a test
  // case.
  std::vector<std::string> words;
  // The first line of standard error after "<program>" (so ": sessions: …"
  // or " message inbox: …").
  std::string first;
  // The exit status of a usage refusal. No row in this table sets it, so a refusal that exits with
  // anything else fails the scan unless its row says so.
  int code = 2;
};

// Shares its name with Kind::kBox without a clash, since the enum is scoped and its members need
// the Kind:: prefix. The box that every kBox row passes must be spelled "nosuch", or this text
// will not match.
const char kBox[] = "unknown gateway \"nosuch\"";

// The rows written out: what a verb without its argument and a verb given an
// unknown box say. The flag rows are the tree's (UnknownFlagRows).
const std::vector<ScanRow>& HandRows() {
  // Built on the first call and kept until the process ends. That delays the call to Prog() in the
  // activity row until a test runs, and gives every caller the same vector, which Table() depends
  // on when it takes begin() and end() from two separate calls.
  static const std::vector<ScanRow> rows = [] {
    // A std::string copy is needed because the rows write ": exec: " + b, and two character arrays
    // cannot be added with +.
    const std::string b = kBox;
    // Has the <project>/<name> shape that the harness verbs take, so in the harness rows with an
    // argument the unknown box is the part meant to be refused.
    const std::string ref = "2025-01-01-demo/n";
    // The expected text has two openings. A box given as an argument or inside an address expects
    // a colon after the program name, so "sessions read nosuch/run-1" expects ": sessions read:
    // unknown gateway ...". A box given through --box expects a space instead, so "harness ls
    // --box nosuch" expects " harness ls: unknown gateway ...". The line is compared whole, so a
    // new row must use the opening that fits how it passes the box.
    std::vector<ScanRow> r = {
        // ---- sessions, exec, activity, agent, notify: a session address's
        // box is the one that names nothing.
        {Kind::kMissing, {"sessions", "read"}, ": sessions read: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "attach"}, ": sessions attach: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "send"}, ": sessions send: needs an <addr>"},
        {Kind::kMissing, {"sessions", "upload"}, ": sessions upload: needs an <addr> and a <path>"},
        {Kind::kMissing, {"sessions", "screen"}, ": sessions screen: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "status"}, ": sessions status: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "take"}, ": sessions take: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "takes"}, ": sessions takes: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "release"}, ": sessions release: takes exactly one <addr>, got 0"},
        {Kind::kMissing,
         {"sessions", "signal"},
         ": sessions signal: needs <addr> <kind> [text ...] (kinds: question permission idle done waiting working error "
         "none)"},
        {Kind::kMissing, {"sessions", "deliver"}, ": sessions deliver: needs <addr> on|off, got 0 arguments"},
        {Kind::kMissing,
         {"sessions", "harness"},
         ": sessions harness: needs <addr> <harness> and a <session-id> --start-dir <dir>, or --clear"},
        {Kind::kMissing, {"sessions", "chat"}, ": sessions chat: needs an <addr>"},
        {Kind::kMissing, {"sessions", "purge"}, ": sessions purge: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "stop"}, ": sessions stop: takes exactly one <addr>, got 0"},
        {Kind::kMissing, {"sessions", "rename"}, ": sessions rename: takes <addr> <name>, or --auto <addr>; got 0 arguments"},
        {Kind::kMissing, {"exec"}, ": exec: put the command after `--`"},
        {Kind::kMissing, {"activity"}, ": activity: needs an <addr> outside a " + Prog() + " session"},
        {Kind::kMissing, {"notify"}, ": notify: needs a <code>"},
        {Kind::kMissing, {"notify", "publish"}, ": notify publish: takes <topic> [<key>=<value> ...]"},
        {Kind::kMissing, {"notify", "latest"}, ": notify latest: takes <topic> ..."},
        {Kind::kMissing, {"notify", "follow"}, ": notify follow: needs one <addr>"},
        {Kind::kMissing, {"notify", "list"}, ": notify list: needs one <addr>"},
        {Kind::kMissing, {"notify", "push"}, ": notify push: needs <addr> and the code answered"},
        {Kind::kBox, {"sessions", "new", "nosuch"}, ": sessions new: " + b},
        {Kind::kBox, {"sessions", "read", "nosuch/run-1"}, ": sessions read: " + b},
        {Kind::kBox, {"sessions", "attach", "nosuch/run-1"}, ": sessions attach: " + b},
        {Kind::kBox, {"sessions", "send", "nosuch/run-1", "hi"}, ": sessions send: " + b},
        {Kind::kBox, {"sessions", "screen", "nosuch/run-1"}, ": sessions screen: " + b},
        {Kind::kBox, {"sessions", "status", "nosuch/run-1"}, ": sessions status: " + b},
        {Kind::kBox, {"sessions", "take", "nosuch/run-1"}, ": sessions take: " + b},
        {Kind::kBox, {"sessions", "stop", "nosuch/run-1"}, ": sessions stop: " + b},
        {Kind::kBox, {"sessions", "takes", "nosuch/run-1"}, ": sessions takes: " + b},
        {Kind::kBox, {"sessions", "release", "nosuch/run-1"}, ": sessions release: " + b},
        {Kind::kBox, {"sessions", "signal", "nosuch/run-1", "done"}, ": sessions signal: " + b},
        {Kind::kBox, {"sessions", "deliver", "nosuch/run-1", "on"}, ": sessions deliver: " + b},
        {Kind::kBox, {"sessions", "chat", "nosuch/run-1", "hi"}, ": sessions chat: " + b},
        {Kind::kBox, {"sessions", "purge", "nosuch/run-1"}, ": sessions purge: " + b},
        {Kind::kBox, {"sessions", "rename", "nosuch/run-1", "x"}, ": sessions rename: " + b},
        {Kind::kBox, {"sessions", "upload", "nosuch/run-1", "/dev/null"}, ": sessions upload: " + b},
        {Kind::kBox, {"notify", "follow", "nosuch/run-1"}, ": notify follow: " + b},
        {Kind::kBox, {"notify", "list", "nosuch/run-1"}, ": notify list: " + b},
        {Kind::kBox, {"notify", "push", "nosuch/run-1", "answered", "--ref", "2025-01-01-demo"}, ": notify push: " + b},
        {Kind::kBox, {"exec", "nosuch", "--", "true"}, ": exec: " + b},
        {Kind::kBox, {"activity", "nosuch/run-1"}, ": activity: " + b},
        {Kind::kBox, {"notify", "latest", "--box", "nosuch", "box.health"}, " notify latest: " + b},
        {Kind::kBox, {"notify", "topics", "--box", "nosuch"}, " notify topics: " + b},
        {Kind::kBox, {"notify", "watch", "--box", "nosuch", "box.health"}, " notify watch: " + b},
        {Kind::kBox, {"notify", "publish", "--box", "nosuch", "--subject", "2025-01-01-demo", "box.health"},
         " notify publish: " + b},
        // ---- harness, message, grant, policy, links.
        {Kind::kMissing, {"harness", "start"}, ": harness start: takes <project>/<name> -- <argv...>"},
        {Kind::kMissing, {"harness", "read"}, ": harness read: takes <ref>"},
        {Kind::kMissing, {"harness", "status"}, ": harness status: takes <ref>"},
        {Kind::kMissing, {"harness", "wait"}, ": harness wait: takes <ref>"},
        {Kind::kMissing,
         {"harness", "end"},
         ": harness end: protocol: invalid harness request: harness.end needs exactly one of harness and project"},
        {Kind::kMissing, {"harness", "stream"}, ": harness stream: takes <ref>"},
        {Kind::kMissing, {"harness", "attach"}, ": harness attach: takes <ref>"},
        {Kind::kMissing, {"message", "send"}, ": message send: takes <to> <text ...>"},
        {Kind::kMissing, {"message", "reply"}, ": message reply: takes <id> <text ...>"},
        {Kind::kMissing, {"message", "ack"}, ": message ack: takes <id>"},
        {Kind::kMissing, {"message", "status"}, ": message status: takes <id>"},
        {Kind::kMissing, {"message", "wait"}, ": message wait: takes <id>"},
        {Kind::kMissing, {"message", "claim"}, ": message claim: takes <l:project>"},
        {Kind::kMissing, {"grant", "revoke"}, ": grant revoke: takes <grant-id>"},
        {Kind::kMissing, {"policy", "check"}, ": policy check: takes <from> <to|topic> <kind>"},
        {Kind::kBox, {"harness", "ls", "--box", "nosuch"}, " harness ls: " + b},
        {Kind::kBox, {"harness", "agents", "--box", "nosuch"}, " harness agents: " + b},
        {Kind::kBox, {"harness", "quota", "--box", "nosuch"}, " harness quota: " + b},
        {Kind::kBox, {"harness", "start", "--box", "nosuch", ref, "--", "true"}, " harness start: " + b},
        {Kind::kBox, {"harness", "read", "--box", "nosuch", ref}, " harness read: " + b},
        {Kind::kBox, {"harness", "status", "--box", "nosuch", ref}, " harness status: " + b},
        {Kind::kBox, {"harness", "wait", "--box", "nosuch", ref}, " harness wait: " + b},
        {Kind::kBox, {"harness", "end", "--box", "nosuch", ref}, " harness end: " + b},
        {Kind::kBox, {"harness", "stream", "--box", "nosuch", ref}, " harness stream: " + b},
        {Kind::kBox, {"harness", "attach", "--box", "nosuch", ref}, " harness attach: " + b},
        {Kind::kBox, {"message", "send", "--box", "nosuch", "d:x", "hi"}, " message send: " + b},
        {Kind::kBox, {"message", "reply", "--box", "nosuch", "m-1", "hi"}, " message reply: " + b},
        {Kind::kBox, {"message", "inbox", "--box", "nosuch"}, " message inbox: " + b},
        {Kind::kBox, {"message", "ack", "--box", "nosuch", "m-1"}, " message ack: " + b},
        {Kind::kBox, {"message", "status", "--box", "nosuch", "m-1"}, " message status: " + b},
        {Kind::kBox, {"message", "wait", "--box", "nosuch", "m-1"}, " message wait: " + b},
        {Kind::kBox, {"message", "watch", "--box", "nosuch"}, " message watch: " + b},
        {Kind::kBox, {"message", "history", "--box", "nosuch"}, " message history: " + b},
        {Kind::kBox, {"message", "claim", "--box", "nosuch", "l:2025-01-01-demo"}, " message claim: " + b},
        {Kind::kBox, {"grant", "--box", "nosuch", "l:2025-01-01-demo", "project:2025-01-02-other"}, " grant: " + b},
        {Kind::kBox, {"grant", "ls", "--box", "nosuch"}, " grant ls: " + b},
        {Kind::kBox, {"grant", "revoke", "--box", "nosuch", "g-1"}, " grant revoke: " + b},
        {Kind::kBox, {"policy", "check", "--box", "nosuch", "l:2025-01-01-demo", "l:2025-01-02-b", "text"},
         " policy check: " + b},
        {Kind::kBox, {"links", "--box", "nosuch"}, " links: " + b},
        // ---- gateways, devices, ssh, relays, extension, ext, ctl, config,
        // settings, box, route, skill.
        {Kind::kMissing, {"gateways", "add"}, ": gateways add: takes [user@]<gateway> [--user <u>]..."},
        {Kind::kMissing, {"gateways", "use"}, ": gateways use: takes <fp|name> [<user>], got 0 arguments"},
        {Kind::kMissing, {"gateways", "name"}, ": gateways name: takes <fp|name> <short>, got 0 arguments"},
        {Kind::kMissing, {"gateways", "user"}, ": gateways user: takes <fp|name> add|rm <user>"},
        {Kind::kMissing, {"devices", "revoke"}, ": devices revoke: takes exactly one <fp>, got 0 arguments"},
        {Kind::kMissing, {"devices", "role"}, ": devices role: takes exactly <fp> <owner|viewer>, got 0 arguments"},
        {Kind::kMissing, {"devices", "label"}, ": devices label: takes exactly <fp> <label>, got 0 arguments"},
        {Kind::kMissing, {"ssh", "add"}, ": ssh add: takes exactly one [user@]<host>[:port], got 0 arguments"},
        {Kind::kMissing, {"ssh", "rm"}, ": ssh rm: takes exactly one <host>, got 0 arguments"},
        {Kind::kMissing, {"relays", "priority"}, ": relays priority: at least one <id> is required"},
        {Kind::kMissing, {"relays", "skip"}, ": relays skip: takes exactly one <id>, got 0 arguments"},
        {Kind::kMissing, {"relays", "use"}, ": relays use: takes exactly one <id>, got 0 arguments"},
        {Kind::kMissing, {"extension"}, ": extension: missing subcommand"},
        {Kind::kMissing, {"extension", "install"}, ": extension install: want <name> [<option flags>]"},
        {Kind::kMissing, {"extension", "uninstall"}, ": extension uninstall: want <name>"},
        {Kind::kMissing, {"ext"}, ": ext: missing subcommand"},
        {Kind::kMissing, {"ext", "dial", "--stdio"}, ": ext dial: want <ext> <user>@<box>"},
        {Kind::kMissing, {"ext", "socket"}, ": ext socket: missing subcommand"},
        {Kind::kMissing, {"ext", "socket", "add"}, ": ext socket add: want <ext> <user>@<box>"},
        {Kind::kMissing, {"ext", "socket", "remove"}, ": ext socket remove: want <ext> <user>@<box>"},
        {Kind::kMissing, {"ext", "call"}, ": ext call: want <user>@<box> <ext> <action> [args…]"},
        {Kind::kMissing, {"ctl", "submit", "--block", "b1"}, ": ctl submit: needs its text"},
        {Kind::kMissing, {"ctl", "run", "--block", "b1"}, ": ctl run: needs its text"},
        {Kind::kMissing, {"ctl", "upload", "--block", "b1"}, ": ctl upload: takes <path> and an optional <name>"},
        {Kind::kMissing, {"ctl", "view"}, ": ctl view: give one of --box or --server"},
        {Kind::kMissing, {"config"}, ": config: name a subcommand"},
        {Kind::kMissing, {"settings"}, ": settings: name a key and a value"},
        {Kind::kMissing, {"box"}, ": box: name a subcommand"},
        {Kind::kMissing, {"box", "adopt"}, ": box adopt: takes <instance> <box>, got 0 arguments"},
        {Kind::kMissing, {"route"}, ": route: missing verb"},
        {Kind::kMissing, {"skill"}, ": skill: name a subcommand"},
        {Kind::kBox, {"devices", "list", "--box", "nosuch"}, " devices list: " + b},
        {Kind::kBox, {"devices", "approve", "--box", "nosuch"}, " devices approve: " + b},
        {Kind::kBox, {"devices", "revoke", "--box", "nosuch", "0000aaaa"}, " devices revoke: " + b},
        {Kind::kBox, {"devices", "role", "--box", "nosuch", "0000aaaa", "viewer"}, " devices role: " + b},
        {Kind::kBox, {"devices", "label", "--box", "nosuch", "0000aaaa", "lab"}, " devices label: " + b},
        {Kind::kBox, {"route", "--box", "nosuch", "list"}, " route: no such box \"nosuch\""},
    };
    return r;
  }();
  return rows;
}

// `<words> --bogus` for every node of the tree, the words as the tree names
// them.
std::vector<ScanRow> UnknownFlagRows() {
  // Has to come before Root() is walked. Each function here that reads the tree makes this call
  // itself, so none depends on which test or helper ran earlier.
  verb_kit::testing::EnsureTree();
  std::vector<ScanRow> rows;
  // A verb added to the tree gets its flag row from this walk without an edit here. The written
  // rows have no such source and must be extended by hand.
  verb_kit::ForEachNode(verb_kit::Root(), [&](const verb_kit::CmdNode& n) {
    const std::string path = verb_kit::RelativePath(n);
    // The path is split into separate arguments: "sessions read" becomes {"sessions", "read"}, and
    // the flag is then appended as the third word. The expected line keeps the path unsplit and
    // spells the flag with one dash although two are passed, giving ": sessions read: flag
    // provided but not defined: -bogus".
    std::vector<std::string> words = base::strings::Fields(path);
    words.emplace_back("--bogus");
    rows.push_back({Kind::kFlag, words, ": " + path + ": flag provided but not defined: -bogus"});
  });
  return rows;
}

// The one table: the tree's flag rows, then the written ones.
const std::vector<ScanRow>& Table() {
  // Joined once and then left unchanged, so the row pointers that Scan collects stay valid while
  // its worker threads read through them. The rows are copies, and the order is the tree's walk
  // followed by the written order.
  static const std::vector<ScanRow> table = [] {
    std::vector<ScanRow> t = UnknownFlagRows();
    t.insert(t.end(), HandRows().begin(), HandRows().end());
    return t;
  }();
  return table;
}

// The deepest node a row's words name.
const verb_kit::CmdNode& NodeOf(const std::vector<std::string>& words) {
  // HelpTarget receives the first word and the remaining words separately; for a one-word row such
  // as "exec" the remainder is an empty vector. Trailing arguments stay in the words, so the rows
  // "sessions read" and "sessions read nosuch/run-1" are both meant to lead to the node "sessions
  // read".
  verb_kit::testing::EnsureTree();
  verb_kit::HelpTargetResult t = verb_kit::HelpTarget(words.front(), {words.begin() + 1, words.end()});
  return *t.node;
}

// The family of a row: its verb word.
bool InFamilies(const ScanRow& row, const std::set<std::string>& families) {
  // Compares the whole first word, so the family "ext" does not pull in the rows of "extension".
  return families.contains(row.words.front());
}

// Each TEST_F below gets its own fixture object and makes one Scan call, so the log checked at the
// end of a scan belongs to that group of families.
class VerbScan : public verb_kit::testing::SessionsProcess {
 protected:
  // Runs every row of the families, two at a time (one waits for its
  // process while the other starts), then checks each.
  void Scan(const std::set<std::string>& families) {
    // Started before any row runs, because an empty log proves something only if a daemon was
    // there to be reached. The one canned session is called run-1, the same name the box rows use
    // in "nosuch/run-1".
    StartDaemon(R"([{"sid":"run-1-0001","name":"run-1","state":"live","alive":true}])");
    std::vector<const ScanRow*> rows;
    for (const ScanRow& row : Table()) {
      // Takes addresses of elements in the static table, not copies. An address taken from a
      // temporary or a growing vector would dangle once the threads start.
      if (InFamilies(row, families)) rows.push_back(&row);
    }
    // With no matching row both loops below would do nothing and the test would pass, so a family
    // name that selects nothing has to fail here.
    ASSERT_FALSE(rows.empty());
    // Sized in full before the threads start. Each worker then writes to its own element without a
    // lock, and the vector never reallocates under them. Position i in outcomes always answers
    // position i in rows.
    std::vector<RunOutcome> outcomes(rows.size());
    // The shared cursor that hands out row indexes; being atomic, it gives no index to two
    // workers.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
      workers.emplace_back([&] {
        // The index is claimed and tested in one expression, so a worker stops as soon as its
        // claim is past the end. With three rows the workers take 0, 1 and 2 between them, then
        // draw 3 and 4, and both leave. A slow process holds up one worker while the other carries
        // on with the remaining rows.
        for (std::size_t at; (at = next++) < rows.size();) outcomes[at] = Run(rows[at]->words);
      });
    }
    // The joins must come before the checks, which read what the workers wrote. They must also
    // come before this function returns, since the workers hold references to its locals, and
    // destroying a std::thread that is still joinable ends the program.
    for (std::thread& w : workers) w.join();

    // The daemon's name comes from the build channel, so the phrases searched for below follow
    // whichever channel the test is built for.
    const std::string daemon(build_channel::Names().Daemon);
    // Advice that belongs to a daemon that could not be reached. Finding one of these in a refusal
    // would mean the verb blamed the daemon instead of the command line.
    const std::string remedies[] = {daemon + " did not answer", "`" + daemon + " status`", daemon + " is not serving"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ScanRow& row = *rows[i];
      const RunOutcome& r = outcomes[i];
      // Puts the row's command line into any failure message below; without it a failed comparison
      // inside this loop would not say which row it came from.
      SCOPED_TRACE(base::strings::Join(row.words, " "));
      EXPECT_EQ(r.code, row.code) << r.err;
      EXPECT_EQ(r.out, "");
      // If standard error has no newline, eol is npos. The substr calls from 0 then return the
      // whole text, so the first-line checks still work, but anything that computes eol + 1 has to
      // allow for it wrapping to 0.
      const std::size_t eol = r.err.find('\n');
      EXPECT_EQ(r.err.substr(0, eol), Prog() + row.first);
      // A synopsis is never cut off after its verb.
      EXPECT_THAT(r.err.substr(0, eol), ::testing::Not(::testing::EndsWith(": takes ")));
      // Searches all of standard error, so the phrases are barred from the usage page as well as
      // from the first line.
      for (const std::string& remedy : remedies) EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr(remedy)));
      if (row.kind == Kind::kBox) {
        // The first newline must also be the last character: for "abc\n", eol is 3 and the size is
        // 4. A second line makes the size larger, and a non-empty text with no newline fails
        // because eol + 1 wraps to 0.
        EXPECT_EQ(eol + 1, r.err.size()) << "one line: " << r.err;
      } else {
        // The usage page of the verb the line names follows an empty line:
        // its title, then its usage.
        const verb_kit::CmdNode& node = NodeOf(row.words);
        // Owned here for as long as the page is being rendered, since RenderVerbHelp gets just the
        // raw pointer. The result may be null, as the test in CoversTheWholeTree allows for.
        std::unique_ptr<base::FlagSet> fs = verb_kit::NewVerbFlagSet(node);
        // The expected page is rendered in this process from the same tree, so rewording a verb's
        // help needs no edit to the rows.
        const std::string page = verb_kit::RenderVerbHelp(node, fs.get());
        // Keeps the page's first line with its newline, then adds an empty line and the usage
        // heading. A page starting with the line T gives "T\n\nUsage:\n".
        const std::string title = page.substr(0, page.find('\n') + 1) + "\nUsage:\n";
        // The npos case is handled apart because eol + 1 would be 0, and the whole text would then
        // pass for what follows the first line.
        const std::string rest = eol == std::string::npos ? "" : r.err.substr(eol + 1);
        // Asks whether the expected line names the node that the words lead to. For "ext socket"
        // it looks for ": ext socket:" at position 0. The closing colon matters: without it the
        // path "ext" would also match a line about "ext socket" or "extension".
        if (row.first.find(": " + verb_kit::RelativePath(node) + ":") == 0) {
          // The extra 1 in the length is for the empty line's newline, which comes before the
          // title. Just the start of the page is compared; what follows the usage heading is not
          // checked here.
          EXPECT_EQ(rest.substr(0, title.size() + 1), "\n" + title);
        } else {
          // The line names something other than this node, so the title to expect is not known
          // from it, and the check stops at the empty line.
          EXPECT_EQ(rest.substr(0, 1), "\n");
        }
      }
    }
    // Nothing was dialled: the daemon heard no one.
    EXPECT_THAT(Log(), ::testing::IsEmpty());
  }
};

TEST_F(VerbScan, TheSessionsVerbsRefuseInOneForm) { Scan({"sessions"}); }

// Also runs status and mcp, which the test's name leaves out. Status, agent and mcp have no
// written rows and are covered by their flag rows alone.
TEST_F(VerbScan, ExecActivityAgentNotifyAndLinksRefuseInOneForm) {
  Scan({"status", "exec", "notify", "activity", "agent", "mcp", "links"});
}

// The harness box rows all pass the box through --box, so their expected lines open with a space,
// while the missing-argument and flag rows open with a colon.
TEST_F(VerbScan, TheHarnessVerbsRefuseInOneForm) { Scan({"harness"}); }

// The word grant is both a verb that takes arguments and the parent of ls and revoke, so its
// family holds rows for the bare verb as well as for its children.
TEST_F(VerbScan, MessageGrantAndPolicyRefuseInOneForm) { Scan({"message", "grant", "policy"}); }

// Of these four families, devices is the one with box rows; the others have flag rows and
// missing-argument rows.
TEST_F(VerbScan, GatewaysDevicesSshAndRelaysRefuseInOneForm) { Scan({"gateways", "devices", "ssh", "relays"}); }

// No box rows here. For "ctl view" that is deliberate, and CoversTheWholeTree makes an exception
// for it.
TEST_F(VerbScan, TheExtensionAndControlVerbsRefuseInOneForm) { Scan({"extension", "ext", "ctl"}); }

// Doctor, update, lock-passphrase, transport, docs and version have flag rows alone. The other
// families here add missing-argument rows, and route adds the one box row.
TEST_F(VerbScan, TheSettingsAndUpkeepVerbsRefuseInOneForm) {
  Scan({"config", "settings", "box", "doctor", "update", "lock-passphrase", "transport", "route", "skill", "docs",
        "version"});
}

// The table reaches every node: each has its flag row, each node whose flag
// set takes --box has a box row, each leaf whose synopsis starts with a word
// it needs has a missing-argument row, and every row is in some case above.
TEST(VerbScanTable, CoversTheWholeTree) {
  // This test uses no fixture: it starts no daemon and runs no verb, and compares the table with
  // the tree inside this process.
  verb_kit::testing::EnsureTree();
  std::set<std::string> scanned;
  // A handwritten copy of the families passed to the Scan calls above, which this test cannot
  // read. A new top-level verb has to be added in both places: its flag row fails the check below
  // until it is listed here, but only a Scan call actually runs it.
  for (const char* f : {"status", "sessions", "exec", "notify", "activity", "agent", "mcp", "links", "harness",
                        "message", "grant", "policy", "gateways", "devices", "ssh", "relays", "extension", "ext",
                        "ctl", "config", "settings", "box", "doctor", "update", "lock-passphrase", "transport",
                        "route", "skill", "docs", "version"}) {
    scanned.insert(f);
  }
  // Keyed by node path. Looking up a path that has no rows creates an empty set, so the checks
  // below report a missing kind instead of hitting a failed lookup.
  std::map<std::string, std::set<Kind>> kinds;
  for (const ScanRow& row : Table()) {
    EXPECT_TRUE(scanned.contains(row.words.front())) << row.words.front();
    // Files each row under the node its words lead to, not under the words themselves: "harness ls
    // --box nosuch" is meant to count as a box row for "harness ls".
    kinds[verb_kit::RelativePath(NodeOf(row.words))].insert(row.kind);
  }
  verb_kit::ForEachNode(verb_kit::Root(), [&](const verb_kit::CmdNode& n) {
    const std::string path = verb_kit::RelativePath(n);
    SCOPED_TRACE(path);
    // The flag rows come from this same walk, one per node, so a failure here points at NodeOf
    // leading a path's words to a different node than the one they were made from.
    EXPECT_TRUE(kinds[path].contains(Kind::kFlag));
    std::unique_ptr<base::FlagSet> fs = verb_kit::NewVerbFlagSet(n);
    // A Trell view's --box names a box of this Mac's views, not a daemon to
    // reach: an unknown one exits 1, as its page says.
    if (fs != nullptr && fs->Lookup("box") != nullptr && path != "ctl view") {
      // Required just of nodes that define --box. Where the box is part of an address or a plain
      // argument, as in "exec nosuch", this lookup does not notice it, and the written row is kept
      // by hand.
      EXPECT_TRUE(kinds[path].contains(Kind::kBox));
    }
    // The empty() test on args also protects front(), which is undefined on an empty string. A
    // synopsis opening with "<" counts as needing its first word; one opening with "[" is not
    // required to have a row, even if a needed word follows. Nodes with children are passed over,
    // so rows such as "ext" with its missing subcommand are there by choice.
    if (n.children.empty() && !n.args.empty() && n.args.front() == '<') {
      EXPECT_TRUE(kinds[path].contains(Kind::kMissing));
    }
  });
}

}  // namespace
}  // namespace verb_scan_process_test
}  // namespace vantel::verbs
