/*
 * Turns the words after the program name into attach flags and positional words, or into an exit
 * code. ParseAttachFlags drives it: it binds the flags to its result, lets ParseAttachArgv parse
 * in up to three passes so that flags may trail the box word, checks the role, and only then sets
 * the client kind and key path. Those two and the interface mode are function-local statics handed
 * out by reference, so a caller can overwrite them. The mode is set during parsing itself, before
 * the role is checked.
 */
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"

#include <memory>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"

namespace vantel::verb_kit {

const base::Error& kErrPersonNeedsKey =
    base::Sentinel("--role person needs -i <key>, the person's paired key (/dev/fd/<n> works)");
const base::Error& kErrPersonMCP = base::Sentinel("--role person: an MCP server is always an agent");

namespace {

// The value of --ui: one of three words.
class UiModeValue : public base::FlagValue {
 public:
  // The string is borrowed and must outlive the flag set; RegisterFlags passes the static behind
  // InterfaceMode.
  explicit UiModeValue(std::string* mode) : mode_(mode) {}
  base::Error Set(std::string_view text) override {
    // The match is exact, so `Auto` is refused, and a refused word leaves the earlier mode in
    // place.
    if (text != "auto" && text != "trell" && text != "inline") {
      return base::Errorf("--ui %q: want auto, trell or inline", text);
    }
    *mode_ = std::string(text);
    return {};
  }
  std::string String() const override { return *mode_; }

 private:
  std::string* mode_;
};

}  // namespace

std::string& InterfaceMode() {
  static std::string mode = "auto";
  return mode;
}

std::string& ClientKindOverride() {
  static std::string v;
  return v;
}

std::string& PersonKeyPath() {
  static std::string v;
  return v;
}

// The set keeps pointers into *f, so f must live as long as the set is parsed. The word in
// backquotes in a usage text becomes the value name in help, as in `[--socket <path>]`.
void RegisterFlags(base::FlagSet& fs, AttachFlags* f) {
  fs.StringVar(&f->socket, "socket", "",
               "transport daemon socket `path` (default: $QUILLANE_TRANSPORT_SOCK, then config)");
  fs.StringVar(&f->user, "user", "", "gateway OS `user` to claim for this run");
  fs.StringVar(&f->key, "i", "", "private `key` file (default: ssh-agent, then ~/.vantel/id_ed25519)");
  fs.StringVar(&f->sid, "s", "", "attach the remote session with this `sid` directly");
  fs.StringVar(&f->transport, "transport", "", "transport `mode`: auto|ws|quic (default auto; empty = daemon default)");
  fs.DurationVar(&f->reconnect_timeout, "reconnect-timeout", base::Duration(0),
                 "per-attempt reconnect `deadline` (default: config, then 5s)");
  fs.BoolVar(&f->view, "view", false,
             "open the session in view mode (a viewer: live screen + transcript; t takes write, ctrl+[ redraws, ctrl+] composes)");
  fs.StringVar(&f->quillane, "quillane", "",
               "reach the box over quillane via this relay `addr` (default: the pinned relay)");
  fs.StringVar(&f->ssh_host, "ssh", "",
               "reach the box over ssh at this `host` — needs a box: vantel <box> --ssh <host>");
  fs.Var(std::make_unique<UiModeValue>(&InterfaceMode()), "ui",
         "chrome `mode`: auto|trell|inline (auto: no in-grid chrome inside a Trell block)");
  fs.StringVar(&f->pick_print, "pick-print", "",
               "run the session picker once and write the pick to `file` as JSON {gw, box, user, sid, beside} instead of attaching; Esc or q writes nothing");
  fs.StringVar(&f->role, "role", "",
               "dial as `role`: agent (default) or person — person is for a person-operated portal holding that person's paired key; it needs -i <key> (/dev/fd/<n> works) and never serves mcp");
  fs.BoolVar(&f->away, "away", false,
             "with -s: attach away (no screen output until a key or focus-in wakes it; notifications still arrive)");
}

base::Error ParseAttachArgv(base::FlagSet& fs, const std::vector<std::string>& args) {
  // This pass stops at the first positional word, so flags before the box are already stored here.
  VANTEL_TRY(fs.Parse(args));
  if (fs.NArg() == 0) return {};
  const std::string first = fs.Arg(0);
  if (IsVerbWord(first)) {
    // `ssh` is both a verb and a route: `ssh prod` goes on as a route, while `ssh add`, `ssh rm`,
    // `ssh list` and a bare `ssh` return with their flags unparsed for the verb.
    bool ssh_route = first == "ssh" && fs.NArg() >= 2 && fs.Arg(1) != "rm" && fs.Arg(1) != "add" && fs.Arg(1) != "list";
    if (!ssh_route) return {};
  }
  // For `ssh prod -s abc` the route is {ssh, prod} and the rest {-s, abc}; a box takes one word.
  std::size_t route_words = first == "ssh" && fs.NArg() >= 2 ? 2 : 1;
  std::vector<std::string> route(fs.Args().begin(), fs.Args().begin() + static_cast<std::ptrdiff_t>(route_words));
  std::vector<std::string> after(fs.Args().begin() + static_cast<std::ptrdiff_t>(route_words), fs.Args().end());
  if (after.empty()) return {};
  // A second parse replaces the positional words but keeps the flag values of the first, so
  // `--user u mybox -s abc` fills both.
  VANTEL_TRY(fs.Parse(after));
  // The leading `--` makes this last parse take every word as positional. Without it, `mybox -- -s
  // x` would have its -s read as a flag here, since the second pass already used up the `--`.
  std::vector<std::string> again{"--"};
  again.insert(again.end(), route.begin(), route.end());
  again.insert(again.end(), fs.Args().begin(), fs.Args().end());
  return fs.Parse(again);
}

base::Error CheckRole(std::string_view role, std::string_view key, std::string_view verb) {
  if (role.empty() || role == "agent") return {};
  if (role != "person") return base::Errorf("--role %q: want person or agent", role);
  // The key is checked before the verb, so `--role person mcp` without a key reports the key.
  if (key.empty()) return kErrPersonNeedsKey;
  if (verb.empty()) return {};
  const CmdNode* node = FindVerb(verb);
  // A word that finds no node, such as a box, counts as `tui` and passes.
  std::string_view kind = node ? ClientKindByVerb(node->name) : std::string_view("tui");
  if (kind == "mcp") return kErrPersonMCP;
  return {};
}

std::string OwnClientKind() { return ClientKindOverride().empty() ? ClientKind() : ClientKindOverride(); }

ParsedArgs ParseAttachFlags(const std::vector<std::string>& args) {
  ParsedArgs out;
  base::FlagSet fs{std::string(ProgramName())};
  // The set is silenced, usage hook included, so that an error and the usage are printed once,
  // below.
  fs.DiscardOutput();
  fs.SetUsage([] {});
  RegisterFlags(fs, &out.flags);
  base::Error err = ParseAttachArgv(fs, args);
  // The role waits for the whole parse, because --role and -i may come after the box word.
  if (!err) err = CheckRole(out.flags.role, out.flags.key, fs.Arg(0));
  // A help request also arrives as an error, so it is sorted out before the branch that exits with
  // 2.
  if (base::Is(err, base::kErrHelp)) {
    PrintUsage(Stdout());
    out.exit = true;
    out.code = 0;
    return out;
  }
  if (err) {
    (void)Stderr().Write(base::Sprintf("%s: %v\n\n", ProgramName(), err));
    PrintUsage(Stderr());
    out.exit = true;
    out.code = 2;
    return out;
  }
  // Reached only once the role and key are accepted, so a refused run leaves both overrides as
  // they were.
  if (out.flags.role == "person") {
    ClientKindOverride() = "app";
    PersonKeyPath() = out.flags.key;
  }
  out.args = fs.Args();
  return out;
}

}  // namespace vantel::verb_kit
