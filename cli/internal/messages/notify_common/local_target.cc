// The verb target of this machine's daemon, notify.list, and the bounded
// control exchange.
#include <chrono>
#include <mutex>
#include <optional>

#include "base/select.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"

namespace vantel::notify_common {
namespace {

constexpr base::Duration kListDeadline = 5 * base::kSecond;

// The acknowledgement of notify.list: ok may be missing.
struct ListAck {
  std::optional<bool> ok;
  std::string error;
};
VANTEL_JSON(ListAck, (ok, "ok", base::json::omitempty), (error, "error", base::json::omitempty))

// A route whose streams live at most bound from their opening, and whose
// last opened stream fails at once (its deadline put in the past) when ctx
// ends. The login moves a stream's deadline for its own steps and clears it,
// so the exchange puts the bound back (Rearm) once the login is done. Lives
// for one exchange.
class BoundedRoute final : public route::Route {
 public:
  BoundedRoute(std::shared_ptr<route::Route> inner, base::Context ctx, base::Duration bound)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), bound_(bound) {}
  ~BoundedRoute() override { Release(); }

  bool HasRelay() const override { return inner_->HasRelay(); }
  std::string Name() const override { return inner_->Name(); }
  route::Kind kind() const override { return inner_->kind(); }
  void CloseLive() const override { inner_->CloseLive(); }

  base::Result<std::shared_ptr<base::Conn>> Open() const override {
    // A call started after ctx ended dials nothing.
    if (base::Error err = ctx_.Err()) return err;
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, inner_->Open());
    Release();
    {
      std::lock_guard lock(mu_);
      until_ = std::chrono::steady_clock::now() + bound_;
      fired_ = false;
      conn->SetDeadline(until_);
    }
    stop_ = base::Chan<int>(0);
    hook_ = std::thread([this, conn, stop = stop_] {
      bool ended = false;
      base::Select sel;
      sel.OnRecv(ctx_.Done(), [&](auto) { ended = true; });
      sel.OnRecv(stop);
      sel.Wait();
      if (!ended) return;
      std::lock_guard lock(mu_);
      fired_ = true;
      conn->SetDeadline(kPast);
    });
    return conn;
  }

  // The stream's deadline as the bound and the context have it.
  void Rearm(base::Conn& conn) const {
    std::lock_guard lock(mu_);
    // The hook may not have run yet when ctx ended during the login.
    conn.SetDeadline(fired_ || ctx_.Err() ? kPast : until_);
  }

  // Ends the abort hook of the last opening.
  void Release() const {
    if (!hook_.joinable()) return;
    stop_.Close();
    hook_.join();
  }

 private:
  // One second after the epoch: every pending and later call fails.
  static constexpr base::Deadline kPast = base::Deadline(std::chrono::seconds(1));

  std::shared_ptr<route::Route> inner_;
  base::Context ctx_;
  base::Duration bound_;
  mutable std::mutex mu_;
  mutable base::Deadline until_;  // under mu_
  mutable bool fired_ = false;    // under mu_
  mutable base::Chan<int> stop_{0};
  mutable std::thread hook_;
};

}  // namespace

agent_target::Target LocalNotifyTarget(const route::AuthState& auth,
                                       std::shared_ptr<const client_config::Config> cfg) {
  agent_target::Target t;
  t.cfg = cfg ? std::move(cfg) : std::make_shared<const client_config::Config>();
  t.auth.user = agent_target::LocalTenantUser();
  t.auth.signers = auth.signers;
  t.override.route = route::NewLocal(local_transport::DefaultSocket());
  return t;
}

base::Result<NotifyLists> NotifyListOn(std::string_view sid, std::string_view log, int64_t limit,
                                       const agent_target::Target& target) {
  VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.OpenControlHello());
  d.conn->SetDeadline(std::chrono::steady_clock::now() + kListDeadline);
  auto read = [&]() -> base::Result<NotifyLists> {
    VANTEL_TRY(protocol::WriteControl(*d.conn, protocol::kVerbNotifyList, 1,
                                      protocol::NotifyListRequest{
                                          .sid = std::string(sid), .log = std::string(log), .limit = limit}));
    VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(*d.conn));
    ListAck ack;
    // A payload that does not read as an acknowledgement is read as the lists.
    if (!base::json::Unmarshal(reply.payload, ack) && (!ack.error.empty() || ack.ok == false)) {
      return route::refusalError(protocol::kVerbNotifyList, ack.error);
    }
    protocol::NotifyListResponse lists;
    VANTEL_TRY(base::json::Unmarshal(reply.payload, lists));
    return NotifyLists{std::move(lists.sent), std::move(lists.received)};
  };
  base::Result<NotifyLists> out = read();
  (void)d.conn->Close();
  return out;
}

base::Error ControlExchangeResult(base::Conn& conn, std::string_view verb, const base::json::Raw& payload,
                                  std::string* result_json) {
  VANTEL_TRY(protocol::WriteControl(conn, verb, 1, payload));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(conn));
  protocol::AckResponse ack;
  VANTEL_TRY(base::json::Unmarshal(reply.payload, ack));
  if (!ack.ok) return route::refusalError(verb, ack.error);
  if (result_json != nullptr) *result_json = std::move(reply.payload);
  return {};
}

namespace detail {

base::Error Bounded(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                    base::Duration bound, const agent_target::Target& target, std::string* result_json) {
  auto wrapper = std::make_shared<BoundedRoute>(target.Route(), ctx, bound);
  agent_target::Target bounded = target;
  bounded.override.route = wrapper;
  base::Result<agent_target::Dialled> d = bounded.OpenControlHello();
  if (!d.ok()) {
    wrapper->Release();
    return d.error();
  }
  wrapper->Rearm(*d->conn);
  base::Error err = ControlExchangeResult(*d->conn, verb, payload, result_json);
  (void)d->conn->Close();
  wrapper->Release();
  return err;
}

}  // namespace detail

base::Error BoundedControl(const base::Context& ctx, std::string_view verb, const base::json::Raw& payload,
                           base::Duration bound, const agent_target::Target& target) {
  return detail::Bounded(ctx, verb, payload, bound, target, nullptr);
}

bool WaitNotifyBackoff(const base::Context& ctx, base::Duration delay) {
  bool passed = false;
  base::Select sel;
  sel.OnRecv(ctx.Done());
  sel.OnTimeout(delay, [&] { passed = true; });
  sel.Wait();
  return passed;
}

}  // namespace vantel::notify_common
