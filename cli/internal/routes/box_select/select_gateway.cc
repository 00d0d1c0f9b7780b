// The start-up selection of the gateway and route.
#include "cli/internal/routes/box_select/select_gateway.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/box_select/internal.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::box_select {

using internal::Program;

using client_config::kLocalRoute;

namespace {

bool IsHelpFlag(std::string_view a) { return a == "-h" || a == "--h" || a == "-help" || a == "--help"; }

bool HelpAnywhere(const std::vector<std::string>& args, std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) {
    if (IsHelpFlag(args[i])) return true;
  }
  return false;
}

// `ssh <host>` rather than the ssh verb's own words.
bool SSHHostForm(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "ssh") return false;
  return args[1] != "rm" && args[1] != "add" && args[1] != "list";
}

bool IsVerbWord(const SelectEnv& env, std::string_view word) { return env.is_verb_word && env.is_verb_word(word); }

std::string Line(std::string text) {
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

std::string Usage(const SelectEnv& env) { return env.usage ? env.usage() : std::string(); }

bool HasRelay(const std::shared_ptr<route::Route>& r) { return r == nullptr || r->HasRelay(); }

// The run so far, while it goes through the branches.
// No route key but this machine's, and that one not enrolled (what a login
// to this machine's daemon records about it is no enrolment).
bool NothingEnrolled(const Config& cfg) {
  if (LocalEnrolled(cfg)) return false;
  for (const std::string& key : cfg.ConfiguredRoutes()) {
    if (key != kLocalRoute) return false;
  }
  return true;
}

struct Run {
  const CommandLine& line;
  const Matrix* matrix;
  const SelectEnv& env;
  Selection sel;
  std::string selector;

  // The route of the words, which becomes the selected one when it needs no
  // relay; else the refusal (exit 1).
  std::optional<Refusal> ChooseRoute(const std::vector<std::string>& words, std::shared_ptr<route::Route>& out) {
    auto r = SelectRoute(words, sel.cfg);
    if (!r.ok()) return Refusal{Line(r.error().Text()), 1};
    out = *r;
    if (!out->HasRelay()) sel.route = out;
    return std::nullopt;
  }

  std::optional<Refusal> HelpAfterConsumed() {
    if (HelpAnywhere(line.args, static_cast<std::size_t>(sel.consumed))) return Refusal{Usage(env), 0, true};
    return std::nullopt;
  }

  std::optional<Refusal> ViaSSHFlag() {
    if (auto help = HelpAfterConsumed()) return help;
    base::Result<std::string> alias = std::string(line.ssh_host);
    if (env.ssh_alias) alias = env.ssh_alias(CurrentSSHHosts(), selector, line.ssh_host, sel.cfg);
    if (!alias.ok()) return Refusal{Line(alias.error().Text()), 1};
    std::shared_ptr<route::Route> r;
    if (auto refusal = ChooseRoute({"ssh", *alias}, r)) return refusal;
    sel.gateway = *alias;
    sel.named = true;
    sel.matches = 1;
    return std::nullopt;
  }

  std::optional<Refusal> ViaLocal() {
    if (auto help = HelpAfterConsumed()) return help;
    std::shared_ptr<route::Route> r;
    if (auto refusal = ChooseRoute({std::string(kLocalRoute)}, r)) return refusal;
    // The enrolment saved the file; a failed reload keeps the record loaded at start.
    Config fresh;
    base::Error err = env.reload ? env.reload(fresh) : client_config::Load(fresh);
    if (!err) sel.cfg = std::move(fresh);
    sel.gateway = r->Name();
    sel.named = true;
    sel.matches = 1;
    return std::nullopt;
  }

  std::optional<Refusal> ViaSSHVerb() {
    const std::string host = line.args[1];
    if (IsHelpFlag(host) || HelpAnywhere(line.args, static_cast<std::size_t>(sel.consumed))) {
      return Refusal{Usage(env), 0, true};
    }
    std::shared_ptr<route::Route> r;
    if (auto refusal = ChooseRoute({"ssh", host}, r)) return refusal;
    sel.gateway = host;
    sel.named = true;
    sel.matches = 1;
    return std::nullopt;
  }

  // A relay-free route of a launch that names nothing: only when the relay
  // matrix offers no gateway. With no route configured at all, this
  // machine's own daemon when it answers: what the run would reach on it,
  // for the verbs and the interactive run alike, without enrolling anything.
  std::shared_ptr<route::Route> BareRoute() {
    if (matrix != nullptr && !matrix->Gateways().empty()) return nullptr;
    if (NothingEnrolled(sel.cfg)) return LocalLinkDetected() ? route::NewLocal(LocalSocketStep()()) : nullptr;
    auto r = SelectRoute({}, sel.cfg);
    if (!r.ok() || (*r)->HasRelay()) return nullptr;
    return *r;
  }

  void ViaBareOrSelector() {
    const bool picker_picks = line.terminal && line.sid.empty() && line.args.empty();
    if (selector.empty() && !picker_picks) {
      if (std::shared_ptr<route::Route> r = BareRoute()) {
        sel.route = r;
        sel.gateway = r->Name();
        return;
      }
    }
    ResolvedGateway g = ResolveSelectedGateway(selector, matrix, sel.cfg);
    sel.gateway = std::move(g.gateway);
    sel.named = g.named;
    sel.matches = g.matches;
    sel.pick = g.pick;
    sel.ambiguity = std::move(g.ambiguity);
  }

  // A box's saved relay-free route (its ssh host, or the local socket).
  std::shared_ptr<route::Route> SavedBoxRoute(const std::string& key) {
    auto [kind, known] = sel.cfg.RouteKind(key);
    if (!known) return nullptr;
    base::Result<std::shared_ptr<route::Route>> r = base::Error::New("no saved route");
    if (kind == "ssh") {
      r = SelectRoute({"ssh", key}, sel.cfg);
    } else if (kind == kLocalRoute) {
      r = SelectRoute({std::string(kLocalRoute)}, sel.cfg);
    }
    if (!r.ok() || (*r)->HasRelay()) return nullptr;
    return *r;
  }

  std::optional<Refusal> RefuseBadSelection() {
    if (!sel.named) return std::nullopt;
    if (sel.matches == 1 && HasRelay(sel.route)) {
      if (std::shared_ptr<route::Route> r = SavedBoxRoute(sel.gateway)) sel.route = r;
    }
    if (sel.matches == 0) {
      const std::string first = line.args.empty() ? std::string() : line.args.front();
      return Refusal{base::Sprintf("%s: unknown subcommand or gateway %q\n\n", Program(), first) + Usage(env), 2};
    }
    if (sel.matches > 1) return Refusal{Program() + ": " + AmbiguousSelectorRefusal(sel.ambiguity) + "\n", 2};
    if (line.args.size() > static_cast<std::size_t>(sel.consumed)) {
      if (auto help = HelpAfterConsumed()) return help;
      std::vector<std::string> rest(line.args.begin() + sel.consumed, line.args.end());
      return Refusal{base::Sprintf("%s: unexpected argument(s) after gateway %q: %s\n\n", Program(), sel.word,
                                   base::strings::Join(rest, " ")) +
                         Usage(env),
                     2};
    }
    // Only a target reached over relays is remembered as the last gateway.
    if (HasRelay(sel.route) && sel.cfg.LastGateway != sel.gateway) {
      sel.cfg.LastGateway = sel.gateway;
      // A failed save keeps the new value in this run's record.
      (void)(env.save ? env.save(sel.cfg) : SaveConfig(sel.cfg));
    }
    return std::nullopt;
  }
};

}  // namespace

SelectOutcome SelectGateway(const CommandLine& line, const Matrix* matrix, const Config& cfg, const SelectEnv& env) {
  const std::vector<std::string>& args = line.args;
  const std::string first = args.empty() ? std::string() : args.front();
  const bool ssh_host_form = SSHHostForm(args);

  std::string selector = first;
  if (IsVerbWord(env, first)) selector = ssh_host_form ? "ssh" : "";
  std::string user = line.user;
  if (env.selector_user) {
    auto split = env.selector_user(selector, user);
    if (!split.ok()) return Refusal{Line(split.error().Text()), 2};
    selector = split->first;
    user = split->second;
  }

  if (!line.pick_print.empty()) {
    if (!line.sid.empty()) return Refusal{Program() + ": --pick-print runs the picker; it takes no -s\n", 2};
    if (line.view) return Refusal{Program() + ": --pick-print runs the picker; it takes no --view\n", 2};
    if (line.pick_print.front() == '-') return Refusal{Program() + ": --pick-print needs a file path\n", 2};
  }
  if (env.attach_refusal) {
    if (std::string text = env.attach_refusal(selector); !text.empty()) return Refusal{Line(std::move(text)), 2};
  }

  Run run{line, matrix, env, Selection{}, selector};
  run.sel.cfg = cfg;
  run.sel.consumed = ssh_host_form ? 2 : 1;
  run.sel.word = ssh_host_form ? args[1] : first;
  run.sel.user = std::move(user);
  run.sel.route = route::SelectedRoute();

  std::optional<Refusal> refusal;
  if (!line.ssh_host.empty()) {
    refusal = run.ViaSSHFlag();
  } else if (selector == kLocalRoute) {
    refusal = run.ViaLocal();
  } else if (selector == "ssh") {
    refusal = run.ViaSSHVerb();
  } else {
    run.ViaBareOrSelector();
  }
  if (!refusal) refusal = run.RefuseBadSelection();
  if (refusal) return *std::move(refusal);
  return std::move(run.sel);
}

ChooserInputs ChooserInputsFor(const CommandLine& line, const Selection& selection, bool stdin_is_terminal,
                               const SelectEnv& env) {
  const std::string first = line.args.empty() ? std::string() : line.args.front();
  const bool verb = IsVerbWord(env, first) && !SSHHostForm(line.args);
  ChooserInputs in;
  in.open_picker = selection.pick || (stdin_is_terminal && line.sid.empty() && !selection.named && !verb);
  if (in.open_picker) {
    in.ssh_hosts = CurrentSSHHosts();
    in.local_present = LocalRoutePresent(selection.cfg);
  }
  return in;
}

}  // namespace vantel::box_select
