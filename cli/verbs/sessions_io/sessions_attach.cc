#include "cli/verbs/sessions_io/sessions_attach.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/signals.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_io/sessions_read.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::verbs::sessions_io {
using verb_kit::ProgramName;
using verb_kit::Stderr;

namespace {

constexpr auto kInputWait = std::chrono::seconds(5);
constexpr std::size_t kBacklogCap = 1 << 20;

struct AttachArgs {
  SessionsArgs a;
  std::string address;
  std::int64_t tail = 50;
  bool raw = false;
  std::string handle;
};

AttachArgs ParseAttach(const std::vector<std::string>& args) {
  AttachArgs r{.a = ParseSessionsArgs("attach", args)};
  SessionsArgs& a = r.a;
  if (a.stop) return r;
  r.raw = a.Bool("raw");
  r.handle = a.String("handle");
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions attach: takes exactly one <addr>, got %d", int(a.positional.size())));
    return r;
  }
  r.address = a.positional.front();
  if (r.raw && a.fs->IsSet("n")) {
    a.Fail("sessions attach: -n is not accepted with --raw (replay depth is the ring's)");
    return r;
  }
  if (r.raw && a.fs->IsSet("handle")) {
    a.Fail("sessions attach: --handle is not accepted with --raw (a raw attach serves no handle socket)");
    return r;
  }
  base::Result<std::int64_t> n = ParseTail(a.String("n"));
  if (!n.ok()) {
    a.Fail(base::Sprintf("sessions attach: %v", n.error()));
    return r;
  }
  r.tail = *n;
  return r;
}

// SIGINT and SIGTERM, while a follow runs, arrive on a queue of capacity
// 1; a thread turns the first into the stop, and ends with the stop mark.
// The stop also ends the ssh tunnels: a tunnel still opening (its ssh stuck
// in a handshake) would otherwise hold the follow's dial, and the exit,
// until ssh gives up.
void StopOnAttachSignal(const base::Chan<int>& signals, const AttachStop& stop) {
  bool fired = false;
  base::Select sel;
  sel.OnRecv(signals, [&](std::optional<int> sig) { fired = sig.has_value(); });
  sel.OnRecv(stop.mark);
  sel.Wait();
  if (!fired) return;
  stop.stop();
  ssh_tunnel::CloseAll();
}

class StopOnSignals {
 public:
  explicit StopOnSignals(AttachStop stop)
      : stop_(std::move(stop)), signals_(base::NotifySignals({SIGINT, SIGTERM})) {
    watcher_ = std::thread([signals = signals_, stop = stop_] { StopOnAttachSignal(signals, stop); });
  }
  ~StopOnSignals() {
    stop_.stop();
    if (watcher_.joinable()) watcher_.join();
    base::StopSignals(signals_);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  AttachStop stop_;
  base::Chan<int> signals_;
  std::thread watcher_;
};

int ReportFollowError(const base::Error& err) {
  if (base::Is(err, attach_handle::kErrFollowRefused)) {
    (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), display_text::CleanLines(err.Text())));
  } else {
    (void)Stderr().Write(ChainFailureLine(err));
  }
  return 1;
}

}  // namespace

AttachStop NewAttachStop() {
  attach_handle::StopMark mark;
  auto once = std::make_shared<std::once_flag>();
  return AttachStop{.mark = mark, .stop = [mark, once] { std::call_once(*once, [&] { mark.Close(); }); }};
}

int FinishAttachFollow(bool closed, const base::Error& err) {
  if (err) return ReportFollowError(err);
  if (closed) (void)Stderr().Write("session closed\n");
  return 0;
}

SubPrecheck PrecheckSessionsAttach(const std::vector<std::string>& args) {
  AttachArgs r = ParseAttach(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsAttach(const std::vector<std::string>& args, const SessionsEnv& env) {
  AttachArgs r = ParseAttach(args);
  if (r.a.stop) return r.a.code;
  TargetInfo t = ResolveTargetInfo(*r.a.node, r.a.fs.get(), "attach", r.address,
                                   {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  if (t.done) return t.code;
  const agent_target::Target target = *t.target;
  const std::string sid = t.info.sid;
  if (base::Error self = session_flow::refuseSelfAttach(sid)) {
    (void)Stderr().Write(base::Sprintf("%s: sessions attach: %s\n", ProgramName(), display_text::CleanLines(self.Text())));
    return 1;
  }

  AttachStop stop = NewAttachStop();
  StopOnSignals signals(stop);

  attach_handle::FollowOpts opts;
  opts.out = env.out;
  opts.err_out = &Stderr();
  opts.stop = stop.mark;
  opts.program = std::string(ProgramName());
  opts.classify = [](const base::Error& err) { return display_text::CleanLines(verb_kit::ClassifyChainError(err)); };

  if (r.raw) {
    attach_handle::DialRawFn dial = [&target]() -> base::Result<attach_handle::RawStream> {
      VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.DialHello());
      return attach_handle::RawStream{.conn = std::move(d.conn), .version = d.hello.version};
    };
    base::Result<bool> closed = attach_handle::FollowRawLoop(dial, sid, opts);
    return FinishAttachFollow(closed.ok() && *closed, closed.ok() ? base::Error() : closed.error());
  }

  auto backlog = std::make_shared<attach_handle::Backlog>(kBacklogCap);
  opts.backlog = backlog;
  base::Result<std::string> path =
      attach_handle::SocketPath(attach_handle::DefaultRuntimeDir(), target.rs.GatewayFP, sid, r.handle);
  if (!path.ok()) return r.a.Fail(base::Sprintf("sessions attach: %v", path.error()));
  attach_handle::Handler handler{
      .sid = sid,
      .input = [target, sid](std::string_view bytes) -> base::Error {
        VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, target.OpenControl(nullptr));
        conn->SetDeadline(std::chrono::steady_clock::now() + kInputWait);
        base::Error err = attach_handle::InputSid(*conn, sid, bytes);
        (void)conn->Close();
        return err;
      },
      .read = [backlog](std::int64_t tail) { return backlog->Read(tail); }};
  base::Result<std::unique_ptr<attach_handle::Server>> server = attach_handle::Listen(*path, std::move(handler));
  if (!server.ok()) {
    (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), display_text::CleanLines(server.error().Text())));
    return 1;
  }
  (void)Stderr().Write(base::Sprintf("handle: %s %s\n", display_text::Clean(r.address), *path));
  attach_handle::OpenControlFn open = [&target] { return target.OpenControl(nullptr); };
  base::Result<bool> closed = attach_handle::FollowText(sid, r.tail, open, opts);
  (*server)->Close();
  return FinishAttachFollow(closed.ok() && *closed, closed.ok() ? base::Error() : closed.error());
}

}  // namespace vantel::verbs::sessions_io
