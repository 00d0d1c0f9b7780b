#include "cli/verbs/ext/extension_dial_context.h"

#include <mutex>
#include <optional>
#include <variant>

#include "base/chan.h"
#include "base/exit_join.h"
#include "base/select.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::verbs::ext {

base::Result<agent_target::Dialled> DialHelloContext(const base::Context& ctx, const agent_target::Target& target) {
  std::shared_ptr<route::Route> r = target.Route();
  const auto* ssh = dynamic_cast<const route::SSHRoute*>(r.get());
  if (ssh == nullptr) return target.DialHello();

  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, ssh->OpenContext(ctx));
  // A login blocked on the tunnel fails once the stream is closed.
  base::StopFunc stop = base::AfterFunc(ctx, [conn] { conn->Close(); });
  base::Result<protocol::AuthResult> result = route::authenticateAt(*conn, r->Name(), route::viaFor(r.get()), target.auth);
  if (!stop()) {
    conn->Close();
    return base::Cause(ctx);
  }
  if (!result.ok()) {
    base::Error err = route::withRouteDiagnosis(result.error(), *conn);
    conn->Close();
    return err;
  }
  agent_target::Dialled d{.conn = conn, .hello = route::helloFrom(*result)};
  d.hello.carrierSession.clear();
  return d;
}

DialHelloFn& DialHelloStep() {
  static DialHelloFn fn = DialHelloContext;
  return fn;
}

namespace {

// Hand-over between the dialling thread and its caller. Whoever comes second
// decides: the caller takes a result that is there, the dialler closes a
// connection nobody waits for any more.
struct Handover {
  std::mutex mu;
  bool abandoned = false;                                // guarded by mu
  std::optional<base::Result<agent_target::Dialled>> result;  // guarded by mu
  base::Chan<std::monostate> ready{1};
};

void CloseIfConn(base::Result<agent_target::Dialled>& r) {
  if (r.ok() && r->conn) r->conn->Close();
}

}  // namespace

base::Result<agent_target::Dialled> DialExt(const base::Context& ctx, const agent_target::Target& target) {
  auto h = std::make_shared<Handover>();
  struct Job {
    base::Context ctx;
    agent_target::Target target;
    DialHelloFn step;
  };
  auto job = std::make_shared<Job>(Job{ctx, target, DialHelloStep()});
  base::ExitJoinedThread dialler([h, job = std::move(job)]() mutable {
    base::Result<agent_target::Dialled> r = job->step(job->ctx, job->target);
    // A late dial may outlive its caller: it keeps no copies past here.
    job.reset();
    std::lock_guard lk(h->mu);
    if (h->abandoned) {
      CloseIfConn(r);
      return;
    }
    h->result.emplace(std::move(r));
    h->ready.TrySend(std::monostate{});
  });

  base::Select sel;
  sel.OnRecv(h->ready);
  sel.OnRecv(ctx.Done());
  sel.Wait();
  std::unique_lock lk(h->mu);
  if (h->result) {
    base::Result<agent_target::Dialled> r = std::move(*h->result);
    lk.unlock();
    // It is only leaving by now; joined, so that its thread-local state (the
    // crypto library's among it) is gone before the caller may end the
    // process.
    dialler.Join();
    if (!ctx.Err()) return r;
    // The context ended as the result came in: nothing is handed out, and
    // no connection stays open.
    CloseIfConn(r);
    return base::Cause(ctx);
  }
  h->abandoned = true;
  lk.unlock();
  // The dial ends within its own bound (the login's deadline, the ssh
  // stream closed on the context); the program's end waits for it.
  dialler.LetGo();
  return base::Cause(ctx);
}

}  // namespace vantel::verbs::ext
