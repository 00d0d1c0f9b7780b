#include "cli/verbs/sessions_io/sessions_args.h"

#include <string>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/routes/agent_target/box_target.h"

namespace vantel::verbs::sessions_io {

std::string SessionsArgs::String(std::string_view flag) const {
  const base::Flag* f = fs ? fs->Lookup(flag) : nullptr;
  return f != nullptr ? f->value->String() : std::string();
}

bool SessionsArgs::Bool(std::string_view flag) const { return String(flag) == "true"; }

int SessionsArgs::FailAddress(const base::Error& err, std::string_view message) {
  stop = true;
  code = verb_kit::AddressFail(*node, fs.get(), err, message);
  return code;
}

int SessionsArgs::Fail(std::string_view message) {
  stop = true;
  code = UsageFailMessage(*node, fs.get(), message);
  return code;
}

SessionsArgs ParseSessionsArgs(std::string_view word, const std::vector<std::string>& args) {
  SessionsArgs a;
  a.node = &verb_kit::HelpNode({"sessions", word});
  a.fs = VerbFlagSetOrEmpty(*a.node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(*a.node, *a.fs, verb_kit::HoistFlags(*a.fs, args));
  if (parsed.stop) {
    a.stop = true;
    a.code = parsed.code;
    return a;
  }
  a.positional = a.fs->Args();
  a.ssh = a.String("ssh");
  a.quillane = a.Bool("quillane");
  if (!a.ssh.empty() && a.quillane) {
    a.Fail(base::Sprintf("sessions %s: %v", word, agent_target::kErrSSHWithQuillane));
  }
  return a;
}

}  // namespace vantel::verbs::sessions_io
