#include "cli/internal/transfers/transfer/idle_conn.h"

#include <utility>

#include "base/fd.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::transfer {

IdleConn::IdleConn(std::shared_ptr<base::Conn> conn, std::string verb, base::Duration idle, base::Duration ack,
                   DeadlineFn deadline)
    : conn_(std::move(conn)), verb_(std::move(verb)), idle_(idle), ack_(ack), deadline_(std::move(deadline)) {}

base::SteadyTime IdleConn::deadline(base::Duration d) const {
  if (deadline_) return deadline_(d);
  return std::chrono::steady_clock::now() + d;
}

base::Error IdleConn::classify(const base::Error& err, const char* waiting, base::Duration bound) const {
  if (!err) return {};
  // The end itself stays as it is, so that readers see a clean end.
  if (err.SameAs(base::kEOF)) return err;
  if (base::Is(err, base::kTimeout)) return IdleTimeout(verb_, waiting, bound);
  return Broken(err);
}

base::Result<std::size_t> IdleConn::Read(char* buf, std::size_t n) {
  const base::Duration wait = awaiting_ack_ && ack_ > base::Duration::zero() ? ack_ : idle_;
  conn_->SetReadDeadline(deadline(wait));
  base::Result<std::size_t> r = conn_->Read(buf, n);
  if (r.ok()) return r;
  return classify(r.error(), "no data from the daemon", wait);
}

base::Error IdleConn::Write(std::string_view data) {
  conn_->SetWriteDeadline(deadline(idle_));
  return classify(conn_->Write(data), "the daemon accepted no data", idle_);
}

}  // namespace vantel::transfer
