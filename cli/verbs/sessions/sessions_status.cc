#include "cli/verbs/sessions/sessions_status.h"

#include <memory>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/sessions/sessions_json/session_status.h"

namespace vantel::verbs::sessions {
namespace {

const verb_kit::CmdNode& StatusNode() { return verb_kit::HelpNode({"sessions", "status"}); }

}  // namespace

sessions_io::SubPrecheck ParseSessionsStatus(const std::vector<std::string>& args, SessionsStatusArgs* parsed) {
  const verb_kit::CmdNode& node = StatusNode();
  // A help word anywhere, even after the address, is a help request.
  for (const std::string& a : args) {
    if (verb_kit::IsHelpWord(a)) return {true, PrintVerbPage(verb_kit::Stdout(), node)};
  }
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome r = ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (r.stop) return {true, r.code};
  SessionsStatusArgs v;
  if (const base::Flag* f = fs->Lookup("ssh")) v.route.ssh = f->value->String();
  if (const base::Flag* f = fs->Lookup("quillane")) v.route.quillane = f->value->String() == "true";
  if (const base::Flag* f = fs->Lookup("json")) v.json = f->value->String() == "true";
  if (!v.route.ssh.empty() && v.route.quillane) {
    return {true, UsageFail(node, fs.get(), "sessions status: --ssh and --quillane are mutually exclusive")};
  }
  if (fs->NArg() != 1) {
    return {true, UsageFail(node, fs.get(), "sessions status: takes exactly one <addr>, got %d", fs->NArg())};
  }
  v.address = fs->Arg(0);
  if (parsed != nullptr) *parsed = std::move(v);
  return {};
}

sessions_io::SubPrecheck PrecheckSessionsStatus(const std::vector<std::string>& args) {
  return ParseSessionsStatus(args, nullptr);
}

int RunSessionsStatus(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  SessionsStatusArgs a;
  if (sessions_io::SubPrecheck p = ParseSessionsStatus(args, &a); p.done) return p.code;
  const verb_kit::CmdNode& node = StatusNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  sessions_io::TargetInfo t = ResolveTargetInfo(node, fs.get(), "status", a.address, a.route, env);
  if (t.done) return t.code;
  if (base::Error err = sessions_json::WriteSessionStatus(*env.out, a.json, t.info))
    return sessions_io::OutputFailure(*env.out, err);
  return 0;
}

}  // namespace vantel::verbs::sessions
