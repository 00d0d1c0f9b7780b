#include "cli/verbs/ext/extension_call.h"

#include <memory>

#include "base/format.h"
#include "base/timer.h"
#include "base/utf8.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/routes/route/ext_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::ext {

base::Error ExtCallRequest::Check() const {
  VANTEL_TRY(CheckExtAddress(address));
  if (!protocol::ValidExtName(ext)) return base::Errorf("%q is not an extension name", ext);
  if (!protocol::ValidExtName(action)) return base::Errorf("%q is not an action name", action);
  if (args.size() > kMaxCallArgs) return base::Errorf("%d arguments, at most %d", args.size(), kMaxCallArgs);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > kMaxCallArgBytes || !base::utf8::ValidString(a) || a.find('\0') != std::string::npos) {
      return base::Errorf("argument %d is over %d bytes, not UTF-8 or holds a NUL", i + 1, kMaxCallArgBytes);
    }
  }
  return {};
}

base::Error NewExtTimeoutError(base::Duration after) {
  return base::Error::Make(ExtTimeoutError{after},
                           base::Sprintf("timed out after %s; the stream was closed, which ends the action",
                                         base::FormatDuration(after)));
}

ExtCallParsed ParseExtCall(const std::vector<std::string>& args) {
  ExtCallParsed p;
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"ext", "call"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  auto fail = [&](const std::string& message) {
    p.handled = true;
    p.code = verb_kit::UsageFailMessage(node, fs.get(), message);
    return p;
  };
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (parsed.stop) {
    p.handled = true;
    p.code = parsed.code;
    return p;
  }
  bool timeout_given = false;
  fs->Visit([&](const base::Flag& f) {
    if (f.name == "timeout") timeout_given = true;
  });
  p.ssh_host = fs->Lookup("ssh") ? fs->Lookup("ssh")->value->String() : "";
  p.quillane = fs->Lookup("quillane") && fs->Lookup("quillane")->value->String() == "true";
  if (!p.ssh_host.empty() && p.quillane) return fail(base::Sprintf("ext call: %v", agent_target::kErrSSHWithQuillane));
  if (const base::Flag* t = fs->Lookup("timeout")) {
    base::Result<base::Duration> d = base::ParseDuration(t->value->String());
    if (d.ok()) p.timeout = *d;
  }
  if (timeout_given && p.timeout <= base::Duration(0)) return fail("ext call: --timeout must be positive");
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() < 3) return fail(base::Sprintf("ext call: want %s", node.args));
  p.request = ExtCallRequest{.address = pos[0], .ext = pos[1], .action = pos[2], .args = {pos.begin() + 3, pos.end()}};
  if (base::Error err = p.request.Check()) return fail(base::Sprintf("ext call: %v", err));
  return p;
}

base::Result<int> CallExtAction(const base::Context& ctx, base::Writer& out, base::Writer& err_out,
                                const agent_target::Target& target, const ExtCallRequest& request) {
  protocol::InitLine line{.kind = "ext", .ext = request.ext, .op = "call", .action = request.action};
  if (!request.args.empty()) line.args = request.args;
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, OpenExt(ctx, request.address, target, line));
  base::StopFunc stop = base::AfterFunc(ctx, [conn] { conn->Close(); });
  base::Result<int> code = route::extCallFrames(*conn, out, err_out);
  stop();
  conn->Close();
  return code;
}

int RunExtCall(const std::vector<std::string>& args, const ExtVerbDeps& deps) {
  ExtCallParsed p = ParseExtCall(args);
  if (p.handled) return p.code;
  base::Result<ExtTarget> t = deps.new_target(p.request.address, p.ssh_host, p.quillane);
  if (!t.ok()) return ExtFail("call", t.error(), 255, deps);
  ScopedRelease release(t->release);

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  std::function<void()> stop_signals = deps.cancel_on_signal ? deps.cancel_on_signal(cancel) : nullptr;
  base::FuncTimer timer;
  if (p.timeout > base::Duration(0)) {
    timer = base::AfterFunc(p.timeout, [cancel, after = p.timeout] { cancel(NewExtTimeoutError(after)); });
  }
  base::Result<int> code = CallExtAction(ctx, *deps.out, *deps.err_out, t->target, p.request);
  timer.Stop();
  if (stop_signals) stop_signals();
  const bool ended = static_cast<bool>(ctx.Err());
  const base::Error cause = base::Cause(ctx);
  const int interrupt = ended ? exec_run::InterruptCode(ctx) : 0;
  cancel(base::Error());
  if (code.ok()) return *code;
  if (base::As<ExtTimeoutError>(cause) != nullptr) return ExtFail("call", cause, 255, deps);
  if (ended) return interrupt;
  return ExtFail("call", code.error(), 255, deps);
}

}  // namespace vantel::verbs::ext
