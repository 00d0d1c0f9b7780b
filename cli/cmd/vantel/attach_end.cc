/*
 * Decides whether the end of a stream ends the attach, first by classifying a close and otherwise
 * by closing the connection, recording the drop and returning an error.
 */
#include "cli/cmd/vantel/attach_end.h"

#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/attach_verdict.h"
#include "cli/cmd/vantel/conn_events.h"
#include "base/format.h"

namespace vantel::cmd {

namespace {

// How long the stream had been quiet when it dropped.
base::Duration DropIdle(AttachSession& s) {
  const std::int64_t now = base::DefaultClock().Now().UnixNano();
  std::int64_t since = s.stream.last_inbound_at.load();
  if (since == 0) since = s.stream.stream_attached_at.load();
  return since == 0 ? base::Duration{} : base::Duration(now - since);
}

}  // namespace

std::optional<base::Error> OnDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  if (ev.closed) s->conn_ev.Closed(ev.reason);
  ev = RestartDrop(*s, std::move(ev));
  // A pending move state sends even an unclosed drop through classification. Only a transient
  // outcome falls through to the code below, which matters because OnDropClosed takes ev by move.
  if (ev.closed || s->drop.move_state.load() != 0) {
    const picker_cause::CloseOutcome outcome = CloseOutcomeFor(*s, ev.reason);
    if (outcome != picker_cause::CloseOutcome::kTransient) {
      DropEnd end = OnDropClosed(s, std::move(ev), outcome);
      if (end.ends) return std::move(end.err);
      return std::nullopt;
    }
  }
  CloseConn(*s);
  // The exchange takes the cause out, so a later drop cannot report it again.
  std::shared_ptr<const std::string> recorded = s->stream.drop_cause.exchange(nullptr);
  s->conn_ev.Drop(DropCause(ev.err.ok(), recorded ? *recorded : ""), DropIdle(*s));
  EmitTitle(*s, false);
  if (ev.err) return base::Errorf("attach: stream lost: %w", ev.err);
  // A clean end of stream still returns an error, so the attach ends.
  return base::MakeError("attach: stream ended");
}

}  // namespace vantel::cmd
