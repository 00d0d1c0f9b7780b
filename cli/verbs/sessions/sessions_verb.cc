#include "cli/verbs/sessions/sessions_verb.h"

#include <utility>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_prefix_refusal.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/sessions/sessions_list.h"
#include "cli/verbs/sessions_io/sessions_take.h"
#include "cli/verbs/sessions_upload/sessions_upload.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::verbs::sessions {
using verb_kit::CmdNode;

namespace {

const CmdNode& SessionsNode() { return verb_kit::HelpNode({"sessions"}); }

bool IsFlagWord(std::string_view w) { return w.size() > 1 && w.front() == '-'; }

bool FlagOn(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value->String() == "true";
}

// The first word that is not a flag, or null.
const std::string* FirstNonFlag(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (!w.empty() && w.front() == '-') continue;
    return &w;
  }
  return nullptr;
}

// `sessions <prefix>`: the words hold a listing prefix rather than a
// sub-verb.
bool IsListingByPrefix(const std::vector<std::string>& words) {
  const std::string* first = FirstNonFlag(words);
  return first != nullptr && !IsSessionsSubVerb(*first);
}

std::string RelayToolFor(const client_config::Config& cfg) {
  return cfg.ResolvedQuillaneBinFor(agent_target::ResolvedSocket("", cfg));
}

}  // namespace

sessions_io::SessionsEnv SessionsEnvOf(const verb_kit::VerbCall& call) {
  sessions_io::SessionsEnv env;
  env.transport_socket = call.deps->socket;
  if (call.deps->config) env.relay_tool = call.deps->config->ResolvedQuillaneBinFor(call.deps->socket);
  env.socket_flag = call.socket_flag;
  env.auth = route::AuthState{
      .user = call.deps->auth.user, .signers = call.deps->auth.signers, .origin = call.deps->auth.origin};
  env.cfg = call.deps->config;
  env.out = call.out;
  return env;
}

const std::vector<SessionsSubVerb>& SessionsSubVerbs() {
  static const std::vector<SessionsSubVerb> table = {
      {"new", PrecheckSessionsNew, RunSessionsNew},
      {"send", sessions_io::PrecheckSessionsSend, sessions_io::RunSessionsSend},
      {"stop", PrecheckSessionsStop, RunSessionsStop},
      {"take", sessions_io::PrecheckSessionsTake, sessions_io::RunSessionsTake},
      {"chat", sessions_io::PrecheckSessionsChat, sessions_io::RunSessionsChat},
      {"read", sessions_io::PrecheckSessionsRead, sessions_io::RunSessionsRead},
      {"drops", PrecheckSessionsDropsRow, RunSessionsDropsRow},
      {"purge", PrecheckSessionsPurge, RunSessionsPurge},
      {"takes", sessions_io::PrecheckSessionsTakes, sessions_io::RunSessionsTakes},
      {"attach", sessions_io::PrecheckSessionsAttach, sessions_io::RunSessionsAttach},
      {"status", PrecheckSessionsStatus, RunSessionsStatus},
      {"upload", verbs::sessions_upload::PrecheckSessionsUpload, verbs::sessions_upload::RunSessionsUpload},
      {"rename", PrecheckSessionsRename, RunSessionsRename},
      {"screen", sessions_io::PrecheckSessionsScreen, sessions_io::RunSessionsScreen},
      {"signal", sessions_io::PrecheckSessionsSignal, sessions_io::RunSessionsSignal},
      {"deliver", PrecheckSessionsDeliver, RunSessionsDeliver},
      {"harness", PrecheckSessionsHarness, RunSessionsHarness},
      {"release", sessions_io::PrecheckSessionsRelease, sessions_io::RunSessionsRelease},
  };
  return table;
}

const SessionsSubVerb* FindSessionsSubVerb(std::string_view word) {
  for (const SessionsSubVerb& v : SessionsSubVerbs()) {
    if (v.word == word) return &v;
  }
  return nullptr;
}

bool IsSessionsSubVerb(std::string_view word) { return FindSessionsSubVerb(word) != nullptr; }

sessions_io::SubPrecheck GenericSessionsPrecheck(std::string_view word, const std::vector<std::string>& args) {
  const CmdNode& node = verb_kit::HelpNode({"sessions", word});
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome r = ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  return {r.stop, r.code};
}

std::vector<std::string> HoistSessionsArgs(const std::vector<std::string>& args) {
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      flags.push_back("--");
      flags.insert(flags.end(), positional.begin(), positional.end());
      flags.insert(flags.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return flags;
    }
    (IsFlagWord(args[i]) ? flags : positional).push_back(args[i]);
  }
  flags.insert(flags.end(), positional.begin(), positional.end());
  return flags;
}

SessionsPrecheckResult SessionsPrecheck(const std::vector<std::string>& args) {
  SessionsPrecheckResult out;
  if (!args.empty()) {
    if (const SessionsSubVerb* v = FindSessionsSubVerb(args.front())) {
      std::vector<std::string> rest(args.begin() + 1, args.end());
      sessions_io::SubPrecheck p = v->precheck != nullptr ? v->precheck(rest) : GenericSessionsPrecheck(v->word, rest);
      out.done = p.done;
      out.code = p.code;
      return out;
    }
  }
  const CmdNode& node = SessionsNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, HoistSessionsArgs(args));
  auto fail = [&](int code) {
    out.done = true;
    out.code = code;
    return out;
  };
  if (parsed.stop) return fail(parsed.code);
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() > 1) return fail(StrayArgsFail(node, fs.get(), std::vector<std::string>(pos.begin() + 1, pos.end())));
  SessionsFlags& f = out.flags;
  f.watch = FlagOn(*fs, "watch");
  f.json = FlagOn(*fs, "json");
  f.rows = FlagOn(*fs, "rows");
  f.agent = FlagOn(*fs, "agent");
  f.color = FlagOn(*fs, "color");
  if (f.watch && f.json) return fail(UsageFail(node, fs.get(), "sessions: --watch and --json are exclusive"));
  if (f.rows && pos.empty()) return fail(UsageFail(node, fs.get(), "sessions: --rows needs a <user>@<box>"));
  if (f.rows && f.watch) return fail(UsageFail(node, fs.get(), "sessions: --rows and --watch are exclusive"));
  if (f.agent && !f.rows) return fail(UsageFail(node, fs.get(), "sessions: --agent needs --rows"));
  if (f.color && !f.rows) return fail(UsageFail(node, fs.get(), "sessions: --color needs --rows"));
  if (pos.size() == 1) {
    if (pos.front().empty()) return fail(UsageFail(node, fs.get(), "sessions: empty address prefix"));
    if (base::Result<addr::Parsed> p = addr::ParsePrefix(pos.front()); !p.ok()) {
      return fail(UsageFail(node, fs.get(), "sessions: %v", p.error()));
    }
    f.prefix = pos.front();
    f.by_prefix = true;
  }
  return out;
}

int RunSessions(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  if (!args.empty()) {
    if (const SessionsSubVerb* v = FindSessionsSubVerb(args.front())) {
      std::vector<std::string> rest(args.begin() + 1, args.end());
      return v->run(rest, env);
    }
  }
  SessionsPrecheckResult pre = SessionsPrecheck(args);
  if (pre.done) return pre.code;
  if (pre.flags.by_prefix) return RunSessionsByGateway(pre.flags, env);
  return SessionsListSelected(pre.flags, env);
}

std::string ExplainListingPrefix(std::string_view prefix, const base::Error& err) {
  const addr::ResolveError* re = base::As<addr::ResolveError>(err);
  if (re != nullptr && re->Part == "gateway" && base::Is(err, addr::kErrUnknown) &&
      prefix.find('@') == std::string_view::npos && prefix.find('#') == std::string_view::npos) {
    return base::Sprintf("unknown subcommand or gateway %q", prefix);
  }
  return err.Text();
}

std::optional<addr::Resolved> ResolveListingPrefix(std::string_view prefix, const std::string& relay_tool,
                                                   const client_config::Config& cfg) {
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(prefix, true, relay_tool, cfg);
  if (rs.ok()) return *rs;
  const CmdNode& node = SessionsNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  (void)UsageFail(node, fs.get(), "sessions: %s", ExplainListingPrefix(prefix, rs.error()));
  return std::nullopt;
}

std::optional<int> RefuseUnresolvableSessionsPrefix(std::string_view verb, const std::vector<std::string>& words,
                                                    const client_config::Config& cfg) {
  if (verb != "sessions" || !IsListingByPrefix(words)) return std::nullopt;
  SessionsPrecheckResult pre = SessionsPrecheck(words);
  if (pre.done) return pre.code;
  if (!pre.flags.by_prefix) return std::nullopt;
  if (!ResolveListingPrefix(pre.flags.prefix, RelayToolFor(cfg), cfg)) return 2;
  return std::nullopt;
}

void InstallSessionsSteps() { verb_kit::RefuseSessionsPrefixStep() = RefuseUnresolvableSessionsPrefix; }

SubVerbAddress SessionsSubVerbAddress(std::string_view word, const std::vector<std::string>& args) {
  if (word == "drops" || !IsSessionsSubVerb(word)) return {};
  const CmdNode& node = verb_kit::HelpNode({"sessions", word});
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  std::string quiet;
  fs->SetOutput(&quiet);
  if (fs->Parse(verb_kit::HoistFlags(*fs, args))) return {};
  if (word == "new") {
    if (const base::Flag* like = fs->Lookup("like"); like != nullptr && !like->value->String().empty()) {
      return {like->value->String(), false};
    }
    return {fs->Arg(0), true};
  }
  return {fs->Arg(0), false};
}

bool SessionsNeedNoSelectedUser(const std::vector<std::string>& words) {
  if (IsListingByPrefix(words)) return true;
  if (words.empty() || !IsSessionsSubVerb(words.front())) return false;
  SubVerbAddress a =
      SessionsSubVerbAddress(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  if (a.address.empty()) return false;
  base::Result<addr::Parsed> p = a.prefix ? addr::ParsePrefix(a.address) : addr::Parse(a.address);
  // A named gateway is reached by the verb itself, with that gateway's user.
  return p.ok() && (!p->User.empty() || !p->Gateway.empty());
}

}  // namespace vantel::verbs::sessions
