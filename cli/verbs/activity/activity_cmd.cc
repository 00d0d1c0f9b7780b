/*
 * Carries the activity verb from its words to an exit code. PrecheckActivity turns the words into
 * flags and an address, ActivitySession finds the one session they mean, and RunActivity hands
 * that session's table to the tree or JSON writer. The first two stages report an early end
 * through done and code, with any message already written, so a caller must test done before using
 * the other fields.
 */
#include "cli/verbs/activity/activity_cmd.h"

#include <cstdlib>

#include "base/format.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/activity/activity_tree.h"

namespace vantel::verbs::activity {
namespace {

using verb_kit::ProgramName;
using verb_kit::Stderr;

// Needs a.node and a.fs to be set, since the usage text is made from them. It marks the run as
// ended as well as setting the code, so callers can return a right away.
int Fail(ActivityArgs& a, const std::string& message) {
  a.done = true;
  a.code = verb_kit::UsageFailMessage(*a.node, a.fs.get(), message);
  return a.code;
}

// Values are read back as text, so a boolean flag is compared with "true". A flag missing from the
// set reads as empty, which means unset or false.
std::string FlagValue(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr ? f->value->String() : std::string();
}

}  // namespace

ActivityArgs PrecheckActivity(const std::vector<std::string>& args, base::Writer& out) {
  ActivityArgs a;
  a.node = &verb_kit::HelpNode({"activity"});
  a.fs = verb_kit::VerbFlagSetOrEmpty(*a.node);
  // The help words count anywhere, before anything is parsed.
  for (const std::string& w : args) {
    // A help word counts even where a flag's value would stand: `--ssh -h` prints the page. code
    // stays 0.
    if (!verb_kit::IsHelpWord(w)) continue;
    verb_kit::PrintVerbHelp(out, *a.node, a.fs.get());
    a.done = true;
    return a;
  }
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(*a.node, *a.fs, verb_kit::HoistFlags(*a.fs, args));
  if (parsed.stop) {
    a.done = true;
    a.code = parsed.code;
    return a;
  }
  a.ssh = FlagValue(*a.fs, "ssh");
  a.quillane = FlagValue(*a.fs, "quillane") == "true";
  a.json = FlagValue(*a.fs, "json") == "true";
  // Checked before the addresses are counted, so a line with both mistakes reports the flags.
  if (!a.ssh.empty() && a.quillane) {
    Fail(a, base::Sprintf("activity: %v", agent_target::kErrSSHWithQuillane));
    return a;
  }
  const std::vector<std::string> positional = a.fs->Args();
  if (positional.size() > 1) {
    Fail(a, base::Sprintf("activity: takes at most one <addr>, got %d", positional.size()));
    return a;
  }
  if (!positional.empty()) a.address = positional.front();
  return a;
}

std::optional<std::string> OwnActivitySid() {
  const char* sid = std::getenv("VANTEL_SID");
  // A malformed id is treated like an unset one, so the run ends as a usage failure before the
  // daemon is asked.
  if (sid == nullptr || !verb_kit::IsSessionID(sid)) return std::nullopt;
  return std::string(sid);
}

ActivityTarget ActivitySession(const ActivityArgs& a, const sessions_io::SessionsEnv& env) {
  ActivityTarget out;
  // An address wins over VANTEL_SID, which is then not read.
  if (!a.address.empty()) {
    sessions_io::TargetInfo t = sessions_io::ResolveTargetInfo(*a.node, a.fs.get(), "activity", a.address,
                                                               {.ssh = a.ssh, .quillane = a.quillane}, env);
    out.done = t.done;
    out.code = t.code;
    out.info = std::move(t.info);
    return out;
  }
  // Ended is the default from here on; only a matching session clears it, so each failure below
  // has just its code to set.
  out.done = true;
  const std::optional<std::string> sid = OwnActivitySid();
  if (!sid) {
    out.code = verb_kit::UsageFail(*a.node, a.fs.get(), "activity: needs an <addr> outside a %s session",
                                   ProgramName());
    return out;
  }
  const agent_target::Target local = notify_common::LocalNotifyTarget(env.auth, env.cfg);
  base::Result<std::vector<protocol::SessionInfo>> sessions = local.ListSessions();
  if (!sessions.ok()) {
    (void)Stderr().Write(sessions_io::ChainFailureLine(sessions.error()));
    out.code = 1;
    return out;
  }
  for (protocol::SessionInfo& s : *sessions) {
    if (s.sid != *sid) continue;
    out.done = false;
    out.info = std::move(s);
    return out;
  }
  (void)Stderr().Write(base::Sprintf("%s: activity: this session is not listed on the local %s\n", ProgramName(),
                                     build_channel::Names().Daemon));
  // The daemon answered but has no such session: a failed run, not a usage failure.
  out.code = 1;
  return out;
}

// env.cfg must be set for the tree form, which dereferences it to name gateways.
int RunActivity(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  base::Writer& out = env.out != nullptr ? *env.out : verb_kit::Stdout();
  ActivityArgs a = PrecheckActivity(args, out);
  if (a.done) return a.code;
  ActivityTarget t = ActivitySession(a, env);
  if (t.done) return t.code;
  // A lost line is a failed run, whichever form was asked for.
  const base::Error err = a.json ? WriteActivityJSON(out, t.info.activity)
                                 : WriteActivityTree(out, t.info.activity, *env.cfg);
  // A true err means the write or encoding failed.
  return err ? sessions_io::OutputFailure(out, err) : 0;
}

}  // namespace vantel::verbs::activity
