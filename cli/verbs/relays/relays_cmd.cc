#include "cli/verbs/relays/relays_cmd.h"

#include <unistd.h>

#include <cstdlib>

#include "base/format.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/boxes/relays_view/relays_screen.h"
#include "cli/internal/boxes/relays_view/relays_table.h"

namespace vantel::verbs::relays {
namespace {

// One line of the verb's output, "<program>: " first; texts from the relay
// tool in it are made safe to print.
void Line(base::Writer& out, std::string_view text) {
  (void)out.Write(std::string(verb_kit::ProgramName()) + ": " + display_text::Clean(text) + "\n");
}

// A failure's line: on standard error, so a script reading the table from
// standard output never takes it for one.
void Fail(std::string_view text) { Line(verb_kit::Stderr(), text); }

void Table(base::Writer& out, relay_select::Selector& selector) { relays_view::RenderRelaysTable(out, selector.cliSnapshot()); }

std::vector<std::string> After(const std::vector<std::string>& words) {
  return words.size() <= 1 ? std::vector<std::string>() : std::vector<std::string>(words.begin() + 1, words.end());
}

// A failed edit's line, else the table.
int RenderRelaysEdit(relay_select::Selector& selector, base::Writer& out, const base::Error& err) {
  if (err) {
    Fail(err.Text());
    return 1;
  }
  Table(out, selector);
  return 0;
}

int DispatchRelaysGateway(relay_select::Selector& selector, const std::vector<std::string>& rest, base::Writer& out) {
  const std::string active = selector.gateway();
  if (rest.empty()) {
    std::string text = "gateway " + display_text::Clean(active) + "\n";
    for (const std::string& id : selector.gateways()) text += (id == active ? "* " : "  ") + display_text::Clean(id) + "\n";
    (void)out.Write(text);
    return 0;
  }
  const std::string& want = rest.front();
  if (want == active) {
    Table(out, selector);
    return 0;
  }
  auto [switched, warning] = selector.switchGateway(want);
  if (!switched) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: unknown gateway %q (try `%s relays gateway`)\n",
                                                 verb_kit::ProgramName(), want, verb_kit::ProgramName()));
    return 1;
  }
  if (warning) Fail("warning: " + warning.Text());
  // The switch holds in this process either way; a one-shot verb's switch
  // lives only in the file, so a failed save is this run's failure.
  base::Error saved = box_select::PersistLastSelection(want, "");
  (void)out.Write(display_text::Clean(selector.probeNow()) + "\n");
  Table(out, selector);
  if (saved) {
    Fail(saved.Text());
    return 1;
  }
  return 0;
}

}  // namespace

Precheck RelaysPrecheck(const std::vector<std::string>& words, base::Writer& out) {
  if (words.empty()) return {};
  const std::string& first = words.front();
  const std::vector<std::string> rest = After(words);
  const int n = static_cast<int>(rest.size());
  const bool help = std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return verb_kit::IsHelpWord(w); });
  if (first == "gw" || first == "gateway") {
    const verb_kit::CmdNode& node = verb_kit::HelpNode({"relays", "gateway"});
    if (help) return {true, verb_kit::PrintVerbPage(out, node)};
    if (n > 1)
      return {true, verb_kit::UsageFail(node, nullptr, "relays gateway: takes at most one <id>, got %d arguments", n)};
    return {};
  }
  if (first == "use" || first == "skip") {
    const verb_kit::CmdNode& node = verb_kit::HelpNode({"relays", first});
    if (help) return {true, verb_kit::PrintVerbPage(out, node)};
    if (n != 1) {
      return {true,
              verb_kit::UsageFail(node, nullptr, "relays %s: takes exactly one <id>, got %d arguments", first, n)};
    }
    return {};
  }
  if (first == "prio" || first == "priority") {
    const verb_kit::CmdNode& node = verb_kit::HelpNode({"relays", "priority"});
    if (help) return {true, verb_kit::PrintVerbPage(out, node)};
    if (n == 0) return {true, verb_kit::UsageFail(node, nullptr, "relays priority: at least one <id> is required")};
    return {};
  }
  if (first == "auto" || first == "list" || first == "probe") {
    if (n > 0) return {true, verb_kit::StrayArgsFail(verb_kit::HelpNode({"relays", first}), nullptr, rest)};
    return {};
  }
  return {true, verb_kit::UsageFail(verb_kit::HelpNode({"relays"}), nullptr, "relays: unknown subcommand %q", first)};
}

int DispatchRelays(const std::shared_ptr<relay_select::Selector>& selector, const std::vector<std::string>& words,
                   base::Writer& out) {
  if (Precheck p = RelaysPrecheck(words, out); p.stop) return p.code;
  relay_select::Selector& sel = *selector;
  const std::string word = words.empty() ? std::string() : words.front();
  const std::vector<std::string> rest = After(words);
  if (word.empty()) {
    if (::isatty(STDIN_FILENO) == 1) return relays_view::RunRelaysREPL(selector);
    Table(out, sel);
    return 0;
  }
  if (word == "list") {
    Table(out, sel);
    return 0;
  }
  if (word == "probe" || word == "auto") {
    if (word == "auto") sel.clearPin();
    (void)out.Write(display_text::Clean(sel.probeNow()) + "\n");
    Table(out, sel);
    return 0;
  }
  if (word == "use") return RenderRelaysEdit(sel, out, sel.pinRelay(rest.front()));
  if (word == "skip") return RenderRelaysEdit(sel, out, sel.skipRelay(rest.front()));
  if (word == "prio" || word == "priority") return RenderRelaysEdit(sel, out, sel.setOrder(rest));
  return DispatchRelaysGateway(sel, rest, out);  // gw, gateway: the precheck let nothing else through
}

int RunRelays(const std::string& socket, const std::string& tool, bool autostart, const std::vector<std::string>& words,
              const client_config::Config& cfg, base::Writer& out) {
  if (Precheck p = RelaysPrecheck(words, out); p.stop) return p.code;
  const std::string gateway = box_select::CurrentGatewayFP(tool, cfg);
  std::shared_ptr<route::Route> route = box_select::DiagnosticRoute(gateway, cfg);
  if (route == nullptr || !route->HasRelay()) {
    Fail("no relays on this route — the local link has none");
    return 1;
  }
  if (base::Error err = ensure::Socket(socket, tool, autostart)) {
    Fail(err.Text());
    return 1;
  }
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector) {
    selector = relay_select::InitRelaySelector(socket);
    (void)relay_select::PrintSelectorInit(selector, verb_kit::Stderr());
    if (selector) relay_select::Install(selector);
  }
  if (selector) return DispatchRelays(selector, words, out);
  if (std::string note = quillane_matrix::MatrixSchemaNote(); !note.empty()) {
    Fail(note);
  } else {
    (void)verb_kit::Stderr().Write(std::string(relays_view::kNoRelaysLine) + "\n");
  }
  return 1;
}

int RunRelaysVerb(const std::vector<std::string>& words, const std::string& socket_flag, base::Writer& out) {
  client_config::Config cfg;
  if (base::Error err = verb_kit::LoadVerbConfig(cfg)) {
    if (Precheck p = RelaysPrecheck(words, out); p.stop) return p.code;
    (void)verb_kit::Stderr().Write(base::Sprintf("%s relays: read config: %v\n", verb_kit::ProgramName(), err));
    return 1;
  }
  const char* env = std::getenv(std::string(client_config::kTransportSocketEnv).c_str());
  const std::string socket =
      client_config::ResolveSocket(socket_flag, env != nullptr ? env : "", cfg.Socket, cfg.Transport);
  return RunRelays(socket, cfg.ResolvedQuillaneBinFor(socket), cfg.AutostartEnabled(), words, cfg, out);
}

}  // namespace vantel::verbs::relays
