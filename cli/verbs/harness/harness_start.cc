#include "cli/verbs/harness/harness_start.h"

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/reach/reach_json.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "core/protocol/device.h"
#include "core/protocol/harness_host.h"
#include "core/protocol/harness_ref.h"

namespace vantel::verbs::harness {
namespace {

constexpr uint16_t kDefaultCols = 120;
constexpr uint16_t kDefaultRows = 40;

// The texts of a daemon that cannot start this harness in the Vudo domain.
bool IsVudoFallbackText(std::string_view text) {
  return text == sessions::kVudoUnsupported || text == sessions::NoVudoHostText();
}

// The failure of a Vudo start that was asked for outright.
base::Error VudoRefusal(const std::string& text) {
  if (text != sessions::NoVudoHostText()) return NewHintError(text);
  const std::string daemon(build_channel::Names().Daemon);
  return NewHintError(text + " — log into that user's desktop (or log in again if " + daemon +
                      " was installed since) and retry");
}

std::string RefText(std::string_view ref) { return ref.empty() ? std::string(kDash) : display_text::Clean(ref); }

protocol::HarnessStartRequest ACPStartRequestFor(const std::string& ref, const std::string& cwd,
                                                 const std::string& agent,
                                                 const std::function<std::string(const std::string&)>& getenv) {
  protocol::HarnessStartRequest req;
  req.harness = ref;
  req.cwd = cwd;
  req.lang = getenv("LANG");
  req.transport = std::string(protocol::kTransportACP);
  req.agent = agent;
  return req;
}

}  // namespace

std::pair<std::vector<std::string>, std::optional<std::vector<std::string>>> SplitAtDashDash(
    const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      return {std::vector<std::string>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i)),
              std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end())};
    }
  }
  return {args, std::nullopt};
}

std::string HarnessStartArgvProblem(bool acp, const std::string& agent, bool context_given,
                                    const std::optional<std::vector<std::string>>& argv) {
  if (acp) return argv ? "--acp takes no program: drop the `--` and what follows" : "";
  if (!agent.empty()) return "--agent needs --acp";
  if (context_given) return "--context needs --acp";
  if (!argv || argv->empty() || argv->front().empty()) return "put the program after `--`";
  return "";
}

protocol::HarnessStartRequest HarnessStartRequestFor(const std::string& ref, const std::string& cwd,
                                                     std::vector<std::string> argv,
                                                     const std::function<std::string(const std::string&)>& getenv) {
  protocol::HarnessStartRequest req;
  req.harness = ref;
  req.cwd = cwd;
  req.argv = std::move(argv);
  const TermSize size = HarnessTermSize()();
  req.cols = size.ok ? size.cols : kDefaultCols;
  req.rows = size.ok ? size.rows : kDefaultRows;
  req.term = "xterm-256color";
  req.color_term = getenv("COLORTERM");
  req.lang = getenv("LANG");
  return req;
}

base::Result<protocol::HarnessInfo> StartHarness(const harness_client::Client& client, bool vudo_explicit,
                                                 bool vudo_value, protocol::HarnessStartRequest request) {
  bool vudo = vudo_value;
  if (!vudo_explicit) {
    VANTEL_ASSIGN_OR_RETURN(harness_client::Hello hello, client.Hello());
    vudo = hello.VudoFirst;
  }
  request.vudo = vudo;
  base::Result<protocol::HarnessInfo> started = client.Start(request);
  if (started.ok()) return started;
  const auto* refusal = base::As<harness_client::RefusalError>(started.error());
  if (refusal == nullptr || !IsVudoFallbackText(refusal->Text)) return started;
  if (vudo_explicit || !vudo) return VudoRefusal(refusal->Text);
  request.vudo = false;
  started = client.Start(request);
  if (started.ok()) {
    (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) +
                                   " harness start: vudo unavailable — System harness\n");
  }
  return started;
}

base::Error CheckContextEcho(const harness_client::Client& client, const reach::BoxFlagValues& box,
                             const protocol::HarnessStartRequest& request, const protocol::HarnessInfo& info) {
  if (request.context_tokens == 0 || request.context_tokens == info.context_tokens) return {};
  // A harness without the window asked for is not the one wanted: leave none.
  std::string line = base::Sprintf("%s: harness start: %s did not apply --context (predates it?)",
                                   verb_kit::ProgramName(), build_channel::Names().Daemon);
  if (base::Error err = client.End(request.harness)) {
    line += "; harness end " + RefText(request.harness) + ": " + HarnessErrorText(box, err);
  }
  return NewLineError(std::move(line));
}

int RunHarnessStart(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("start");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  auto [words, argv] = SplitAtDashDash(args);
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, words, 1, 1); p.done) return p.code;
  const bool acp = FlagOn(*fs, "acp");
  const std::string agent = FlagText(*fs, "agent");
  if (std::string problem = HarnessStartArgvProblem(acp, agent, fs->IsSet("context"), argv); !problem.empty()) {
    return verb_kit::UsageFail(node, fs.get(), "harness start: %s", problem);
  }
  const std::string ref = fs->Arg(0);
  if (base::Result<protocol::HarnessRef> parsed = protocol::ParseHarnessRef(ref); !parsed.ok()) {
    return verb_kit::UsageFail(node, fs.get(), "harness start: %v", parsed.error());
  }
  const std::function<std::string(const std::string&)> getenv = GetenvOrEmpty(env);
  const std::string cwd = FlagText(*fs, "cwd");
  protocol::HarnessStartRequest request = acp ? ACPStartRequestFor(ref, cwd, agent, getenv)
                                              : HarnessStartRequestFor(ref, cwd, argv.value_or(std::vector<std::string>{}), getenv);
  if (fs->IsSet("context")) {
    base::Result<int64_t> tokens = protocol::ParseContextWindow(FlagText(*fs, "context"));
    if (!tokens.ok()) return verb_kit::UsageFail(node, fs.get(), "harness start: --context: %v", tokens.error());
    request.context_tokens = *tokens;
  }
  if (base::Error err = protocol::Validate(request))
    return verb_kit::UsageFail(node, fs.get(), "harness start: %v", err);
  if (env == nullptr) return -1;
  const bool vudo_explicit = fs->IsSet("vudo");
  const bool vudo_value = FlagOn(*fs, "vudo");
  const bool json = FlagOn(*fs, "json");
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, StartHarness(client, vudo_explicit, vudo_value, request));
    if (base::Error err = CheckContextEcho(client, box, request, info)) return err;
    if (json) return reach::WriteJSONLine(*env->out, HarnessJSONOf(info));
    return env->out->Write("started " + RefText(ref) + "\n");
  });
}

}  // namespace vantel::verbs::harness
