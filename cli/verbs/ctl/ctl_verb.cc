/*
 * Turns the words after `ctl` into one request to the UI socket of a running attach and prints its
 * answer. Parsing comes first and may end the run by itself with a help page or a usage failure,
 * before a socket is looked for. What is left goes to the lock of all attaches, to the view path,
 * or to a search that yields one socket path, by address or by block. That path is then dialled
 * afresh for the request, or handed to the composer that runs here. The searches question sockets
 * over short connections of their own, so none stays open between finding an attach and talking to
 * it.
 */
#include "cli/verbs/ctl/ctl_verb.h"

#include <chrono>
#include <cstdlib>

#include "base/files.h"
#include "base/flag.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/ctl/ctl_compose.h"
#include "cli/verbs/ctl/ctl_view.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/routes/box_select/box_keys.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/block_locate.h"

namespace vantel::verbs::ctl {

using verb_kit::CmdNode;
using verb_kit::ProgramName;

// RunCtlWith tells this error apart with base::Is and prints the short "no Vantel attach" line for
// it; another error from a search is printed with its own text.
const base::Error& kErrNoAttachForTarget = base::Sentinel("no attach answers for the target");

namespace {

using namespace std::chrono_literals;

// For a verb that goes through the target search, parseCtl lets exactly one of block and addr be
// non-empty: it refuses both and it refuses neither.
struct CtlTarget {
  std::string block;
  std::string addr;
  bool from_env = false;
  std::string String() const {
    // A block b9 taken from the environment reads "block b9 ($TRELL_BLOCK)", which tells the user
    // where a target they did not type came from.
    if (!addr.empty()) return addr;
    return "block " + block + (from_env ? " ($TRELL_BLOCK)" : "");
  }
};

// The node is borrowed from the verb tree. It is set in every command that parseCtl leaves
// unhandled, and RunCtlWith and runCtlVerb rely on that when they read its name.
struct CtlCommand {
  const CmdNode* node = nullptr;
  CtlTarget target;
  std::vector<std::string> args;
  bool json = false;
  bool all = false;
  bool inside = false;
  CtlViewArgs view;
};

struct CtlUploadAnswer {
  std::string ref;
};
VANTEL_JSON(CtlUploadAnswer, (ref, "ref"))

std::string flagText(const base::FlagSet& fs, std::string_view name) {
  // A flag the set does not define reads as empty, so parseCtl can ask any leaf for "all",
  // "inside" or "box" without first checking which leaf it has.
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value != nullptr ? f->value->String() : std::string();
}

const CmdNode& ctlNode() { return *verb_kit::FindVerb("ctl"); }

// Connecting gets 500 ms and the exchange 2 s, so a listener that accepts and stays silent delays
// a search by about 2 s and then counts as an error.
base::Result<attach_ui::UIInfo> askUIInfo(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> c, attach_ui::DialUI(path, 500ms));
  c->SetDeadline(std::chrono::steady_clock::now() + 2s);
  attach_ui::UIInfo info;
  // The error is held back until the connection is closed, so that success and failure both close
  // it.
  base::Error err = attach_ui::CallUI(*c, "ui.info", attach_ui::EmptyPayload(), info);
  (void)c->Close();
  if (err) return err;
  return info;
}

// A socket file nobody listens on any more (connection refused) is removed;
// anything else stays.
void removeIfRefused(const std::string& path) { (void)attach_handle::ClearStaleSocket(path); }

// The label a block carries: "vantel:<box key>:<user>:<sid>".
struct LabelIdentity {
  // The three parts mean something only when ok is true; a default-made value stands for "no
  // usable label".
  std::string box, user, sid;
  bool ok = false;
};
// "vantel:local:dev:s1" gives box local, user dev, sid s1. An empty user is accepted and later
// matches any user, while an empty box or sid, or a number of parts other than four, is refused.
LabelIdentity parseTrellBlockLabel(const std::string& label) {
  std::vector<std::string> parts = base::strings::Split(label, ":");
  if (parts.size() != 4 || parts[0] != "vantel" || parts[1].empty() || parts[3].empty()) return {};
  return {parts[1], parts[2], parts[3], true};
}

// Returns the first match in the order ListUI gives. A socket that does not answer is skipped and
// left in place; only the block search removes stale ones.
base::Result<std::string> findAddrSocket(const std::string& runtime, const std::string& text) {
  client_config::Config cfg;
  VANTEL_TRY(verb_kit::LoadVerbConfig(cfg));
  const std::string socket = agent_target::ResolvedSocket("", cfg);
  VANTEL_ASSIGN_OR_RETURN(addr::Resolved rs,
                          agent_target::ResolveAgentAddr(text, false, cfg.ResolvedQuillaneBinFor(socket), cfg));
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> socks, attach_ui::ListUI(runtime));
  for (const std::string& p : socks) {
    base::Result<attach_ui::UIInfo> info = askUIInfo(p);
    if (!info.ok()) continue;
    if (info->gateway != rs.GatewayFP) continue;
    // An address that resolves without a user matches an attach of any user on that gateway.
    if (!rs.User.empty() && info->user != rs.User) continue;
    // A name must match in full, but a sid may be shortened: "ab" finds sid "ab12". An attach
    // without a name can be found only by its sid.
    if ((!info->name.empty() && info->name == rs.Session) || info->sid.starts_with(rs.Session)) return p;
  }
  return kErrNoAttachForTarget;
}

struct CtlTrellBlock {
  std::string label;
};
VANTEL_JSON(CtlTrellBlock, (label, "label"))
struct CtlTrellBlockInfo {
  // The label is accepted in two places, {"block":{"label":"x"}} and {"label":"x"};
  // trellBlockLabelOf prefers the nested one.
  std::string label;
  CtlTrellBlock block;
};
VANTEL_JSON(CtlTrellBlockInfo, (label, "label"), (block, "block"))
struct CtlTrellBlockRef {
  std::string block_id;
};
VANTEL_JSON(CtlTrellBlockRef, (block_id, "block_id"))

// The label trell shows on a block, empty when it cannot be learnt.
std::string trellBlockLabelOf(const std::string& block) {
  // Every failure below ends in an empty string. parseTrellBlockLabel turns that into no identity,
  // so the block search simply runs without its label fallback instead of failing.
  const trell_client::Host host = trell_view::DetectHost();
  if (!host.Inside) return {};
  std::shared_ptr<trell_client::Client> client = trell_client::HostClient(host);
  if (!client->Has("session.describe_block")) return {};
  base::Result<std::string> arg = base::json::Marshal(CtlTrellBlockRef{block});
  if (!arg.ok()) return {};
  base::Result<std::string> out = client->Run({"api", "call", "-s", host.Session, "session.describe_block", *arg});
  if (!out.ok()) return {};
  CtlTrellBlockInfo info;
  // Unmarshal returns an error, so a true value here means the answer could not be read.
  if (base::json::Unmarshal(*out, info)) return {};
  return !info.block.label.empty() ? info.block.label : info.label;
}

int usage(const CmdNode& node, std::string_view message) { return verb_kit::UsageFailMessage(node, nullptr, message); }

// When handled is true the run is over and code is its exit code; cmd must not be used then, since
// its node may still be null.
struct Parse {
  CtlCommand cmd;
  bool handled = false;
  int code = 0;
};

// Flags are read in two rounds, first by ctl's own set and then by the leaf's, with the optional
// address and the subcommand name taken off in between.
Parse parseCtl(const std::vector<std::string>& words, base::Writer& out, const CtlDeps& deps) {
  Parse r;
  const CmdNode& ctl = ctlNode();
  if (words.empty()) {
    r.handled = true;
    r.code = PrintVerbPage(out, ctl);
    return r;
  }
  std::unique_ptr<base::FlagSet> top = VerbFlagSetOrEmpty(ctl);
  verb_kit::ParseOutcome po = ParseVerbFlags(ctl, *top, words);
  if (po.stop) return {{}, true, po.code};
  std::vector<std::string> rest = top->Args();
  std::string address;
  // Only the first remaining word can be the address, and the slash is what marks it. In `ctl
  // upload a/b` the first word is "upload", so the path stays an argument.
  if (!rest.empty() && rest.front().find('/') != std::string::npos) {
    address = rest.front();
    rest.erase(rest.begin());
  }
  if (rest.empty()) return {{}, true, usage(ctl, "ctl: missing command")};
  const CmdNode* leaf = FindChild(ctl, rest.front());
  if (leaf == nullptr) return {{}, true, usage(ctl, base::Sprintf("ctl: unknown subcommand %q", rest.front()))};
  rest.erase(rest.begin());
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(*leaf);
  verb_kit::ParseOutcome lo = ParseVerbFlags(*leaf, *fs, verb_kit::HoistFlags(*fs, rest));
  if (lo.stop) return {{}, true, lo.code};
  CtlCommand& c = r.cmd;
  c.node = leaf;
  c.json = flagText(*top, "json") == "true" || flagText(*fs, "json") == "true";
  // The leaf's --block wins over one given before the subcommand: `ctl --block b1 info --block b2`
  // asks for b2.
  c.target.block = flagText(*fs, "block");
  if (c.target.block.empty()) c.target.block = flagText(*top, "block");
  c.target.addr = address;
  c.all = flagText(*fs, "all") == "true";
  c.inside = flagText(*fs, "inside") == "true";
  c.args = fs->Args();
  const std::string name(leaf->name);
  // Marks the outcome as handled and returns a copy of it, so each check below is a single return.
  auto fail = [&](std::string msg) {
    r.handled = true;
    r.code = usage(*leaf, msg);
    return r;
  };
  // Returns before the environment is consulted, so running inside a Trell block does not narrow
  // --all to that block.
  if (c.all) {
    if (!c.target.block.empty() || !c.target.addr.empty()) return fail("ctl lock: --all locks every attach; give no --block or <addr>");
    if (c.json) return fail("ctl lock: --all prints a count; it takes no --json");
    if (!c.args.empty()) return fail("ctl lock: takes no arguments");
    return r;
  }
  if (name == "view") {
    c.view = CtlViewArgs{.box = flagText(*fs, "box"),
                         .server = flagText(*fs, "server"),
                         .if_running = flagText(*fs, "if-running") == "true",
                         .rename = flagText(*fs, "rename") == "true",
                         .own_view = flagText(*fs, "own-view") == "true"};
    // view has rules of its own and returns here, before the checks that demand a target. An empty
    // string from CtlViewUsage means the arguments are accepted.
    const std::string why = CtlViewUsage(c.view, !c.target.block.empty() || !c.target.addr.empty(), !c.args.empty());
    if (!why.empty()) return fail(why);
    return r;
  }
  if (c.inside && c.json) return fail("ctl compose: --inside runs the composer here; it takes no --json");
  if (!c.target.block.empty() && !c.target.addr.empty()) return fail("ctl: --block and <addr> name two targets; give one");
  // The environment counts only when the command line names no target. An unset variable and an
  // empty one are treated alike.
  if (c.target.block.empty() && c.target.addr.empty()) {
    c.target.block = deps.getenv ? deps.getenv("TRELL_BLOCK") : std::string();
    c.target.from_env = true;
    if (c.target.block.empty()) return fail("ctl: no target: give --block <id> or <addr>, or run inside Trell");
  }
  std::string reason;
  // draft is in none of these lists: `ctl draft` without words passes and sends an empty text.
  if ((name == "info" || name == "lock" || name == "ping" || name == "compose" || name == "copy-join") &&
      !c.args.empty()) {
    reason = "takes no arguments";
  } else if ((name == "submit" || name == "run") && c.args.empty()) {
    reason = "needs its text";
  } else if (name == "upload" && (c.args.empty() || c.args.size() >= 3)) {
    reason = "takes <path> and an optional <name>";
  }
  if (!reason.empty()) return fail(base::Sprintf("ctl %s: %s", name, reason));
  // The command line is visible to every local user and kept in the shell's
  // history: no passphrase is taken from it.
  if ((name == "submit" || name == "run") && cmd_parse::CarriesPassphrase(base::strings::Join(c.args, " "))) {
    // The words were joined with spaces for this check just as joined does for sending, so it sees
    // the same line the attach would get, and nothing has been dialled yet.
    return fail(base::Sprintf(
        "ctl %s: a /lock passphrase is not taken from the command line — lock without one, or type it in the composer",
        name));
  }
  return r;
}

// `ctl submit a b` sends "a b"; spacing survives only inside a word the shell kept whole by
// quoting.
std::string joined(const std::vector<std::string>& args) { return base::strings::Join(args, " "); }

base::Error printJSON(base::Writer& out, const auto& rec) {
  VANTEL_ASSIGN_OR_RETURN(std::string s, base::json::Marshal(rec));
  return out.Write(s + "\n");
}

base::Error printInfo(base::Writer& out, const attach_ui::UIInfo& i) {
  // The width of 11 fits the longest label, "trell block", so all values line up in one column.
  auto row = [&](std::string_view label, std::string_view value) {
    return out.Write(base::Sprintf("%-11s %s\n", label, display_text::Clean(value)));
  };
  const std::size_t n = i.history ? i.history->size() : 0;
  for (auto [label, value] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {"sid", i.sid},
           {"name", i.name},
           {"box", i.box},
           {"user", i.user},
           {"gateway", i.gateway},
           {"route", i.route},
           {"connected", i.connected ? "true" : "false"},
           {"writer", i.writer ? "true" : "false"},
           {"client", i.client_version},
           {"daemon", i.daemon_version},
           {"trell block", i.trell_block},
           {"remote cwd", i.remote_cwd},
           {"draft", i.draft},
           {"history", base::Sprintf("%d entries", n)}}) {
    VANTEL_TRY(row(label, value));
  }
  return {};
}

// The caller has already chosen the socket; this dials it once, sends the one request of the verb
// and prints the answer to out.
base::Error runCtlVerb(const std::string& path, base::Writer& out, base::Writer& err, const CtlCommand& c,
                       base::Duration upload_idle) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, attach_ui::DialUI(path, 500ms));
  // Closes the connection on every way out, including the early returns hidden in the VANTEL_
  // macros.
  struct Closer {
    std::shared_ptr<base::Conn> c;
    ~Closer() { (void)c->Close(); }
  } closer{conn};
  const std::string name(c.node->name);
  // An upload may rightly take longer than any fixed total, so it gets upload_idle further down in
  // place of this deadline.
  if (name != "upload") conn->SetDeadline(std::chrono::steady_clock::now() + 10s);
  // Without --json a successful verb prints nothing, and the exit code alone tells the result.
  auto ack = [&](std::string_view verb, const base::json::Raw& payload) -> base::Error {
    attach_ui::UIAck a;
    VANTEL_TRY(attach_ui::CallUI(*conn, verb, payload, a));
    return c.json ? printJSON(out, a) : base::Error();
  };
  auto text = [&](const std::string& t) {
    return base::json::Raw(base::json::Marshal(attach_ui::UITextRequest{.text = t}).value_or("{}"));
  };
  if (name == "info") {
    attach_ui::UIInfo info;
    VANTEL_TRY(attach_ui::CallUI(*conn, "ui.info", attach_ui::EmptyPayload(), info));
    return c.json ? printJSON(out, info) : printInfo(out, info);
  }
  if (name == "submit") return ack("ui.submit", text(joined(c.args)));
  if (name == "draft") return ack("ui.draft", text(joined(c.args)));
  if (name == "lock") return ack("ui.lock", attach_ui::EmptyPayload());
  if (name == "ping") return ack("ui.ping", attach_ui::EmptyPayload());
  if (name == "compose") return ack("ui.compose", attach_ui::EmptyPayload());
  if (name == "run") {
    attach_ui::UIRunResponse r;
    VANTEL_TRY(attach_ui::CallUI(*conn, "ui.run", attach_ui::UIRunRequest{.line = joined(c.args)}, r));
    if (c.json) return printJSON(out, r);
    // An opened view is reported ahead of feedback; with neither, the run ends silently and
    // successfully.
    if (r.view) return out.Write("view opened in the attach\n");
    if (!r.feedback.empty()) return out.Write(display_text::Clean(r.feedback) + "\n");
    return {};
  }
  if (name == "copy-join") {
    attach_ui::UICopyJoinResponse r;
    VANTEL_TRY(attach_ui::CallUI(*conn, "ui.copy_join", attach_ui::EmptyPayload(), r));
    if (c.json) return printJSON(out, r);
    return out.Write(display_text::Clean(r.outcome) + "\n");
  }
  if (name == "upload") {
    // The path is resolved against this process's working folder, because the attach is another
    // process and may have a different one.
    VANTEL_ASSIGN_OR_RETURN(std::string abs, base::filepath::Abs(c.args[0]));
    const std::string dest = c.args.size() > 1 ? c.args[1] : std::string();
    // Progress goes to err, so out carries nothing but the final reference and can be captured by
    // a script.
    VANTEL_ASSIGN_OR_RETURN(std::string ref,
                            attach_ui::UploadUI(*conn, abs, dest, upload_idle, [&](std::int64_t s, std::int64_t t) {
                              (void)err.Write(base::Sprintf("-> upload %d/%d bytes\n", s, t));
                            }));
    if (c.json) return printJSON(out, CtlUploadAnswer{ref});
    return out.Write(display_text::Clean(ref) + "\n");
  }
  // Every ctl leaf of the help tree is answered above (view before the
  // socket is found); one added there and not here is a fault of the build.
  std::abort();
}

// Fails with 1 only when the sockets cannot be listed. With three sockets of which one is dead, it
// warns about that one, prints "locked 2" and returns 0.
int lockEveryAttach(const std::string& runtime, base::Writer& out, base::Writer& err) {
  const glyph::Set g = glyph::Now();
  base::Result<std::vector<std::string>> socks = attach_ui::ListUI(runtime);
  if (!socks.ok()) {
    (void)err.Write(base::Sprintf("%s %s ctl lock: %v\n", g.Fail, ProgramName(), socks.error()));
    return 1;
  }
  int n = 0;
  for (const std::string& p : *socks) {
    base::Error e;
    // Each attach has its own 500 ms to connect and 10 s to answer, so a silent one delays those
    // after it but does not keep them from being locked.
    base::Result<std::shared_ptr<base::Conn>> c = attach_ui::DialUI(p, 500ms);
    if (!c.ok()) {
      e = c.error();
    } else {
      (*c)->SetDeadline(std::chrono::steady_clock::now() + 10s);
      attach_ui::UIAck a;
      e = attach_ui::CallUI(**c, "ui.lock", attach_ui::EmptyPayload(), a);
      (void)(*c)->Close();
    }
    if (e) {
      (void)err.Write(base::Sprintf("%s skipped %s: %s\n", g.Warn, display_text::Clean(base::filepath::Base(p)),
                                    display_text::Clean(e.Text())));
      continue;
    }
    ++n;
  }
  (void)out.Write(base::Sprintf("%s locked %d\n", g.OK, n));
  return 0;
}

}  // namespace

// A key that names exactly one configured box is compared by box ID, so the route may be spelled
// differently from the key. With no box or several, the key must be a prefix of the route: "abc"
// covers "abcdef". An empty key covers nothing that way.
bool trellKeyCoversRoute(const std::string& key, const std::string& route, const client_config::Config& cfg) {
  const std::vector<const client_config::BoxPref*> boxes = box_select::BoxesForKey(key, cfg);
  if (boxes.size() == 1) {
    // ResolveBox only looks; it is non-const because it hands out a box to edit.
    const client_config::BoxPref* box =
        const_cast<client_config::Config&>(cfg).ResolveBox(route, local_session::routeInstanceFrom(route, cfg));
    return box != nullptr && box->ID == boxes.front()->ID;
  }
  return !key.empty() && route.starts_with(key);
}

// An attach that reports the block itself wins wherever it sorts, so a label match is only
// remembered until all sockets have been asked. If b9 is wanted, socket "b" matches by label and
// socket "c" reports b9, the answer is "c". An empty label_match turns the fallback off.
base::Result<std::string> findBlockUISocket(const std::string& runtime, const std::string& block,
                                            const std::function<bool(const attach_ui::UIInfo&)>& label_match) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> socks, attach_ui::ListUI(runtime));
  std::string fallback;
  for (const std::string& p : socks) {
    base::Result<attach_ui::UIInfo> info = askUIInfo(p);
    if (!info.ok()) {
      removeIfRefused(p);
      continue;
    }
    if (info->trell_block == block) return p;
    // The first label match is kept. An attach that reports no block runs outside Trell and is not
    // considered.
    if (fallback.empty() && label_match && !info->trell_block.empty() && label_match(*info)) {
      fallback = p;
    }
  }
  if (!fallback.empty()) return fallback;
  return kErrNoAttachForTarget;
}

CtlDeps defaultCtlDeps() {
  CtlDeps d;
  d.runtime = attach_ui::DefaultRuntimeDir();
  d.getenv = [](const std::string& n) {
    const char* v = std::getenv(n.c_str());
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return v == nullptr ? std::string() : std::string(v);
  };
  // The lambda below keeps its own copy of the path, because it lives on in the returned deps
  // after this function's locals are gone.
  const std::string runtime = d.runtime;
  d.find_addr = [runtime](const std::string& a) { return findAddrSocket(runtime, a); };
  d.block_label = trellBlockLabelOf;
  d.compose_here = composeHere;
  d.view = LiveCtlViewDeps();
  return d;
}

int RunCtl(const std::vector<std::string>& words, base::Writer& out) {
  return RunCtlWith(words, out, verb_kit::Stderr(), defaultCtlDeps());
}

int RunCtlWith(const std::vector<std::string>& words, base::Writer& out, base::Writer& err, const CtlDeps& deps) {
  Parse p = parseCtl(words, out, deps);
  if (p.handled) return p.code;
  const CtlCommand& c = p.cmd;
  if (c.all) return lockEveryAttach(deps.runtime, out, err);
  if (c.node->name == "view") return RunCtlView(out, err, c.view, c.json, deps.view);
  // Only a starting value; both branches below replace it.
  base::Result<std::string> sock = kErrNoAttachForTarget;
  if (!c.target.addr.empty()) {
    sock = deps.find_addr ? deps.find_addr(c.target.addr) : base::Result<std::string>(kErrNoAttachForTarget);
  } else {
    std::function<bool(const attach_ui::UIInfo&)> match;
    if (deps.block_label) {
      LabelIdentity id = parseTrellBlockLabel(deps.block_label(c.target.block));
      if (id.ok) {
        // Whatever of the configuration can be read decides which box the
        // label's key names.
        auto cfg = std::make_shared<client_config::Config>();
        (void)verb_kit::LoadVerbConfig(*cfg);
        // The lambda is called after this block has ended, so it holds id by value and shares
        // ownership of cfg. Here the sid must match in full, unlike in the address search.
        match = [id, cfg](const attach_ui::UIInfo& info) {
          return info.sid == id.sid && trellKeyCoversRoute(id.box, info.gateway, *cfg) &&
                 (id.user.empty() || info.user == id.user);
        };
      }
    }
    sock = findBlockUISocket(deps.runtime, c.target.block, match);
  }
  if (!sock.ok()) {
    if (base::Is(sock.error(), kErrNoAttachForTarget)) {
      (void)err.Write(base::Sprintf("! no Vantel attach for %s\n", display_text::Clean(c.target.String())));
    } else {
      (void)err.Write(base::Sprintf("%s ctl: %s: %s\n", ProgramName(), display_text::Clean(c.target.String()),
                                    display_text::Clean(sock.error().Text())));
    }
    return 1;
  }
  // The composer runs in this process with the socket path, and its return value becomes the exit
  // code.
  if (c.inside) return deps.compose_here(*sock);
  if (base::Error e = runCtlVerb(*sock, out, err, c, deps.upload_idle)) {
    (void)err.Write(base::Sprintf("%s ctl %s: %s\n", ProgramName(), c.node->name, display_text::Clean(e.Text())));
    return 1;
  }
  return 0;
}

}  // namespace vantel::verbs::ctl
