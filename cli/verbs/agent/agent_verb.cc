#include "cli/verbs/agent/agent_verb.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/strings.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::agent {
namespace {

const verb_kit::CmdNode& AgentNode() { return verb_kit::HelpNode({"agent"}); }

bool KnownKind(std::string_view word) {
  return std::find(std::begin(agent_monitor::kKinds), std::end(agent_monitor::kKinds), word) !=
         std::end(agent_monitor::kKinds);
}

std::string FlagText(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr ? f->value->String() : std::string();
}

// The route key a box is watched by, empty for a box with no route.
std::string BoxKey(const client_config::BoxPref& box) {
  if (!box.GatewayFP.empty()) return box.GatewayFP;
  if (box.Local) return std::string(client_config::kLocalRoute);
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  return box.SSHHosts.empty() ? std::string() : box.SSHHosts.front();
}

// A resolver that falls back on the run's user where the configuration
// selects none.
class RunUserResolver final : public addr::Resolver {
 public:
  RunUserResolver(const addr::Resolver& inner, std::string_view user) : inner_(inner), user_(user) {}
  std::string DefaultUser(std::string_view key) const override {
    std::string u = inner_.DefaultUser(key);
    return u.empty() ? user_ : u;
  }
  std::string PinnedGateway() const override { return inner_.PinnedGateway(); }
  std::string PinnedRelay(std::string_view key) const override { return inner_.PinnedRelay(key); }
  GatewayMatch ResolveGateway(std::string_view input) const override { return inner_.ResolveGateway(input); }

 private:
  const addr::Resolver& inner_;
  std::string user_;
};

}  // namespace

AgentArgs PrecheckAgent(const std::vector<std::string>& args) {
  AgentArgs a;
  const verb_kit::CmdNode& node = AgentNode();
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  auto stop = [&](int code) {
    a.handled = true;
    a.code = code;
    return a;
  };
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (parsed.stop) return stop(parsed.code);
  if (!fs->Args().empty()) return stop(StrayArgsFail(node, fs.get(), fs->Args()));
  for (const std::string& piece : base::strings::Split(FlagText(*fs, "kinds"), ",")) {
    const std::string word = base::strings::TrimSpace(piece);
    if (word.empty()) continue;
    if (!KnownKind(word)) {
      return stop(verb_kit::UsageFail(node, fs.get(), "agent: --kinds: unknown kind %q (want a comma list of: %s)",
                                      word, agent_monitor::KindsText()));
    }
    a.opts.kinds.insert(word);
  }
  if (a.opts.kinds.empty()) return stop(verb_kit::UsageFailMessage(node, fs.get(), "agent: --kinds names no kind"));
  a.opts.exec = FlagText(*fs, "exec");
  a.opts.json = FlagText(*fs, "json") == "true";
  a.opts.once = FlagText(*fs, "once") == "true";
  a.gateways = verb_kit::ListValuesOf(*fs, "gateway");
  return a;
}

std::vector<std::string> ConfiguredAgentKeys(const client_config::Config& cfg) {
  std::vector<std::string> keys;
  for (const client_config::BoxPref* box : cfg.Boxes()) {
    std::string key = BoxKey(*box);
    if (!key.empty() && !cfg.GatewaySelectedUser(key).empty()) keys.push_back(std::move(key));
  }
  for (const auto& [key, entry] : cfg.Gateways) {
    if (cfg.BoxFor(key) == nullptr && !cfg.GatewaySelectedUser(key).empty()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

base::Result<agent_monitor::Gateway> ResolveAgentGateway(std::string_view selector, const addr::Resolver& resolver,
                                                         const client_config::Config& cfg) {
  VANTEL_ASSIGN_OR_RETURN(addr::Parsed parsed, addr::ParsePrefix(selector));
  VANTEL_ASSIGN_OR_RETURN(addr::Resolved rs, addr::Resolve(parsed, resolver));
  std::string name;
  if (rs.GatewayFP == client_config::kLocalRoute) {
    name = rs.GatewayFP;
  } else if (std::string configured = cfg.GatewayName(rs.GatewayFP); !configured.empty()) {
    // A name that leads elsewhere would send a reader to the wrong box.
    name = resolver.ResolveGateway(configured).key == rs.GatewayFP ? configured : rs.GatewayFP;
  } else {
    // The gateway word alone: the user and relay are the address's own parts.
    name = parsed.Gateway.empty() ? rs.GatewayFP : parsed.Gateway;
  }
  return agent_monitor::Gateway{.rs = std::move(rs), .name = std::move(name)};
}

base::Result<std::vector<agent_monitor::Gateway>> AgentGateways(const std::vector<std::string>& selectors,
                                                                const addr::Resolver& resolver, base::Writer& warn,
                                                                const client_config::Config& cfg,
                                                                std::string_view run_user) {
  std::vector<agent_monitor::Gateway> out;
  if (!selectors.empty()) {
    for (const std::string& s : selectors) {
      VANTEL_ASSIGN_OR_RETURN(agent_monitor::Gateway gw, ResolveAgentGateway(s, resolver, cfg));
      out.push_back(std::move(gw));
    }
    return out;
  }
  base::Error last;
  for (const std::string& key : ConfiguredAgentKeys(cfg)) {
    base::Result<agent_monitor::Gateway> gw = ResolveAgentGateway(key, resolver, cfg);
    if (!gw.ok()) {
      (void)warn.Write(base::Sprintf("%s agent: skipping configured gateway %s: %v\n", verb_kit::ProgramName(), key,
                                     gw.error()));
      last = gw.error();
      continue;
    }
    out.push_back(std::move(*gw));
  }
  if (!out.empty()) return out;
  if (last) return last;
  // Nothing configured to watch: the pinned gateway, as the run itself
  // would reach it.
  VANTEL_ASSIGN_OR_RETURN(agent_monitor::Gateway pinned,
                          ResolveAgentGateway("", RunUserResolver(resolver, run_user), cfg));
  out.push_back(std::move(pinned));
  return out;
}

int RunAgent(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  AgentArgs a = PrecheckAgent(args);
  if (a.handled) return a.code;
  const std::shared_ptr<const client_config::Config> cfg =
      env.cfg ? env.cfg : std::make_shared<const client_config::Config>();
  base::Result<std::vector<agent_monitor::Gateway>> gateways = [&] {
    agent_target::ConfigResolver resolver = agent_target::NewConfigResolver(env.relay_tool, *cfg);
    return AgentGateways(a.gateways, resolver, verb_kit::Stderr(), *cfg, env.auth.user);
  }();
  if (!gateways.ok()) {
    const verb_kit::CmdNode& node = AgentNode();
    std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
    return verb_kit::UsageFail(node, fs.get(), "agent: %v", gateways.error());
  }

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The first interrupt winds the watch down; a second one during that ends
  // the process at once.
  base::Chan<int> sigs = base::NotifySignals({SIGINT, SIGTERM}, 2);
  base::Chan<int> over(0);
  std::thread signals([sigs, over, ctx = ctx, cancel = cancel] {
    bool got = false;
    {
      base::Select sel;
      sel.OnRecv(sigs, [&](std::optional<int> s) { got = s.has_value(); });
      sel.OnRecv(ctx.Done());
      sel.OnRecv(over);
      sel.Wait();
    }
    if (!got) return;
    cancel();
    bool again = false;
    base::Select sel;
    sel.OnRecv(sigs, [&](std::optional<int> s) { again = s.has_value(); });
    sel.OnRecv(over);
    sel.OnTimeout(base::kHour);
    sel.Wait();
    if (again) std::_Exit(130);
  });

  agent_monitor::IO io = NewAgentIO(env);
  const base::Error err =
      agent_monitor::Run(ctx, io, a.opts, *gateways, verb_kit::ProgramName(), verb_kit::Stdout(), verb_kit::Stderr());
  over.Close();
  cancel();
  signals.join();
  base::StopSignals(sigs);
  if (err) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s agent: %v\n", verb_kit::ProgramName(), err));
    return 1;
  }
  return 0;
}

}  // namespace vantel::verbs::agent
