#include "core/protocol/session.h"

#include <string>

#include "core/protocol/control.h"

namespace vantel::protocol {

const base::Error& kErrDeliverEmptyAnswer = base::Sentinel("session.deliver: empty answer");
const base::Error& kErrSessionNewRefused = base::Sentinel("session.new refused");
const base::Error& kErrWatchNotAcknowledged = base::Sentinel("session.watch not acknowledged");

SessionAnswerRequest AnswerFor(const SessionEvent& event) {
  return SessionAnswerRequest{.sid = event.sid, .fp = event.fp, .req_id = event.req_id};
}

base::Error CheckDeliverReply(const SessionDeliverResponse& reply) {
  if (!reply.error.empty()) return base::Error::New(reply.error);
  if (reply.deliver.empty()) return kErrDeliverEmptyAnswer;
  return {};
}

std::string SignalPredatesText(std::string_view client, std::string_view daemon) {
  return std::string(client) + ": the gateway's " + std::string(daemon) + " predates session.signal; update it";
}

base::Result<std::string> ReadSessionNewReply(std::string_view payload, const base::Error& kind,
                                              std::string_view daemon) {
  SessionNewResponse reply;
  VANTEL_TRY(base::json::Unmarshal(payload, reply));
  if (!reply.sid.empty()) return reply.sid;
  AckResponse ack;
  if (base::json::Unmarshal(payload, ack).ok() && !ack.error.empty()) {
    return base::Error::Wrap(ack.error, {kErrSessionNewRefused});
  }
  return base::Error::Wrap(
      kind.Text() + ": " + std::string(daemon) + " answered session.new without a sid (daemon refusal or version skew?)",
      {kind});
}

base::Error CheckWatchAck(std::string_view verb, std::string_view payload) {
  if (verb != kVerbSessionWatch) return kErrWatchNotAcknowledged;
  OKResponse ok;
  if (!base::json::Unmarshal(payload, ok).ok() || !ok.ok) return kErrWatchNotAcknowledged;
  return {};
}

bool IsSafeSid(std::string_view sid) {
  if (sid.empty() || sid.size() > 128 || sid.front() == '.') return false;
  for (unsigned char c : sid) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace vantel::protocol
