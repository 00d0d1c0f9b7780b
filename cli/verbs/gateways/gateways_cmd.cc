#include "cli/verbs/gateways/gateways_cmd.h"

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/gateways/gateways_internal.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/boxes/box_sync/box_naming.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::verbs::gateways {
using verb_kit::CmdNode;
using verb_kit::HelpNode;

namespace {

using client_config::Config;
namespace strings = base::strings;

const std::string kLocal(client_config::kLocalRoute);

bool AnyHelpWord(const std::vector<std::string>& words, std::size_t from) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (verb_kit::IsHelpWord(words[i])) return true;
  }
  return false;
}

void Fail(std::string_view text) {
  (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + std::string(text) + "\n");
}

// The repeatable --user of `gateways add`; its text form joins the values.
class UserList : public base::FlagValue {
 public:
  base::Error Set(std::string_view text) override {
    values.emplace_back(text);
    return {};
  }
  std::string String() const override { return strings::Join(values, ","); }
  std::vector<std::string> values;
};

// The guard's refusal, or success when the operator approved.
base::Error Approve(const std::string& change) {
  return client_auth::OperatorGuard().Approve(change);
}

int NoSuchOrAmbiguous(const std::string& selector, int count) {
  Fail(base::Sprintf(count == 0 ? "no such gateway %q" : "ambiguous gateway %q", selector));
  return 1;
}

int SaveOrFail(Config& cfg, std::string_view prefix) {
  auto saved = client_config::Update(cfg);
  if (!saved.ok()) {
    Fail(std::string(prefix) + saved.error().Text());
    return 1;
  }
  return 0;
}

}  // namespace

GwReexecFn& GwReexecStep() {
  static GwReexecFn step = [] { return verb_kit::ReexecIntoGateway({}); };
  return step;
}

int GatewayPrecheck(const std::vector<std::string>& words, base::Writer& out) {
  if (words.empty()) return -1;
  const std::string& sub = words.front();
  const std::size_t n = words.size() - 1;
  if (sub == "add") {
    const CmdNode& node = HelpNode({"gateways", "add"});
    if (AnyHelpWord(words, 1)) return PrintVerbPage(out, node);
    if (n == 0) return UsageFail(node, nullptr, "gateways add: takes [user@]<gateway> [--user <u>]...");
    return -1;
  }
  if (sub == "use") {
    const CmdNode& node = HelpNode({"gateways", "use"});
    if (AnyHelpWord(words, 1)) return PrintVerbPage(out, node);
    if (n < 1 || n > 2) return UsageFail(node, nullptr, "gateways use: takes <fp|name> [<user>], got %d arguments", n);
    return -1;
  }
  if (sub == "list") {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (rest.empty() || (rest.size() == 1 && rest.front() == "--json")) return -1;
    const CmdNode& node = HelpNode({"gateways", "list"});
    for (const std::string& w : rest) {  // --json is this verb's own flag, though no set defines it
      if (w != "--json" && verb_kit::FirstUnknownFlag(nullptr, {w}) != nullptr) return verb_kit::UnknownFlagFail(node, nullptr, w);
    }
    return verb_kit::PlainStrayArgsFail(node, nullptr, rest);
  }
  if (sub == "name") {
    const CmdNode& node = HelpNode({"gateways", "name"});
    if (AnyHelpWord(words, 1)) return PrintVerbPage(out, node);
    if (n != 2) return UsageFail(node, nullptr, "gateways name: takes <fp|name> <short>, got %d arguments", n);
    return -1;
  }
  if (sub == "user") {
    const CmdNode& node = HelpNode({"gateways", "user"});
    if (AnyHelpWord(words, 1)) return PrintVerbPage(out, node);
    if (n != 3 || (words[2] != "add" && words[2] != "rm")) {
      return UsageFail(node, nullptr, "gateways user: takes <fp|name> add|rm <user>");
    }
    return -1;
  }
  const CmdNode& node = HelpNode({"gateways"});
  return UsageFail(node, nullptr, "gateways: unknown subcommand %q", sub);
}

namespace gw {

std::string GatewayUserChange(std::string_view op, std::string_view user, std::string_view route_key) {
  if (op == "add") return base::Sprintf("add user %s to gateway %s", user, route_key);
  return base::Sprintf("remove user %s from gateway %s", user, route_key);
}

base::Error ApplyGatewayAdd(Config& cfg, const std::string& route_key, const std::vector<std::string>& users) {
  Config trial = cfg;
  trial.Gateways.clear();
  trial.BoxSet.clear();
  for (const std::string& u : users) {
    if (base::Error err = trial.AddGatewayUser(route_key, u)) return err;
  }
  std::string keep = cfg.GatewaySelectedUser(route_key);
  for (const std::string& u : users) {
    if (base::Error err = cfg.AddGatewayUser(route_key, u)) return err;
  }
  cfg.SetGatewayLastUser(route_key, keep.empty() ? users.front() : keep);
  return {};
}

bool LocalGatewayTargeted(const std::vector<std::string>& words) {
  if (words.size() < 2) return false;
  if (words[0] == "add") {
    base::FlagSet fs("vantel gateways add");
    fs.Var(std::make_unique<UserList>(), "user", "");
    std::vector<std::string> rest(words.begin() + 1, words.end());
    std::vector<std::string> hoisted = verb_kit::HoistFlags(fs, rest);
    for (std::size_t i = 0; i < hoisted.size(); ++i) {
      if (hoisted[i] != "--") continue;
      if (i + 1 >= hoisted.size()) return false;
      auto p = addr::ParsePrefix(hoisted[i + 1]);
      return p.ok() && p->Gateway == kLocal;
    }
    return false;
  }
  if (words[0] == "user") return words[1] == kLocal;
  return false;
}

bool LocalNameTargeted(const std::vector<std::string>& words, const Config& cfg) {
  if (words.size() < 2) return false;
  if (words[0] == "add") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (strings::HasPrefix(words[i], "-")) continue;
      auto p = addr::ParsePrefix(words[i]);
      if (p.ok() && box_select::MatchLocalBox(p->Gateway, cfg)) return true;
    }
    return false;
  }
  if (words[0] == "use" || words[0] == "name") return box_select::MatchLocalBox(words[1], cfg);
  return false;
}

int Add(const box_select::Matrix* m, const std::vector<std::string>& words, Config& cfg) {
  const CmdNode& node = HelpNode({"gateways", "add"});
  base::FlagSet fs("vantel gateways add");
  auto owned = std::make_unique<UserList>();
  UserList* user_flag = owned.get();
  fs.Var(std::move(owned), "user", "an OS `user` to add (repeatable; the user@ prefix counts as one)");
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, fs, verb_kit::HoistFlags(fs, words));
  if (parsed.stop) return parsed.code;
  if (fs.NArg() != 1) return UsageFail(node, &fs, "gateways add: takes exactly one [user@]<gateway>, got %d", fs.NArg());
  const std::string word = fs.Arg(0);
  auto prefix = addr::ParsePrefix(word);
  if (!prefix.ok() || prefix->Gateway.empty() || !prefix->Relay.empty()) {
    return UsageFail(node, &fs, "gateways add: expected [user@]<gateway>, got %q", word);
  }
  std::vector<std::string> users;
  if (!prefix->User.empty()) users.push_back(prefix->User);
  users.insert(users.end(), user_flag->values.begin(), user_flag->values.end());
  if (users.empty()) return UsageFail(node, &fs, "gateways add: give a user as user@%s or --user <u>", prefix->Gateway);
  std::string key;
  if (prefix->Gateway == kLocal) {
    key = kLocal;
  } else {
    box_select::GatewayMatch match = box_select::ResolveBoxSelector(prefix->Gateway, m, cfg);
    if (match.count == 0) return UsageFail(node, &fs, "gateways add: no such gateway %q", prefix->Gateway);
    if (match.count > 1) {
      return UsageFail(node, &fs, "gateways add: %q matches %d gateways — use more of the fingerprint",
                       prefix->Gateway, match.count);
    }
    key = match.id;
  }
  if (base::Error err = Approve(base::Sprintf("add users %s to gateway %s", strings::Join(users, ", "), key))) {
    Fail(err.Text());
    return 1;
  }
  if (base::Error err = ApplyGatewayAdd(cfg, key, users)) return UsageFail(node, &fs, "gateways add: %v", err);
  if (int code = SaveOrFail(cfg, "save config: "); code != 0) return code;
  (void)verb_kit::Stderr().Write(base::Sprintf("gateways add: %s now has users %s (default %s)\n", key,
                                               strings::Join(users, ", "), cfg.GatewaySelectedUser(key)));
  return 0;
}

int Name(const box_select::Matrix* m, const std::vector<std::string>& words, Config& cfg) {
  box_select::GatewayMatch match = box_select::ResolveBoxSelector(words[0], m, cfg);
  if (match.count != 1) return NoSuchOrAmbiguous(words[0], match.count);
  std::string shown = box_select::DisplayGatewayName(match.id, m, cfg);
  return box_sync::NameBox(match.id, shown, words[1], cfg, verb_kit::Stderr());
}

int Use(const box_select::Matrix* m, const std::vector<std::string>& words, Config& cfg) {
  box_select::GatewayMatch match = box_select::ResolveBoxSelector(words[0], m, cfg);
  if (match.count != 1) return NoSuchOrAmbiguous(words[0], match.count);
  const std::string& key = match.id;
  const std::string client(verb_kit::ProgramName());
  std::string user;
  if (words.size() > 1) {
    for (const client_config::UserPref& u : cfg.GatewayUsers(key)) {
      if (u.Name == words[1]) user = u.Name;
    }
    if (user.empty()) {
      Fail(base::Sprintf("%q is not a configured user on this gateway — see %s gateways user add/rm (usage: %s)",
                         words[1], client, client + " gateways user " + words[0] + " add " + words[1]));
      return 1;
    }
  } else {
    user = cfg.GatewaySelectedUser(key);
    if (user.empty()) {
      Fail(base::Sprintf("no user configured on this gateway — see %s gateways user add/rm (usage: %s)", client,
                         client + " gateways user " + words[0] + " add <user>"));
      return 1;
    }
  }
  cfg.LastGateway = key;
  cfg.SetGatewayLastUser(key, user);
  // A failed save must not be followed by a run that silently opens the
  // gateway the file still names.
  if (int code = SaveOrFail(cfg, ""); code != 0) return code;
  return GwReexecStep()();
}

int User(const box_select::Matrix* m, const std::vector<std::string>& words, Config& cfg) {
  const std::string& selector = words[0];
  const std::string& op = words[1];
  const std::string& user = words[2];
  std::string key;
  if (selector == kLocal) {
    auto it = cfg.Gateways.find(kLocal);
    if (it == cfg.Gateways.end() || it->second.Kind != "local") {
      Fail("no local route enrolled — run: " + std::string(verb_kit::ProgramName()) + " local");
      return 1;
    }
    if (op == "add" && !box_sync::CurrentSteps().localLinkDetected()) {
      Fail("no local link on this machine — no " + std::string(build_channel::Names().Daemon) +
           " is answering on " + local_transport::DefaultSocket());
      return 1;
    }
    key = kLocal;
  } else {
    box_select::GatewayMatch match = box_select::ResolveGatewaySelector(selector, m, cfg);
    if (match.count != 1) return NoSuchOrAmbiguous(selector, match.count);
    key = match.id;
  }
  if (base::Error err = Approve(GatewayUserChange(op, user, key))) {
    Fail(err.Text());
    return 1;
  }
  if (op == "add") {
    if (base::Error err = cfg.AddGatewayUser(key, user)) {
      Fail(err.Text());
      return 1;
    }
  } else {
    cfg.RemoveGatewayUser(key, user);
  }
  return SaveOrFail(cfg, "");
}

}  // namespace gw
}  // namespace vantel::verbs::gateways
