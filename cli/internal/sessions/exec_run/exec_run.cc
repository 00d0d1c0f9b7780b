#include "cli/internal/sessions/exec_run/exec_run.h"

#include <csignal>
#include <thread>
#include <utility>
#include <variant>

#include "base/base64.h"
#include "base/chan.h"
#include "base/format.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/timer.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/control.h"

namespace vantel::exec_run {
namespace {

// The run's own failure line: CR and LF become spaces, one line; 255.
int Fail(const Deps& deps, std::string message) {
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (deps.err_out != nullptr) (void)deps.err_out->Write(deps.program + " exec: " + message + "\n");
  return 255;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return !tail.empty() && s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Runs fn once the context ends, unless the result is called first (which
// also waits for the watcher to be gone).
std::function<void()> OnDone(const base::Context& ctx, std::function<void()> fn) {
  base::Chan<std::monostate> stop(0);
  auto t = std::make_shared<std::thread>([ctx, stop, fn = std::move(fn)] {
    bool done = false;
    base::Select sel;
    sel.OnRecv(ctx.Done(), [&](auto) { done = true; });
    sel.OnRecv(stop, [](auto) {});
    sel.Wait();
    if (done) fn();
  });
  return [stop, t]() mutable {
    stop.Close();
    if (t->joinable()) t->join();
  };
}

class Stream {
 public:
  Stream(const Deps& deps, base::Duration timeout, std::shared_ptr<base::Conn> conn)
      : deps_(deps), timeout_(timeout), conn_(std::move(conn)) {}

  int Run(const base::Context& parent, const Request& req) {
    auto [ctx, cancel] = base::WithCancelCause(parent);
    ctx_ = ctx;
    std::function<void()> stop_deadline = StartDeadline(cancel);
    std::function<void()> stop_close = OnDone(ctx, [conn = conn_] { (void)conn->Close(); });
    int code = Exchange(req);
    stop_deadline();
    stop_close();
    cancel(base::Error());
    (void)conn_->Close();
    return code;
  }

 private:
  std::function<void()> StartDeadline(const base::CancelCauseFunc& cancel) {
    if (timeout_ <= base::Duration(0)) return [] {};
    auto fire = [cancel, t = timeout_] { cancel(NewDeadlineError(t)); };
    if (deps_.after_func) return deps_.after_func(timeout_ + kGrace, fire);
    base::FuncTimer timer = base::AfterFunc(timeout_ + kGrace, fire);
    return [timer]() mutable { (void)timer.Stop(); };
  }

  int Exchange(const Request& req) {
    if (base::Error err = protocol::WriteControl(*conn_, kVerbExec, 1, req)) return StreamError(err);
    for (;;) {
      if (base::Error err = protocol::ReadControlInto(*conn_, frame_, frame_bytes_)) return StreamError(err);
      std::optional<int> code = HandleFrame(frame_);
      if (code) return *code;
    }
  }

  // The run's code when the frame ends it. A gigabyte of output comes in
  // thousands of frames: each is read, decoded and copied through buffers
  // kept from the frame before, so the stream allocates nothing once it
  // runs (freeing a large buffer each frame cost more than the copying).
  std::optional<int> HandleFrame(const protocol::ControlFrame& f) {
    if (f.verb != kVerbExec) return Fail(deps_, UnsupportedExecReason(deps_.daemon, f.verb, f.payload));
    Frame& fr = fr_;
    fr.kind.clear();
    fr.data.clear();
    fr.exit_code.reset();
    fr.code.clear();
    fr.error.clear();
    base::Error err = f.Decode(fr);
    if (!err) err = OutputBytes(fr.data, output_);
    if (err) return Fail(deps_, base::Sprintf("unreadable exec frame: %v", err));
    if (fr.kind == "stdout") return CopyOutput(deps_.out, output_);
    if (fr.kind == "stderr") return CopyOutput(deps_.err_out, output_);
    if (fr.kind == "end") return EndCode(fr);
    return std::nullopt;
  }

  std::optional<int> CopyOutput(base::Writer* w, const std::string& data) {
    if (data.empty() || w == nullptr) return std::nullopt;
    if (base::Error err = w->Write(data)) {
      return Fail(deps_, base::Sprintf("cannot write the command's output: %v", err));
    }
    return std::nullopt;
  }

  int EndCode(const Frame& fr) {
    if (fr.exit_code) return static_cast<int>(*fr.exit_code);
    if (fr.code.empty()) return Fail(deps_, "the daemon ended the command without an exit status");
    if (fr.code == "killed") return Fail(deps_, "the remote command was killed by a signal");
    if (fr.code == "timeout") {
      return Fail(deps_, base::Sprintf("timed out after %s; the remote command was killed",
                                       base::FormatDuration(timeout_ > base::Duration(0) ? timeout_ : base::Duration(0))));
    }
    return Fail(deps_, base::Sprintf("%s refused the command (%s): %s", deps_.daemon, display_text::Clean(fr.code),
                                     display_text::Clean(fr.error)));
  }

  int StreamError(const base::Error& err) {
    if (ctx_.Err()) return CancelResult();
    return Fail(deps_, base::Sprintf("the connection closed before the command ended: %v", err));
  }

  int CancelResult() {
    if (base::As<DeadlineError>(base::Cause(ctx_)) != nullptr) {
      return Fail(deps_, base::Sprintf("the daemon gave no end frame within %s plus %s grace after --timeout; "
                                       "the stream was closed",
                                       base::FormatDuration(timeout_), base::FormatDuration(kGrace)));
    }
    return InterruptCode(ctx_);
  }

  const Deps& deps_;
  base::Duration timeout_;
  std::shared_ptr<base::Conn> conn_;
  base::Context ctx_;
  // Kept from frame to frame for their room.
  protocol::ControlFrame frame_;
  std::string frame_bytes_;
  Frame fr_;
  std::string output_;
};

}  // namespace

base::Error OutputBytes(const base::json::Raw& data, std::string& out) {
  // The usual member is a plain string literal: its base64 text is decoded
  // where it lies. Escapes, null and the other forms a byte member takes go
  // through the JSON reader.
  const std::string_view v = data;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"' && v.find('\\') == std::string_view::npos) {
    return base::base64::DecodeLenientInto(v.substr(1, v.size() - 2), out);
  }
  out.clear();
  if (v.empty()) return {};
  base::json::Bytes b;
  VANTEL_TRY(base::json::Unmarshal(v, b));
  out = std::move(b);
  return {};
}

base::Error NewInterruptError(int code) {
  return base::Error::Make(InterruptError{code}, base::Sprintf("interrupted (exit %d)", code));
}

base::Error NewDeadlineError(base::Duration timeout) {
  return base::Error::Make(DeadlineError{timeout},
                           base::Sprintf("no end frame after the %s timeout plus %s grace",
                                         base::FormatDuration(timeout), base::FormatDuration(kGrace)));
}

bool IsDaemonUnanswered(const base::Error& err, const Deps& deps) {
  return deps.classify && EndsWith(deps.classify(err), deps.unanswered_detail);
}

base::Error SleepContext(const base::Context& ctx, base::Duration d) {
  base::Timer timer(d);
  base::Error out;
  base::Select sel;
  sel.OnRecv(timer.C(), [](auto) {});
  sel.OnRecv(ctx.Done(), [&](auto) { out = ctx.Err(); });
  sel.Wait();
  (void)timer.Stop();
  return out;
}

base::Result<std::shared_ptr<base::Conn>> OpenWithRetry(const base::Context& ctx, base::Duration window,
                                                        const Deps& deps) {
  const base::Time start = deps.now();
  base::Duration delay = kFirstRetryDelay;
  for (;;) {
    base::Result<std::shared_ptr<base::Conn>> c = deps.open();
    if (c.ok()) return c;
    const base::Error err = c.error();
    const bool retried = IsDaemonUnanswered(err, deps) || (deps.transient && deps.transient(err));
    if (!retried) return err;
    const base::Duration remaining = window - deps.now().Sub(start);
    if (remaining <= base::Duration(0)) return err;
    if (base::Error e = deps.sleep(ctx, std::min(delay, remaining))) return e;
    delay = std::min(2 * delay, kMaxRetryDelay);
  }
}

int RunExec(const base::Context& ctx, base::Duration timeout, const Deps& deps, Request req) {
  const base::Duration window =
      timeout > base::Duration(0) && timeout < kRetryWindow ? timeout : kRetryWindow;
  if (timeout > base::Duration(0)) req.timeout_ms = timeout.count() / 1'000'000;
  base::Result<std::shared_ptr<base::Conn>> conn = OpenWithRetry(ctx, window, deps);
  if (!conn.ok()) {
    if (ctx.Err()) return InterruptCode(ctx);
    return Fail(deps, deps.classify ? deps.classify(conn.error()) : conn.error().Text());
  }
  Stream s(deps, timeout, *conn);
  return s.Run(ctx, req);
}

std::function<void()> CancelOnSignals(base::CancelCauseFunc cancel, std::initializer_list<int> signals) {
  base::Chan<int> sigs = base::NotifySignals(signals);
  base::Chan<std::monostate> stop(0);
  auto t = std::make_shared<std::thread>([sigs, stop, cancel = std::move(cancel)] {
    std::optional<int> got;
    base::Select sel;
    sel.OnRecv(sigs, [&](std::optional<int> s) { got = s; });
    sel.OnRecv(stop, [](auto) {});
    sel.Wait();
    if (got) cancel(NewInterruptError(*got > 0 ? 128 + *got : 130));
  });
  return [sigs, stop, t]() mutable {
    base::StopSignals(sigs);
    stop.Close();
    if (t->joinable()) t->join();
  };
}

std::function<void()> CancelOnSignal(base::CancelCauseFunc cancel) {
  return CancelOnSignals(std::move(cancel), {SIGINT, SIGTERM});
}

int InterruptCode(const base::Context& ctx) {
  if (const InterruptError* e = base::As<InterruptError>(base::Cause(ctx))) return e->code;
  return 130;
}

base::Error InterruptedBy(const base::Context& ctx) {
  if (!ctx.Err()) return {};
  return NewInterruptError(InterruptCode(ctx));
}

std::string UnsupportedExecReason(std::string_view daemon, std::string_view verb, const base::json::Raw& payload) {
  protocol::AckResponse ack;
  if (!payload.empty()) (void)base::json::Unmarshal(payload, ack);
  return base::Sprintf("%s does not support exec; upgrade it on the box (it answered %q: %s)", daemon, verb,
                       display_text::Clean(ack.error));
}

}  // namespace vantel::exec_run
