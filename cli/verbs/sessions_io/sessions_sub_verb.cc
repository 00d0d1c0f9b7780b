#include "cli/verbs/sessions_io/sessions_sub_verb.h"

#include <utility>

#include "base/format.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::verbs::sessions_io {

using verb_kit::ProgramName;
using verb_kit::Stderr;

bool ReportSessionNotFound(std::string_view verb, std::string_view address, const base::Error& err) {
  const addr::ResolveError* re = base::As<addr::ResolveError>(err);
  if (re == nullptr || re->Part != "session" || !base::Is(re->Err, addr::kErrUnknown)) return false;
  (void)Stderr().Write(base::Sprintf("%s: %s: no such session %s\n", ProgramName(), verb, display_text::Clean(address)));
  return true;
}

bool ReportNoSuchSession(std::string_view word, std::string_view address, const base::Error& err) {
  return ReportSessionNotFound("sessions " + std::string(word), address, err);
}

namespace {

// The verb as its diagnoses name it: a verb of its own (activity, notify
// list) by its own words, a sessions sub-verb under "sessions".
std::string SpokenVerb(const verb_kit::CmdNode& node, std::string_view word) {
  if (verb_kit::RelativePath(node) == word) return std::string(word);
  return "sessions " + std::string(word);
}

}  // namespace

TargetInfo MatchTargetInfo(const verb_kit::CmdNode& node, const base::FlagSet* fs, std::string_view word,
                           std::string_view address, agent_target::Target target) {
  TargetInfo out;
  const std::string spoken = SpokenVerb(node, word);
  base::Result<protocol::SessionInfo> info = target.MatchSessionInfo();
  out.target = std::move(target);
  if (info.ok()) {
    out.info = std::move(*info);
    return out;
  }
  out.done = true;
  if (ReportSessionNotFound(spoken, address, info.error())) {
    out.code = 1;
    return out;
  }
  if (base::As<addr::ResolveError>(info.error()) != nullptr) {
    out.code = verb_kit::AddressFail(node, fs, info.error(), base::Sprintf("%s: %v", spoken, info.error()));
    return out;
  }
  (void)Stderr().Write(ChainFailureLine(info.error()));
  out.code = 1;
  return out;
}

TargetInfo ResolveTargetInfo(const verb_kit::CmdNode& node, const base::FlagSet* fs, std::string_view word,
                             std::string_view address, const RouteFlagValues& route, const SessionsEnv& env) {
  TargetInfo out;
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(address, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) {
    out.done = true;
    out.code = verb_kit::AddressFail(node, fs, rs.error(), base::Sprintf("%s: %v", SpokenVerb(node, word), rs.error()));
    return out;
  }
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, route.quillane, env.cfg, env.auth, env.socket_flag, route.ssh, Stderr(), &refused);
  if (!target) {
    out.done = true;
    out.code = refused;
    return out;
  }
  return MatchTargetInfo(node, fs, word, address, std::move(*target));
}

int OutputFailure(const base::Writer& out, const base::Error& err) {
  if (&out == &verb_kit::Stdout() && verb_kit::StdoutFailure()) return 1;
  (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), display_text::CleanLines(err.Text())));
  return 1;
}

std::string ChainFailureLine(const base::Error& err) {
  std::string line = verb_kit::ClassifyChainError(err);
  const std::string prog = std::string(ProgramName()) + ": ";
  if (line.compare(0, prog.size(), prog) == 0) line.erase(0, prog.size());
  return prog + display_text::CleanLines(line) + "\n";
}

int VerbMatchFailure(std::string_view verb, SessionsArgs& a, std::string_view address, const base::Error& err) {
  if (ReportNoSuchSession(verb, address, err)) return 1;
  if (base::As<addr::ResolveError>(err) != nullptr) return a.FailAddress(err, base::Sprintf("sessions %s: %v", verb, err));
  const std::string line = verb_kit::ClassifyChainError(err);
  (void)Stderr().Write(base::Sprintf("%s: sessions %s: %s\n", ProgramName(), verb,
                                  display_text::CleanLines(WithoutProgram(line))));
  return 1;
}

}  // namespace vantel::verbs::sessions_io
