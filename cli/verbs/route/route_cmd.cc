#include "cli/verbs/route/route_cmd.h"

#include <algorithm>
#include <map>
#include <thread>

#include "base/env_period.h"
#include "base/format.h"
#include "base/timefmt.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route_requests/route_requests.h"
#include "cli/internal/routes/transport_target/transport_target.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/sessions_io/route_flags.h"

namespace vantel::verbs::route {

namespace {

using client_config::BoxPref;
using client_config::Config;
using transport_spool::Client;
using transport_spool::Request;
using transport_spool::Spool;
using transport_target::Kind;

// The usage names the program as this channel spells it.
std::string Usage() {
  return "usage — " + std::string(verb_kit::ProgramName()) +
         " route ssh <host> | relay [<id|face>] | local | auto | list [--this] [--box <name>]";
}

void Say(base::Writer& out, std::string_view line) {
  (void)out.Write(std::string(verb_kit::ProgramName()) + " route: " + std::string(line) + "\n");
}

// The words after the flags: list, or a route's kind and argument.
struct Shell {
  bool list = false;
  Kind kind = Kind::kNone;
  std::string arg;
};

base::Result<Shell> ShellTransportRequest(const std::vector<std::string>& words) {
  if (!words.empty() && words.front() == "list") {
    if (words.size() != 1) return base::MakeError(Usage());
    return Shell{.list = true};
  }
  base::Result<transport_target::Words> w = transport_target::ParseTransportWords(words);
  if (!w.ok() || w->kind == Kind::kNone) return base::MakeError(Usage());
  return Shell{.kind = w->kind, .arg = w->arg};
}

// A --box word that names no box: a usage fault, as for every verb that
// takes one.
const base::Error& kErrNoSuchBox = base::Sentinel("no such box");
int BoxFailCode(const base::Error& err) { return base::Is(err, kErrNoSuchBox) ? 2 : 1; }
// A box choice that names nothing is refused as every verb refuses one, on
// standard error; the box's own refusals are the verb's answer.
base::Writer& BoxFailStream(const base::Error& err, base::Writer& out) {
  return base::Is(err, kErrNoSuchBox) ? verb_kit::Stderr() : out;
}

base::Result<const BoxPref*> LastOrNamedBox(const std::string& name, const Config& cfg) {
  if (!name.empty()) {
    if (const BoxPref* b = sessions_io::BoxNamed(name, cfg)) return b;
    return base::Errorf("%w %q", kErrNoSuchBox, name);
  }
  if (const BoxPref* b = cfg.BoxFor(cfg.LastGateway)) return b;
  return base::MakeError("no box named and no last gateway — pass --box <name>");
}

base::Result<const BoxPref*> ShellBox(Kind kind, const std::string& arg, const std::string& box_name,
                                      const Config& cfg) {
  if (kind == Kind::kSSH) {
    if (const BoxPref* b = cfg.BoxFor(arg)) return b;
    return base::Errorf("no box has the ssh host %q", arg);
  }
  return LastOrNamedBox(box_name, cfg);
}

base::Result<Request> ShellRequestFor(const BoxPref& box, Kind kind, const std::string& arg, const std::string& to,
                                      const Config& cfg) {
  Request r;
  r.to = to;
  r.box.instances = cfg.BoxInstances(box);
  if (r.box.instances.empty()) {
    return base::Errorf("box %s has no recorded %s instance id", box.DisplayName(), build_channel::Names().Daemon);
  }
  r.box.gateway = box.GatewayFP;
  switch (kind) {
    case Kind::kSSH:
      r.verb = "ssh";
      r.alias = arg;
      r.hostname = route_requests::OwnSSHHostName(arg);
      break;
    case Kind::kRelay:
      r.verb = "relay";
      r.ref = arg;
      break;
    case Kind::kLocal:
      r.verb = "local";
      break;
    default:
      r.verb = "auto";
      break;
  }
  return r;
}

bool SharesInstance(const std::vector<std::string>& listed, const std::vector<std::string>& wanted) {
  for (const std::string& id : listed) {
    if (!id.empty() && std::find(wanted.begin(), wanted.end(), id) != wanted.end()) return true;
  }
  return false;
}

std::string KeyOf(const std::string& account, int64_t pid) { return base::Sprintf("%s/%d", account, pid); }

std::vector<Client> ExpectedReceivers(Spool& spool, const std::vector<std::string>& peers, const Request& r) {
  std::vector<Client> out;
  for (Client& c : spool.Clients(peers, true)) {
    if (!r.to.empty() && c.account != r.to) continue;
    if (SharesInstance(c.instances, r.box.instances)) out.push_back(std::move(c));
  }
  return out;
}

int ReportShellResults(base::Writer& out, Spool& spool, const std::vector<std::string>& peers,
                       const std::vector<Client>& expected, const Request& r, const Waits& waits) {
  if (expected.empty()) {
    Say(out, "no clients attached to this box");
    return 1;
  }
  std::map<std::string, transport_spool::Result> got;
  const base::Time deadline = base::Time::Now().Add(base::PeriodFromEnv(kAnswerWaitEnv, waits.answers));
  for (;;) {
    for (transport_spool::Result& res : spool.Results(r.id, peers)) got[KeyOf(res.account, res.pid)] = std::move(res);
    // Only the clients expected count: an answer from another one (a client
    // that attached meanwhile) does not end the wait.
    const bool all = std::all_of(expected.begin(), expected.end(),
                                 [&](const Client& c) { return got.count(KeyOf(c.account, c.pid)) > 0; });
    if (all || !base::Time::Now().Before(deadline)) break;
    std::this_thread::sleep_for(waits.poll);
  }
  bool switched = false;
  std::string text;
  for (const Client& c : expected) {
    auto it = got.find(KeyOf(c.account, c.pid));
    if (it == got.end()) {
      text += base::Sprintf("%s %s: no answer\n", display_text::Clean(c.account), display_text::Clean(c.session));
      continue;
    }
    const transport_spool::Result& res = it->second;
    if (res.outcome == "switched") {
      switched = true;
      text += base::Sprintf("%s %s: switched to %s\n", display_text::Clean(res.account),
                            display_text::Clean(res.session), display_text::Clean(res.route));
    } else {
      text += base::Sprintf("%s %s: refused — %s\n", display_text::Clean(res.account),
                            display_text::Clean(res.session), display_text::Clean(res.cause));
    }
  }
  (void)out.Write(text);
  return switched ? 0 : 1;
}

int SendShellTransport(base::Writer& out, Spool& spool, const Shell& sh, const std::string& box_name, bool this_only,
                       const Config& cfg, const Waits& waits) {
  base::Result<const BoxPref*> box = ShellBox(sh.kind, sh.arg, box_name, cfg);
  if (!box.ok()) {
    Say(BoxFailStream(box.error(), out), box.error().Text());
    return BoxFailCode(box.error());
  }
  const std::string to = this_only ? spool.self.account : "";
  base::Result<Request> request = ShellRequestFor(**box, sh.kind, sh.arg, to, cfg);
  if (!request.ok()) {
    Say(out, request.error().Text());
    return 1;
  }
  const std::vector<std::string> peers = route_requests::UsePeers(spool, cfg);
  const std::vector<Client> expected = ExpectedReceivers(spool, peers, *request);
  if (base::Error err = spool.WriteRequest(*request)) {
    Say(out, err.Text());
    return 1;
  }
  return ReportShellResults(out, spool, peers, expected, *request, waits);
}

int ListTransportClients(base::Writer& out, Spool& spool, const std::string& box_name, bool this_only,
                         const Config& cfg) {
  const std::vector<std::string> peers = route_requests::UsePeers(spool, cfg);
  std::vector<std::string> filter;
  bool filtered = false;
  base::Result<const BoxPref*> box = LastOrNamedBox(box_name, cfg);
  if (!box.ok() && !box_name.empty()) {
    Say(BoxFailStream(box.error(), out), box.error().Text());
    return BoxFailCode(box.error());
  }
  if (box.ok()) {
    filter = cfg.BoxInstances(**box);
    filtered = true;
  }
  std::string text;
  for (const Client& c : spool.Clients(this_only ? std::vector<std::string>{} : peers, true)) {
    if (this_only && c.account != spool.self.account) continue;
    if (filtered && !SharesInstance(c.instances, filter)) continue;
    text += route_requests::ClientLine(c) + "\n";
  }
  if (text.empty()) text = "no clients on this box\n";
  (void)out.Write(text);
  return 0;
}

}  // namespace

int RunRoute(const std::vector<std::string>& words, base::Writer& out, const Waits& waits) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"route"});
  for (const std::string& w : words) {
    if (verb_kit::IsHelpWord(w)) return verb_kit::PrintVerbPage(out, node);
  }
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, words));
  if (parsed.stop) return parsed.code;
  const std::vector<std::string>& rest = fs->Args();
  if (rest.empty()) return verb_kit::UsageFail(node, fs.get(), "route: missing verb");
  base::Result<Shell> sh = ShellTransportRequest(rest);
  if (!sh.ok()) return verb_kit::UsageFail(node, fs.get(), "route: %v", sh.error());
  const base::Flag* this_flag = fs->Lookup("this");
  const base::Flag* box_flag = fs->Lookup("box");
  const bool this_only = this_flag && this_flag->value->String() == "true";
  const std::string box_name = box_flag ? box_flag->value->String() : "";

  Config cfg;
  if (base::Error err = verb_kit::LoadVerbConfig(cfg)) {
    (void)out.Write(base::Sprintf("%s route: read config: %v\n", verb_kit::ProgramName(), err));
    return 1;
  }
  std::shared_ptr<Spool> spool = route_requests::NewSpool();
  if (!spool) {
    Say(out, "cannot resolve this account");
    return 1;
  }
  if (sh->list) return ListTransportClients(out, *spool, box_name, this_only, cfg);
  return SendShellTransport(out, *spool, *sh, box_name, this_only, cfg, waits);
}

}  // namespace vantel::verbs::route
