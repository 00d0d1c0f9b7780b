#include "cli/verbs/harness/harness_read.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/harnesses/acp_transcript/acp_transcript_text.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::harness {
namespace {

constexpr int64_t kAllLines = 10000;
constexpr base::Duration kMaxWait = base::kHour;

}  // namespace

base::Result<int64_t> HarnessReadLines(std::string_view text) {
  if (text == "all") return kAllLines;
  int64_t n = 0;
  const char* end = text.data() + text.size();
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits || std::from_chars(text.data(), end, n).ec != std::errc()) {
    return base::Errorf("-n takes a count or all, not %q", text);
  }
  return n;
}

std::string HarnessWakeable(const harness_client::Client& client, std::string_view ref,
                            const protocol::HarnessInfo& info) {
  if (IsACPHarness(info)) return "push";
  base::Result<std::string> mode = client.Wake(ref);
  return mode.ok() ? *mode : std::string();
}

base::Result<std::vector<std::string>> HarnessWaitStates(std::string_view text, base::Duration timeout) {
  if (timeout < base::Duration(0) || timeout > kMaxWait) {
    return base::Errorf("--timeout %s is outside 0..%s", base::FormatDuration(timeout), base::FormatDuration(kMaxWait));
  }
  if (text.empty()) return std::vector<std::string>{};
  std::vector<std::string> states = base::strings::Split(text, ",");
  for (const std::string& s : states) {
    if (!protocol::IsValidHarnessState(s)) {
      return base::Errorf("--state %q is not starting, running, exited or interrupted", s);
    }
  }
  return states;
}

base::Error WaitTimedOut(const harness_client::Client& client, std::string_view ref, base::Duration timeout) {
  base::Result<protocol::HarnessInfo> now = client.Status(ref);
  return NewWaitTimeout(timeout, now.ok() ? HarnessStateText(*now) : std::string("unknown"));
}

int RunHarnessRead(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("read");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  RefLeaf leaf = ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  base::Result<int64_t> lines = HarnessReadLines(FlagText(*fs, "n"));
  if (!lines.ok()) return verb_kit::UsageFail(node, fs.get(), "harness read: %v", lines.error());
  if (env == nullptr) return -1;
  const bool raw = FlagOn(*fs, "raw");
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, ResolveHarnessInfo(client, leaf.ref));
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessReadResponse answer, client.Read(info.harness, *lines, raw));
    if (raw) return env->out->Write(answer.raw);
    if (IsACPHarness(info)) {
      return env->out->Write(acp_transcript::RenderACPTranscript({answer.lines.begin(), answer.lines.end()}));
    }
    std::string text;
    for (const std::string& line : answer.lines) text += display_text::Clean(line) + "\n";
    return env->out->Write(text);
  });
}

int RunHarnessStatus(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("status");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  RefLeaf leaf = ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  if (env == nullptr) return -1;
  const bool json = FlagOn(*fs, "json");
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string ref, ResolveHarness(client, leaf.ref));
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, client.Status(ref));
    if (json) {
      HarnessJSON j = HarnessJSONOf(info);
      j.wakeable = HarnessWakeable(client, ref, info);
      return reach::WriteJSONLine(*env->out, j);
    }
    return env->out->Write(HarnessStatusLine(info) + "\n");
  });
}

int RunHarnessWait(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("wait");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  RefLeaf leaf = ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  const base::Duration timeout = FlagDuration(*fs, "timeout");
  base::Result<std::vector<std::string>> states = HarnessWaitStates(FlagText(*fs, "state"), timeout);
  if (!states.ok()) return verb_kit::UsageFail(node, fs.get(), "harness wait: %v", states.error());
  if (env == nullptr) return -1;
  SignalContext sig = HarnessSignalContext()();
  const int code = WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, ResolveHarnessInfo(client, leaf.ref));
    base::Result<protocol::HarnessInfo> done = client.Wait(sig.ctx, info.harness, *states, timeout);
    if (base::Error interrupted = InterruptedBy(sig.ctx)) return interrupted;
    if (!done.ok() && base::Is(done.error(), harness_client::kErrWaitTimedOut)) {
      return WaitTimedOut(client, info.harness, timeout);
    }
    if (!done.ok()) return done.error();
    return env->out->Write(HarnessStateText(*done) + "\n");
  });
  sig.stop();
  return code;
}

}  // namespace vantel::verbs::harness
