#include "cli/verbs/harness/harness_end.h"

#include <memory>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/reach/reach_json.h"
#include "core/protocol/harness.h"
#include "core/protocol/session_output.h"

namespace vantel::verbs::harness {

int RunHarnessEnd(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("end");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, args, 0, 1); p.done) return p.code;
  const protocol::HarnessEndRequest req{.harness = fs->NArg() > 0 ? fs->Arg(0) : std::string(),
                                        .project = FlagText(*fs, "project")};
  if (base::Error err = protocol::Validate(req)) return verb_kit::UsageFail(node, fs.get(), "harness end: %v", err);
  if (env == nullptr) return -1;
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    if (!req.project.empty()) {
      VANTEL_TRY(client.EndProject(req.project));
      return env->out->Write("ended project " + display_text::Clean(req.project) + "\n");
    }
    VANTEL_ASSIGN_OR_RETURN(std::string ref, ResolveHarness(client, req.harness));
    VANTEL_TRY(client.End(ref));
    return env->out->Write("ended " + display_text::Clean(ref) + "\n");
  });
}

base::Error CopyHarnessStream(const base::Context& ctx, harness_client::StreamConn& stream, base::Writer& out) {
  protocol::SessionSyncChunk chunk;
  for (;;) {
    base::Error err = stream.Next(chunk);
    if (base::Error interrupted = InterruptedBy(ctx)) return interrupted;
    if (err) return err;
    VANTEL_TRY(reach::WriteJSONLine(out, chunk));
    if (chunk.kind == "end") return {};
  }
}

int RunHarnessStream(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("stream");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  RefLeaf leaf = ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  if (env == nullptr) return -1;
  const bool no_transcript = FlagOn(*fs, "no-transcript");
  SignalContext sig = HarnessSignalContext()();
  const int code = WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string ref, ResolveHarness(client, leaf.ref));
    VANTEL_ASSIGN_OR_RETURN(std::unique_ptr<harness_client::StreamConn> stream,
                            client.Stream(ref, 0, 0, no_transcript));
    // A signal closes the stream, which ends a read blocked on it; the hook
    // is stopped before the stream goes.
    harness_client::CloseOnDone hook(sig.ctx, [s = stream.get()] { (void)s->Close(); });
    return CopyHarnessStream(sig.ctx, *stream, *env->out);
  });
  sig.stop();
  return code;
}

}  // namespace vantel::verbs::harness
