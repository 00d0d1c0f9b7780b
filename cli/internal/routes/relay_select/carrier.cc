#include "cli/internal/routes/relay_select/carrier.h"

#include <memory>
#include <utility>

namespace vantel::relay_select {

std::int64_t CarrierAsk::waitMillis() const { return (wait.count() + 999'999) / 1'000'000; }

std::chrono::nanoseconds CarrierAsk::openDeadline(std::chrono::nanoseconds login_deadline) const {
  if (login_deadline.count() <= 0) return std::chrono::nanoseconds{0};
  return wait + login_deadline;
}

bool isCarrierWaitRefusal(const base::Error& err) {
  return base::Is(err, quillane_transport::ErrDaemonRefused) &&
         err.Text().find("no live carrier after ") != std::string::npos;
}

quillane_transport::WatchSupport& CarrierWatchSupport() {
  static const std::shared_ptr<quillane_transport::WatchSupport> support =
      quillane_transport::NewWatchSupport(quillane_transport::ProbeWatch);
  return *support;
}

base::Result<quillane_transport::OpenedStream> openCarrierStream(const quillane_transport::StreamOptions& opts,
                                                                 bool route_has_relay) {
  if (route_has_relay && CarrierWatchSupport().Supported(opts.socket)) return quillane_transport::OpenWithID(opts);
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, quillane_transport::Open(opts));
  return quillane_transport::OpenedStream{.conn = std::move(conn), .session_id = ""};
}

}  // namespace vantel::relay_select
