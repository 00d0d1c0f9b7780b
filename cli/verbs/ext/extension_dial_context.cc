#include "cli/verbs/ext/extension_dial_context.h"

#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/chan.h"
#include "base/select.h"
#include "cli/internal/route/ssh_route.h"
#include "cli/internal/route/stream.h"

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
  std::thread([h, ctx, target, step = DialHelloStep()] {
    base::Result<agent_target::Dialled> r = step(ctx, target);
    std::lock_guard lk(h->mu);
    if (h->abandoned) {
      CloseIfConn(r);
      return;
    }
    h->result.emplace(std::move(r));
    h->ready.TrySend(std::monostate{});
  }).detach();

  base::Select sel;
  sel.OnRecv(h->ready);
  sel.OnRecv(ctx.Done());
  sel.Wait();
  std::lock_guard lk(h->mu);
  if (h->result && !ctx.Err()) return std::move(*h->result);
  // The context ended (perhaps while a result came in): nothing is handed
  // out, and no connection stays open.
  if (h->result) CloseIfConn(*h->result);
  h->abandoned = true;
  return base::Cause(ctx);
}

}  // namespace vantel::verbs::ext
