#include "cli/verbs/notify/notify_internal.h"

#include "base/format.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/verbs/sessions_io/sessions_args.h"

namespace vantel::verbs::notify {
namespace {

bool LabelByte(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return !first && (c == '.' || c == '-');
}

}  // namespace

std::string FlagText(const base::FlagSet& fs, std::string_view name) { return fs.Lookup(name)->value->String(); }
bool FlagOn(const base::FlagSet& fs, std::string_view name) { return FlagText(fs, name) == "true"; }

RouteLeaf ParseRouteLeaf(const verb_kit::CmdNode& node, base::FlagSet& fs, const std::vector<std::string>& args,
                         std::string_view word) {
  RouteLeaf l;
  if (verb_kit::ParseOutcome p = verb_kit::ParseVerbFlags(node, fs, verb_kit::HoistFlags(fs, args)); p.stop) {
    l.ended = true;
    l.code = p.code;
    return l;
  }
  l.route = sessions_io::RouteFlagValues{.ssh = FlagText(fs, "ssh"), .quillane = FlagOn(fs, "quillane")};
  if (!l.route.ssh.empty() && l.route.quillane) {
    l.ended = true;
    l.code = verb_kit::UsageFail(node, &fs, "notify %s: %v", word, agent_target::kErrSSHWithQuillane);
  }
  return l;
}

bool IsHostLabel(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!LabelByte(text[i], i == 0)) return false;
  }
  return true;
}

void Diagnose(std::string_view word, std::string_view text) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s notify %s: %s\n", verb_kit::ProgramName(), word, display_text::Clean(text)));
}

std::string ChainText(const base::Error& err) {
  return std::string(sessions_io::WithoutProgram(verb_kit::ClassifyChainError(err)));
}

void ForgetLostOutput(const base::Error& err) {
  if (base::Error lost = verb_kit::StdoutFailure(); lost && base::Is(err, lost)) verb_kit::ResetStdoutFailure();
}

int NotifyFail(const verb_kit::CmdNode& node, const base::Error& err) {
  if (base::Error lost = verb_kit::StdoutFailure(); lost && base::Is(err, lost)) {
    verb_kit::ResetStdoutFailure();
    return reach::ReachFail(node, reach::NewLocalRefusal(lost.Text()));
  }
  return reach::ReachFail(node, err);
}

}  // namespace vantel::verbs::notify
