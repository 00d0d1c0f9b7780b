// The attach's side of the transport spool. Every 1.5 s the attach writes its
// client record (rewritten at once when it changes, else every 4.5 s), reads
// the switch requests of this account and its peers, and hands each one it
// may honour to the route switch: not its own, not seen before, meant for
// this account and this box, not the sixth of a sender within a minute, and
// not while the attach is leaving. Each handled request gets an answer in
// the spool and a notice in the composer. The record goes when the attach's
// background work stops.
#pragma once

#include <memory>

#include "base/duration.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/transport_spool/transport_spool.h"
#include "cli/internal/routes/transport_target/transport_target.h"

namespace vantel::app::route_spool {

inline constexpr base::Duration kTick = std::chrono::milliseconds(1500);

// One poll of the transport tick.
void PollTransport(attach::AttachSession& s);
// Writes the attach's client record when it changed or is 4 s old.
void BeatTransport(attach::AttachSession& s, transport_spool::Spool& spool, const transport_target::Box& box);
void HandleTransportRequest(attach::AttachSession& s, const std::shared_ptr<transport_spool::Spool>& spool,
                            const transport_target::Box& box, const transport_spool::Request& r);

// The attach's feature hooks: the tick, started with the attach's tickers
// when the attach takes part in the spool, and the removal of its record.
void StartTransportTick(const std::shared_ptr<attach::AttachSession>& s);
void DropTransportClient(attach::AttachSession& s);

}  // namespace vantel::app::route_spool
