/*
 * Turns a failed relay dial into text for a person: noRelayCause says what happened, and
 * noRelayDetail adds what to do about it. Both look for a RelayOpen node first and fall back to
 * fixed lines without one. A daemon refusal is recognised by its identity, and only then are its
 * words read.
 */
#include "cli/internal/routes/relay_select/relay_detail.h"

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/carrier.h"
#include "cli/internal/routes/relay_select/relay_errors.h"

namespace vantel::relay_select {

std::pair<std::string, bool> refusalText(const base::Error& err) {
  if (!base::Is(err, quillane_transport::ErrDaemonRefused)) return {"", false};
  const std::string prefix = quillane_transport::ErrDaemonRefused.Text() + ": ";
  const std::string text = err.Text();
  const std::size_t at = text.find(prefix);
  // The bare sentinel passes the identity check but has no ": " after it, so it ends here.
  if (at == std::string::npos) return {"", false};
  return {text.substr(at + prefix.size()), true};
}

std::pair<std::string, bool> preAckReason(const base::Error& err) {
  // This must come first: "stream refused: no live carrier after 1.5s" would otherwise pass as a
  // gateway's reason.
  if (isCarrierWaitRefusal(err)) return {"", false};
  auto [text, ok] = refusalText(err);
  if (!ok) return {"", false};
  // The reason is empty but the match is true, so callers must test the flag to tell this from no
  // match.
  if (text == "EOF") return {"", true};
  constexpr std::string_view kRefused = "stream refused: ";
  if (text.starts_with(kRefused)) return {text.substr(kRefused.size()), true};
  return {"", false};
}

std::string preAckHint(const base::Error& err) { return preAckHint(err, build_channel::Names()); }

std::string preAckHint(const base::Error& err, const channel::Names& names) {
  // Empty on a channel without a daemon of its own, as the names record is.
  const std::string_view d = names.Daemon;
  // "EOF" leaves the reason empty and so gets the long line below.
  const std::string reason = preAckReason(err).first;
  if (!reason.empty()) {
    return base::Sprintf("the gateway closed the stream before accepting it: %s — on the gateway box run `%s doctor`",
                         reason, d);
  }
  return base::Sprintf(
      "the relay or the gateway closed the stream before the gateway accepted it — likely cause: on the gateway "
      "box restart %[1]s (`%[1]s restart`) and check `%[1]s doctor`; if %[1]s is registered, this device may not be "
      "approved there; or the relay refused the stream (see /transport)",
      d);
}

std::string noRelayCause(const base::Error& err) {
  // The node is found under outer wrapping too. Its Unwrap is the dial's own cause, without the
  // "no relay live or online" prefix.
  if (const base::Error open = base::NodeWith<RelayOpen>(err)) {
    if (auto [text, refused] = refusalText(err); refused) {
      return text == "EOF" ? "the relay or the gateway closed the stream before the gateway accepted it" : text;
    }
    return base::Sprintf("relay %s could not be reached: %v", open.Payload<RelayOpen>()->relay, open.Unwrap());
  }
  return kErrNoRelayLive.Text();
}

std::string noRelayDetail(const base::Error& err) { return noRelayDetail(err, build_channel::Names()); }

std::string noRelayDetail(const base::Error& err, const channel::Names& names) {
  if (const base::Error open = base::NodeWith<RelayOpen>(err)) {
    // The flag decides, not the reason, or "EOF" would be shown as an unreachable relay.
    if (preAckReason(err).second) return preAckHint(err, names);
    return base::Sprintf(
        "relay %s could not be reached: %v — see /transport, and run `quillane gateway doctor` on the gateway box",
        open.Payload<RelayOpen>()->relay, open.Unwrap());
  }
  // This error also matches kErrNoRelayLive, so the narrower test comes before the general line.
  if (base::Is(err, kErrNoRelayListed)) return "no relay is listed for this gateway — add one, see /transport";
  return kErrNoRelayLive.Text() + " — see /transport";
}

}  // namespace vantel::relay_select
