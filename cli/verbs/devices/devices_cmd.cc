#include "cli/verbs/devices/devices_cmd.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/devices/devices.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "core/protocol/device.h"

namespace vantel::verbs::devices {
namespace {

// What a sub-verb reaches the gateway with.
struct DevicesEnv {
  std::string socket;       // the run's relay transport socket, resolved
  std::string socket_flag;  // the global relay socket flag as typed
  std::string quillane_bin;
  bool autostart = true;
  route::AuthState auth;
  std::shared_ptr<const client_config::Config> cfg;
  base::Writer* out = nullptr;
};

// A sub-verb's words after parsing.
struct Leaf {
  bool done = false;  // the run ends with code
  int code = 0;
  const verb_kit::CmdNode* node = nullptr;
  std::unique_ptr<base::FlagSet> fs;
  reach::BoxFlagValues box;
  std::vector<std::string> args;
  std::string label, role;  // approve's flags
};

// "<program>: <text>", printed once when the text already carries it.
int FailLine(std::string_view text) {
  const std::string prefix = std::string(verb_kit::ProgramName()) + ": ";
  std::string line(text);
  if (line.rfind(prefix, 0) != 0) line = prefix + line;
  (void)verb_kit::Stderr().Write(line + "\n");
  return 1;
}

std::string FlagString(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr ? f->value->String() : std::string();
}

Leaf ParseDevicesLeaf(std::string_view word, const std::vector<std::string>& words) {
  Leaf l;
  l.node = &verb_kit::HelpNode({"devices", word});
  l.fs = VerbFlagSetOrEmpty(*l.node);
  reach::ReachParse parsed = ParseReachLeaf(*l.node, *l.fs, &l.box, words, 0, -1);
  if (parsed.done) {
    l.done = true;
    l.code = parsed.code;
    return l;
  }
  l.args = l.fs->Args();
  const int n = static_cast<int>(l.args.size());
  auto fail = [&l](const base::FlagSet* fs, const std::string& message) {
    l.done = true;
    l.code = UsageFailMessage(*l.node, fs, message);
  };
  if (word == "list") {
    if (n > 0) {
      l.done = true;
      l.code = StrayArgsFail(*l.node, nullptr, l.args);
    }
  } else if (word == "approve") {
    l.label = FlagString(*l.fs, "label");
    l.role = FlagString(*l.fs, "role");
    if (n > 1) {
      fail(l.fs.get(), base::Sprintf("devices approve: takes at most one <#>|<fp>, got %d arguments", n));
    } else if (protocol::ValidateLabel(l.label)) {
      fail(l.fs.get(), base::Sprintf("devices approve: invalid --label %q: must match [A-Za-z0-9._-]{0,32}", l.label));
    } else if (!l.role.empty() && protocol::ValidateDeviceRole(l.role)) {
      fail(l.fs.get(), base::Sprintf("devices approve: --role must be owner or viewer, got %q", l.role));
    }
  } else if (word == "role") {
    if (n != 2) {
      fail(nullptr, base::Sprintf("devices role: takes exactly <fp> <owner|viewer>, got %d arguments", n));
    } else if (protocol::ValidateDeviceRole(l.args[1])) {
      fail(nullptr, base::Sprintf("devices role: role must be owner or viewer, got %q", l.args[1]));
    }
  } else if (word == "label") {
    if (n != 2) {
      fail(nullptr, base::Sprintf("devices label: takes exactly <fp> <label>, got %d arguments", n));
    } else if (protocol::ValidateLabel(l.args[1])) {
      fail(nullptr, base::Sprintf("devices label: label must match [A-Za-z0-9._-]{0,32}, got %q", l.args[1]));
    }
  } else if (word == "revoke") {
    if (n != 1) fail(nullptr, base::Sprintf("devices revoke: takes exactly one <fp>, got %d arguments", n));
  }
  return l;
}

bool IsSubVerb(std::string_view word) {
  return word == "list" || word == "approve" || word == "role" || word == "label" || word == "revoke";
}

// The relay daemon answering and a process relay selector, for a route
// through relays. 0, or the exit code after the failure line.
int EnsureRelay(const DevicesEnv& env) {
  if (base::Error err = ensure::Socket(env.socket, env.quillane_bin, env.autostart)) {
    return FailLine(display_text::Clean(err.Text()));
  }
  if (!relay_select::Current()) {
    std::shared_ptr<relay_select::Selector> selector = relay_select::InitRelaySelector(env.socket);
    (void)relay_select::PrintSelectorInit(selector, verb_kit::Stderr());
    if (selector) relay_select::Install(selector);
  }
  return 0;
}

// The target of the flags, with its dialer and relay step.
struct Reached {
  int code = -1;  // >= 0: the sub-verb ends with it
  vantel::devices::Dialer dial;
  std::function<int()> relay_step;
};

Reached Reach(const DevicesEnv& env, const Leaf& l) {
  Reached r;
  base::Result<agent_target::Target> target =
      agent_target::NewBoxTarget(l.box.box, l.box.ssh, l.box.quillane, env.socket_flag, env.cfg, env.auth);
  if (!target.ok()) {
    r.code = reach::ReachFail(*l.node, target.error());
    return r;
  }
  auto shared = std::make_shared<const agent_target::Target>(std::move(*target));
  r.dial = [shared]() { return DevicesTargetDial()(*shared); };
  std::shared_ptr<route::Route> route = shared->Route();
  const bool relays = route && route->HasRelay();
  r.relay_step = [relays, env]() { return relays ? EnsureRelay(env) : 0; };
  return r;
}

const client_auth::AccessGuard& Guard() { return client_auth::OperatorGuard(); }

int ChainFailure(const base::Error& err) { return FailLine(verb_kit::ClassifyChainError(err)); }

// devices.list on the target, sorted; a failure is printed (exit 1).
std::optional<protocol::DevicesListResponse> ListOrFail(const vantel::devices::Dialer& dial) {
  base::Result<protocol::DevicesListResponse> got = vantel::devices::FetchDevicesOn(dial);
  if (!got.ok()) {
    (void)ChainFailure(got.error());
    return std::nullopt;
  }
  if (!got->ok) {
    (void)FailLine("devices.list: " + display_text::Clean(got->error));
    return std::nullopt;
  }
  return vantel::devices::SortDevicesResponse(std::move(*got));
}

int DevicesList(const DevicesEnv& env, const Leaf& l) {
  Reached r = Reach(env, l);
  if (r.code >= 0) return r.code;
  if (int code = r.relay_step()) return code;
  std::optional<protocol::DevicesListResponse> sorted = ListOrFail(r.dial);
  if (!sorted) return 1;
  if (base::Error err = env.out->Write(vantel::devices::FormatDevices(*sorted)))
    return FailLine("write stdout: " + err.Text());
  return 0;
}

int DevicesApprove(const DevicesEnv& env, const Leaf& l) {
  const std::string arg = l.args.empty() ? std::string() : l.args.front();
  const std::string as_viewer = l.role == protocol::kRoleViewer ? " as viewer" : "";
  Reached r = Reach(env, l);
  if (r.code >= 0) return r.code;
  const bool listed = vantel::devices::IsListedPick(arg);
  if (base::Error refused = listed ? Guard().Check("approve a pending device")
                                   : Guard().Approve("approve device " + arg + as_viewer)) {
    return FailLine(refused.Text());
  }
  if (int code = r.relay_step()) return code;
  std::string fp = arg;
  if (listed) {
    std::optional<protocol::DevicesListResponse> sorted = ListOrFail(r.dial);
    if (!sorted) return 1;
    base::Result<std::string> picked = vantel::devices::ResolveApproveArg(arg, sorted->pending);
    if (!picked.ok()) return FailLine(picked.error().Text());
    fp = *picked;
    if (base::Error refused = Guard().Approve("approve device " + display_text::Clean(fp) + as_viewer)) {
      return FailLine(refused.Text());
    }
  }
  if (base::Error err =
          vantel::devices::DevicesCmd(r.dial, protocol::kVerbDevicesApprove,
                                      protocol::DevicesApproveRequest{.fp = fp, .label = l.label, .role = l.role})) {
    return ChainFailure(err);
  }
  (void)env.out->Write(base::Sprintf(l.role == protocol::kRoleViewer ? "approved %s  role=viewer\n" : "approved %s\n",
                                     display_text::Clean(fp)));
  return 0;
}

int DevicesRole(const DevicesEnv& env, const Leaf& l) {
  const std::string& fp = l.args[0];
  const std::string& role = l.args[1];
  Reached r = Reach(env, l);
  if (r.code >= 0) return r.code;
  if (base::Error refused = Guard().Approve(base::Sprintf("set device %s role %s", fp, role))) {
    return FailLine(refused.Text());
  }
  if (int code = r.relay_step()) return code;
  if (base::Error err = vantel::devices::DevicesCmd(r.dial, protocol::kVerbDevicesRole,
                                                    protocol::DevicesRoleRequest{.fp = fp, .role = role})) {
    if (vantel::devices::IsUnknownVerbError(err))
      return FailLine(base::Sprintf(vantel::devices::kRoleTooOld, build_channel::Names().Daemon));
    return ChainFailure(err);
  }
  (void)env.out->Write(base::Sprintf("role %s %s\n", fp, role));
  return 0;
}

int DevicesLabel(const DevicesEnv& env, const Leaf& l) {
  const std::string& fp = l.args[0];
  const std::string& label = l.args[1];
  Reached r = Reach(env, l);
  if (r.code >= 0) return r.code;
  if (base::Error refused = Guard().Approve("label device " + fp + " " + label)) return FailLine(refused.Text());
  if (int code = r.relay_step()) return code;
  if (base::Error err = vantel::devices::DevicesCmd(r.dial, protocol::kVerbDevicesLabel,
                                                    protocol::DevicesLabelRequest{.fp = fp, .label = label})) {
    return FailLine(
        vantel::devices::LabelVerbError(err, [](const base::Error& e) { return verb_kit::ClassifyChainError(e); }));
  }
  (void)env.out->Write(base::Sprintf("label %s %s\n", fp, label));
  return 0;
}

int DevicesRevoke(const DevicesEnv& env, const Leaf& l) {
  const std::string& fp = l.args[0];
  Reached r = Reach(env, l);
  if (r.code >= 0) return r.code;
  if (base::Error refused = Guard().Approve("revoke device " + fp)) return FailLine(refused.Text());
  if (int code = r.relay_step()) return code;
  if (base::Error err =
          vantel::devices::DevicesCmd(r.dial, protocol::kVerbDevicesRevoke, protocol::DevicesRevokeRequest{.fp = fp})) {
    return ChainFailure(err);
  }
  (void)env.out->Write(base::Sprintf("revoked %s\n", fp));
  return 0;
}

}  // namespace

DevicesTargetDialFn& DevicesTargetDial() {
  static DevicesTargetDialFn fn = [](const agent_target::Target& target)
      -> base::Result<std::shared_ptr<base::Conn>> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.OpenControlHello());
    return std::move(d.conn);
  };
  return fn;
}

verb_kit::DispatchResult DevicesPrecheck(const std::vector<std::string>& words, base::Writer& out) {
  if (words.empty()) return {verb_kit::PrintVerbPage(out, verb_kit::HelpNode({"devices"})), true};
  const std::string& word = words.front();
  if (!IsSubVerb(word)) {
    return {verb_kit::UsageFail(verb_kit::HelpNode({"devices"}), nullptr, "devices: unknown subcommand %q", word),
            true};
  }
  Leaf l = ParseDevicesLeaf(word, std::vector<std::string>(words.begin() + 1, words.end()));
  if (l.done) return {l.code, true};
  return {0, false};
}

int RunDevices(const verb_kit::VerbCall& call) {
  if (verb_kit::DispatchResult r = DevicesPrecheck(call.words, *call.out); r.handled) return r.code;
  DevicesEnv env;
  env.socket = call.deps->socket;
  env.socket_flag = call.socket_flag;
  env.auth = route::AuthState{
      .user = call.deps->auth.user, .signers = call.deps->auth.signers, .origin = call.deps->auth.origin};
  env.cfg = call.deps->config;
  if (!env.cfg) env.cfg = std::make_shared<const client_config::Config>();
  env.quillane_bin = env.cfg->ResolvedQuillaneBinFor(env.socket);
  env.autostart = env.cfg->AutostartEnabled();
  env.out = call.out;
  const std::string& word = call.words.front();
  Leaf l = ParseDevicesLeaf(word, std::vector<std::string>(call.words.begin() + 1, call.words.end()));
  if (word == "list") return DevicesList(env, l);
  if (word == "approve") return DevicesApprove(env, l);
  if (word == "role") return DevicesRole(env, l);
  if (word == "label") return DevicesLabel(env, l);
  return DevicesRevoke(env, l);
}

}  // namespace vantel::verbs::devices
